// GIF: the block chain from the header to the trailer, and every image's
// LZW data decoded: a code the table cannot hold yet, more pixels than the
// image has, or an image stream that ends short makes the file damaged.
#include "engine/filemodules/checks/span_checks.h"

#include <cstring>

namespace {

constexpr int kMaxCodes = 4096;

// Reads bytes in order from the file, a piece at a time.
struct Cursor {
    const FmReader *r;
    int64_t pos, stop;
    const uint8_t *buf = nullptr;
    int32_t have = 0, used = 0;
    bool failed = false;  // a read error (not the end)

    // Bytes in hand, reading the next piece when none are left: false at
    // stop or on a failure.
    bool fill() {
        if (used < have) return true;
        if (pos >= stop) return false;
        int64_t want = fmr_long_piece(r, pos);
        if (want > stop - pos) want = stop - pos;
        const int32_t n = fmr_get_some(r, pos, int32_t(want), &buf);
        if (n <= 0) {
            failed = true;
            return false;
        }
        have = n;
        used = 0;
        pos += n;
        return true;
    }
    // The next byte, or -1 at stop or on a failure.
    int next() { return fill() ? buf[used++] : -1; }
    int64_t at() const { return pos - (have - used); }
    bool skip(int64_t n) {
        while (n > 0) {
            if (!fill()) return false;
            const int64_t k = have - used < n ? have - used : n;
            used += int32_t(k);
            n -= k;
        }
        return true;
    }
};

// The LZW decoder of one image, fed the bytes of its sub-blocks.
struct Lzw {
    uint16_t prefix[kMaxCodes];
    uint16_t length[kMaxCodes];  // of each code's string
    int min_size = 0, size = 0, clear = 0, eoi = 0, next_code = 0, prev = -1;
    uint32_t bits = 0;
    int nbits = 0;
    uint64_t pixels = 0, limit = 0;
    bool done = false;

    void reset() {
        size = min_size + 1;
        next_code = eoi + 1;
        prev = -1;
    }
    bool start(int minimum, uint64_t image_pixels) {
        if (minimum < 2 || minimum > 11) return false;
        min_size = minimum;
        clear = 1 << minimum;
        eoi = clear + 1;
        for (int i = 0; i < clear; ++i) {
            prefix[i] = 0xFFFF;
            length[i] = 1;
        }
        limit = image_pixels;
        reset();
        return true;
    }
    // One code: false when it cannot be in a sound stream.
    bool code(int c) {
        if (c == clear) {
            reset();
            return true;
        }
        if (c == eoi) {
            done = true;
            return true;
        }
        uint32_t n;
        if (c < clear)
            n = 1;
        else if (c > eoi && c < next_code)
            n = length[c];
        else if (c == next_code && prev >= 0)
            n = uint32_t(length[prev]) + 1;  // the string of prev and its first pixel
        else
            return false;
        pixels += n;
        if (pixels > limit) return false;
        if (prev >= 0 && next_code < kMaxCodes) {
            prefix[next_code] = uint16_t(prev);
            length[next_code] = uint16_t(length[prev] + 1);
            ++next_code;
            if (next_code == (1 << size) && size < 12) ++size;
        }
        prev = c;
        return true;
    }
    // The bytes of a sub-block: false on a bad code.
    bool feed(const uint8_t *p, int32_t n) {
        for (int32_t i = 0; i < n && !done; ++i) {
            bits |= uint32_t(p[i]) << nbits;
            nbits += 8;
            while (nbits >= size && !done) {
                const int c = int(bits & ((1u << size) - 1));
                bits >>= size;
                nbits -= size;
                if (!code(c)) return false;
            }
        }
        return true;
    }
};

uint16_t le16(const uint8_t *p) {
    return uint16_t(p[0] | p[1] << 8);
}

}  // namespace

SpanCheck gif_check(const FmReader *r, int64_t start, int64_t end, int64_t limit) {
    if (!r || start < 0 || end <= start) return span_check_unchecked("no data");
    const int64_t stop = limit < end ? limit : end;
    Cursor in{r, start, stop};
    auto ran_out = [&](const char *why) {
        if (in.failed) return span_check_unchecked("unreadable");
        if (stop < end) return span_check_unchecked("checked up to the size limit");
        return span_check_damaged(in.at(), why);
    };
    uint8_t head[13];
    for (uint8_t &h : head) {
        const int c = in.next();
        if (c < 0) return ran_out("no GIF header");
        h = uint8_t(c);
    }
    if (std::memcmp(head, "GIF87a", 6) != 0 && std::memcmp(head, "GIF89a", 6) != 0)
        return span_check_damaged(start, "no GIF header");
    if ((head[10] & 0x80) && !in.skip(3 * (int64_t(2) << (head[10] & 7))))
        return ran_out("colour table runs past the end");
    static thread_local Lzw lzw;
    for (;;) {
        const int64_t block = in.at();
        const int kind = in.next();
        if (kind < 0) return ran_out("no trailer");
        if (kind == 0x3B) {
            if (in.at() != end) return span_check_unchecked("data after the trailer");
            return span_check_good();
        }
        if (kind == 0x21) {
            if (in.next() < 0) return ran_out("extension cut");
            for (;;) {
                const int n = in.next();
                if (n < 0) return ran_out("extension cut");
                if (n == 0) break;
                if (!in.skip(n)) return ran_out("extension cut");
            }
            continue;
        }
        if (kind != 0x2C) return span_check_damaged(block, "not a GIF block");
        uint8_t d[9];
        for (uint8_t &x : d) {
            const int c = in.next();
            if (c < 0) return ran_out("image descriptor cut");
            x = uint8_t(c);
        }
        const uint64_t pixels = uint64_t(le16(d + 4)) * le16(d + 6);
        if ((d[8] & 0x80) && !in.skip(3 * (int64_t(2) << (d[8] & 7))))
            return ran_out("colour table runs past the end");
        const int minimum = in.next();
        if (minimum < 0) return ran_out("image data cut");
        if (!lzw.start(minimum, pixels)) return span_check_damaged(in.at() - 1, "bad LZW code size");
        lzw.bits = 0;
        lzw.nbits = 0;
        lzw.pixels = 0;
        lzw.done = false;
        for (;;) {
            const int n = in.next();
            if (n < 0) return ran_out("image data cut");
            if (n == 0) break;
            uint8_t sub[255];
            const int64_t at = in.at();
            for (int i = 0; i < n; ++i) {
                const int c = in.next();
                if (c < 0) return ran_out("image data cut");
                sub[i] = uint8_t(c);
            }
            if (!lzw.done && !lzw.feed(sub, n)) return span_check_damaged(at, "bad LZW data");
        }
        if (lzw.pixels < pixels)
            return span_check_damaged(in.at() - 1, "image data ends early");
    }
}
