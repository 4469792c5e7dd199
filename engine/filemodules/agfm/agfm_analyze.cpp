// The analysis of a learned type's samples: common head and tail, weights,
// the self-search, the three pattern variants, quality and verdict, and the
// end-pattern check.
#include "engine/filemodules/agfm/agfm.h"

#include "engine/control/bridge/fe_report.h"
#include "engine/filemodules/gfm/gfm_defs.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/matcher/bmatch.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <set>

namespace {

// Equal to kAgfmHeadBytes, so an offset taken from a sample's head can index straight into any
// block of the self-search.
constexpr int32_t kBlock = 512;
// Has to stay a multiple of kBlock: a full read then ends on a block boundary, and a short one can
// be padded up to the next boundary without passing the end of the buffer.
constexpr int64_t kChunk = 1 << 20;  // self-search reads, whole blocks
// The end search reuses the kChunk buffer, so this must not exceed kChunk.
constexpr int64_t kEndRead = 4096;

// Collects sentences in order; finish() later joins them with newlines into tech.reason, so text
// added after finish() would not reach the user.
void add(Agfm *a, const std::string &text) {
    a->analysis_messages.push_back(text);
}

// Each sentence is looked up in the localisation on its own and joined afterwards, so the
// arguments must be the untranslated texts.
std::string three(const char *x, const char *y, const char *z) {
    return std::string(loc_str(x)) + " " + loc_str(y) + " " + loc_str(z);
}

const char *file_name(const char *path) {
    const char *slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

// Needs start_bytes, start_mask and start_len in their final state, because s_value is measured
// from them. verdict() and finish() read the two values set here.
void quality(Agfm *a) {
    const size_t n = a->samples.size();
    if (n < 2) {
        a->tech.d_value = 0;
    } else {
        // With two or more samples neither set can be empty, so the size() - 1 below cannot wrap
        // around.
        std::set<int64_t> sizes;
        std::set<std::string> digests;
        for (const AgfmSample &s : a->samples) {
            sizes.insert(s.size);
            // The length is given explicitly because a digest may contain zero bytes, which would
            // otherwise cut the string short.
            digests.insert(std::string(reinterpret_cast<const char *>(s.digest), 16));
        }
        // Extra distinct contents count 1 and extra distinct sizes 0.5. Three different files with
        // two sizes between them give 0.5 + 2 = 2.5; two identical copies give 0.
        a->tech.d_value = float(double(sizes.size() - 1) * 0.5 + double(digests.size() - 1));
    }
    a->tech.s_value = agfm_strength(a->start_bytes, a->start_mask, a->start_len);
}

// Classes that split the common bytes into runs in weigh(): zeros, 0xFF, printable ASCII and the
// rest.
int byte_class(uint8_t b) {
    if (b == 0x00) return 0;
    if (b == 0xFF) return 1;
    // Bytes from 0x80 up are not printable in the engine's C locale.
    if (b >= 0x20 && b <= 0x7E) return 2;
    return 3;
}

// True as soon as one sample has a byte outside '0' to '~' at this offset. Space and the
// punctuation below '0' count as outside, which is narrower than the printable class above. The
// offset must lie within 0 to 511.
bool outside_text(const Agfm *a, int32_t offset) {
    for (const AgfmSample &s : a->samples) {
        const uint8_t b = s.head[offset];
        if (b < '0' || b > '~') return true;
    }
    return false;
}

// Rebuilds common_start from the start mask, gives each run of neighbouring same-class bytes one
// shared weight, and sorts the strongest first. The sorted order matters afterwards: self_search()
// and set_variant() both work on its leading entries.
void weigh(Agfm *a) {
    a->common_start.clear();
    for (int32_t i = 0; i < a->start_len; ++i)
        if (a->start_mask[i]) a->common_start.push_back({a->start_bytes[i], i, 0});
    std::vector<AgfmCommonByte> &c = a->common_start;
    for (size_t r = 0; r < c.size();) {
        size_t e = r + 1;
        // A run ends at a gap in the offsets or at a change of class, so a text tag followed
        // directly by zeros becomes two runs with separate weights.
        while (e < c.size() && c[e].offset == c[e - 1].offset + 1 &&
               byte_class(c[e].byte) == byte_class(c[r].byte))
            ++e;
        const int v = int(e - r);
        int z = 0, f = 0, p = 0;
        bool seen[256] = {};
        int d = 0;
        for (size_t k = r; k < e; ++k) {
            const uint8_t b = c[k].byte;
            z += b == 0x00;
            f += b == 0xFF;
            p += b >= 0x20 && b <= 0x7E;
            if (!seen[b]) seen[b] = true, ++d;
        }
        // Length counts up to 16 bytes, so a long run gains nothing more from its size.
        double w = std::min(v, 16);
        // A run holds a single class, so z is either 0 or v. A run of zeros is therefore scaled by
        // 0.3 here, and a run of 0xFF by 0.6 on the next line.
        if (z > 0) w *= 0.3 + 0.7 * (1 - std::pow(2.0, -(v - z)));
        if (f > 0) w *= 0.6 + 0.4 * (1 - std::pow(2.0, -(v - f)));
        // Repetition lowers the weight: one distinct value gives a factor of 0.3, two give 0.65,
        // three 0.825, approaching 1. Runs of one or two bytes are exempt.
        if (v > 2) w *= 0.3 + 0.7 * (1 - std::pow(2.0, -(d - 1)));
        const int32_t o = c[r].offset, last = c[e - 1].offset;
        // Text gains when it stands alone and loses when its neighbour is text in every sample, as
        // it may then be a piece of something longer. The edge checks keep the neighbour's offset
        // inside the head.
        if (p > 0 && p >= v - 1) {
            if (o > 0) w *= outside_text(a, o - 1) ? 1.1 : 0.9;
            if (last < kAgfmHeadBytes - 1) w *= outside_text(a, last + 1) ? 1.1 : 0.9;
        }
        // Bytes near the file start count more: the factor falls from 1 at offset 0 to about 0.3
        // at offset 511. "RIFF" at offset 0, followed by a non-text byte in some sample, gives 4 *
        // 0.825 * 1.1 * 10 = 36.3, stored as 36. The minimum is 1.
        const int weight = std::max(1, int((1 - 0.7 * o / 512.0) * w * 10));
        for (size_t k = r; k < e; ++k) c[k].weight = weight;
        r = e;
    }
    // Offsets are unique, so breaking ties by offset makes the order fully determined and the
    // variants repeatable for the same samples.
    std::stable_sort(c.begin(), c.end(), [](const AgfmCommonByte &x, const AgfmCommonByte &y) {
        return x.weight != y.weight ? x.weight > y.weight : x.offset < y.offset;
    });
}

// Counts, per 512-byte block from offset 512 on, the sorted common bytes
// that match before the first mismatch; 0, or -1 when the file cannot be
// opened.
int self_search(Agfm *a, AgfmSample &s, const AgfmReader &reader, uint8_t *buf) {
    // Reset before the open, so a sample that cannot be opened does not keep counts from an
    // earlier analysis.
    s.longest_prefix = 0;
    s.full_matches = 0;
    s.longest_zero_run = 0;
    const int h = reader.open(reader.ctx, s);
    if (h < 0) return -1;
    bestatus_printf(-1, loc_str_format("Searching %s for start patterns."), file_name(s.path));
    bestatus_printf(-2, "%s", "(%z of %Z)");
    BeStatus *st = bestatus();
    st->max_progress = s.size;
    st->progress = 0;
    const std::vector<AgfmCommonByte> &c = a->common_start;
    const int32_t n = int32_t(c.size());
    int32_t zero_run = 0;
    // The first block is skipped because the pattern was taken from it and would match there. A
    // sample of 512 bytes or less has nothing to search and keeps zero counts.
    int64_t pos = kBlock;
    while (true) {
        int64_t got = reader.read_at(reader.ctx, h, buf, kChunk, pos);
        if (got <= 0) break;
        // Rounds a short last read up to whole blocks: 1,000 bytes become 1,024, with the 24
        // missing ones zeroed so that no stale buffer bytes are compared.
        const int64_t whole = (got + kBlock - 1) / kBlock * kBlock;
        if (whole > got) std::memset(buf + got, 0, size_t(whole - got));
        for (int64_t b = 0; b < whole; b += kBlock) {
            const uint8_t *blk = buf + b;
            // Comparing the block with itself shifted by one byte proves that all its bytes equal
            // the first, which is zero.
            bool zero = blk[0] == 0 && std::memcmp(blk, blk + 1, kBlock - 1) == 0;
            // The run lives outside the read loop, so a stretch of zero blocks crossing a chunk
            // boundary is counted as one.
            zero_run = zero ? zero_run + 1 : 0;
            s.longest_zero_run = std::max(s.longest_zero_run, zero_run);
            int32_t k = 0;
            while (k < n && blk[c[k].offset] == c[k].byte) ++k;
            // k is the number of leading, strongest bytes that matched at this block. The largest
            // k decides how long the shortest variant must be.
            s.longest_prefix = std::max(s.longest_prefix, k);
            // Without the n > 0 test, an empty byte list would count each block as a full match.
            if (n > 0 && k == n) ++s.full_matches;
        }
        pos += got;
        st->progress = pos;
        // A short read is taken as the end of the file, so a reader must fill the request whenever
        // enough bytes remain. This also keeps pos on a block boundary for the next read.
        if (got < kChunk) break;
    }
    reader.close(reader.ctx, h);
    return 0;
}

// Puts the count strongest bytes back at their offsets and leaves the gaps masked out. Three bytes
// at offsets 0, 1 and 8 give length 9 with positions 2 to 7 as don't-care. A count beyond the list
// takes the whole list.
void set_variant(Agfm *a, int index, int32_t count) {
    AgfmVariant &v = a->variants[index];
    v = AgfmVariant{};
    for (int32_t i = 0; i < count && i < int32_t(a->common_start.size()); ++i) {
        const AgfmCommonByte &b = a->common_start[size_t(i)];
        v.bytes[b.offset] = b.byte;
        v.mask[b.offset] = 0xFF;
        v.length = std::max(v.length, b.offset + 1);
    }
}

bool any_set(const uint8_t *mask, int32_t n) {
    for (int32_t i = 0; i < n; ++i)
        if (mask[i]) return true;
    return false;
}

// An end_len of 0 stands for "no end pattern": agfm_analyze() then skips the end search and the
// rendered text is empty.
void clear_tail(Agfm *a) {
    a->end_len = 0;
    std::memset(a->end_bytes, 0, sizeof a->end_bytes);
    std::memset(a->end_mask, 0, sizeof a->end_mask);
}

// Turns d_value and s_value into accept or refuse plus a message. Below d 1 or s 24 the set is
// refused; d from 2 with s from 32 passes without a message; what lies between passes with a
// warning. Two different files of different sizes give d 1.5, so with s 32 the user is told that
// the number of samples is marginal.
void verdict(Agfm *a) {
    const float d = a->tech.d_value, s = a->tech.s_value;
    a->tech.acceptable = 1;
    if (d < 1 && s >= 24) {
        a->tech.acceptable = 0;
        add(a, loc_str("The number of sample files is inadequate.  Please add another."));
    } else if (d < 1) {
        a->tech.acceptable = 0;
        add(a, loc_str("No consistent start pattern could be found. Try replacing one or more "
                       "sample files."));
    } else if (s < 24) {
        a->tech.acceptable = 0;
        add(a, std::string(loc_str("The sample files are too inconsistent with each other for "
                                   "an adequate starting pattern.")) +
                   " " +
                   loc_str("Too many false matches would be generated.  Try removing or "
                           "replacing one or more sample files."));
    } else if (d >= 2 && s < 32) {
        add(a, three("The starting pattern for these samples is acceptable, but marginal.",
                     "Marginal patterns may find your files but may also find a lot of other "
                     "junk.",
                     "To improve this, try removing or replacing one of the samples."));
    } else if (d < 2 && s >= 32) {
        add(a, three("The number of sample files is marginal.",
                     "You can try using just these, but some valid files may be missed.",
                     "To improve this, try adding another sample."));
    } else if (d < 2) {
        add(a, three("The number of samples and starting pattern for these samples is "
                     "acceptable, but marginal.",
                     "Marginal patterns may find your files but will also find a lot of other "
                     "junk.",
                     "To improve this, you'll need to add another sample file, or replace one "
                     "or more of them."));
    }
}

// An early end: the tail found before the file's own end in some sample.
void end_search(Agfm *a, const AgfmReader &reader, uint8_t *buf) {
    a->recurrences = 0;
    BeStatus *st = bestatus();
    st->n_progress_steps = int32_t(a->samples.size());
    Bmatch8 *m = bmatch8_new();
    bool early = false;
    if (m && bmatch8_set_pattern(m, a->end_bytes, a->end_mask, a->end_len) == 0) {
        for (size_t i = 0; i < a->samples.size() && !early; ++i) {
            AgfmSample &s = a->samples[i];
            // Cleared before the open, so a sample that is skipped below does not show an offset
            // from an earlier analysis.
            s.early_end = -1;
            st->progress_step = int32_t(i);
            bestatus_printf(-1, loc_str_format("Searching %s for end patterns."),
                            file_name(s.path));
            bestatus_printf(-2, "%s", "(%z of %Z)");
            st->max_progress = s.size;
            st->progress = 0;
            const int h = reader.open(reader.ctx, s);
            if (h < 0) continue;
            // Matching state must not carry over from one sample to the next. It is left alone
            // between reads of the same sample.
            bmatch8_reset(m);
            // Stops short of the sample's own tail, which would otherwise be found each time. With
            // size 1000 and end_len 8 the bytes 0 to 990 are searched, while the tail starts at
            // 992. A very small sample gives a limit of 0 or less and is not read.
            const int64_t limit = s.size - a->end_len - 1;
            for (int64_t pos = 0; pos < limit && !early;) {
                const int64_t want = std::min(kEndRead, limit - pos);
                const int64_t got = reader.read_at(reader.ctx, h, buf, want, pos);
                if (got <= 0) break;
                int32_t done = 0;
                while (done < got) {
                    const int32_t r = bmatch8_search(m, buf + done, int32_t(got - done));
                    if (r <= 0) break;
                    s.early_end = bmatch8_match_offset(m);
                    s.full_matches = 1;
                    ++a->recurrences;
                    // One early hit is enough to rule out the end pattern, so this flag also ends
                    // the loops over reads and samples.
                    early = true;
                    break;
                }
                pos += got;
                st->progress = pos;
            }
            reader.close(reader.ctx, h);
        }
    }
    bmatch8_free(&m);
    if (early) {
        // A tail that also occurs inside a sample would cut recovered files short, so the end
        // pattern is dropped. The start pattern's verdict is left as it is.
        a->tech.use_end_pattern = -1;
        a->tech.end_pattern_quality = 0;
        clear_tail(a);
        return;
    }
    // Lifts a block set by an earlier analysis now that the tail is usable; a setting other than
    // -1 is kept.
    if (a->tech.use_end_pattern == -1) a->tech.use_end_pattern = 0;
    const double t = agfm_strength(a->end_bytes, a->end_mask, a->end_len);
    // Roughly the number of chance matches expected in random data of the maximum file size, with
    // strength taken as bits. For a max_file_size of 1,048,576, strength 16 gives 16 and grade 0,
    // while strength 24 gives 0.0625 and grade 4.
    const double r = double(a->info.max_file_size) / std::pow(2.0, t);
    a->tech.end_pattern_quality = r < 0.25 ? 4 : r < 0.75 ? 3 : r < 1 ? 2 : r < 2 ? 1 : 0;
}

void render(MemBuf *mb, char *out, size_t size, const uint8_t *bytes, const uint8_t *mask,
            int32_t n, int flags) {
    // The buffer is shared between the start and end pattern, so the count is reset; with n at 0
    // the output becomes an empty string.
    mb->count = 0;
    if (n > 0) gfm_render_pattern(mb, bytes, mask, n, flags);
    // Text that is too long is cut to leave room for the terminator.
    const size_t len = std::min(size - 1, size_t(mb->count > 0 ? mb->count : 0));
    if (len) std::memcpy(out, mb->data, len);
    out[len] = 0;
}

// Closing step of each way out of agfm_analyze(). It reads acceptable, s_value and the messages,
// so those must be settled first.
void finish(Agfm *a) {
    // A refused set cannot offer an end pattern, whatever end_search() decided.
    if (!a->tech.acceptable) a->tech.use_end_pattern = -1;
    if (a->samples.size() >= 2 && a->tech.s_value < 32) {
        // Counts analyses of two or more samples whose start strength stayed under 32. The hint
        // below appears at the 4th, 8th and 12th such attempt and so on, and is added before the
        // messages are joined so that it is part of the reason.
        const int32_t before = a->attempts++;
        if (before > 2 && a->attempts % 4 == 0)
            add(a, std::string(loc_str("If you can't get an acceptable sample set, it's possible "
                                       "your file type cannot be recovered using Typelore.")) +
                       " " +
                       loc_str("You may wish to contact Quorbit Engineering technical support "
                               "for assistance."));
    }
    std::string reason;
    for (const std::string &m : a->analysis_messages) {
        if (!reason.empty()) reason += "\n";
        reason += m;
    }
    const size_t len = std::min(reason.size(), sizeof a->tech.reason - 1);
    std::memcpy(a->tech.reason, reason.data(), len);
    a->tech.reason[len] = 0;
    agfm_render_patterns(a);
}

}  // namespace

// The bytes 50 4B 03 04 give 32, four zeros give 7 + 6 + 6 + 6 = 25. A repeat after a masked-out
// position is not reduced, since the two bytes are not adjacent in the pattern.
float agfm_strength(const uint8_t *bytes, const uint8_t *mask, int32_t n) {
    int s = 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!mask[i]) continue;
        s += bytes[i] == 0x00 || bytes[i] == 0xFF ? 7 : 8;
        if (i > 0 && mask[i - 1] && bytes[i - 1] == bytes[i]) --s;
    }
    return float(s);
}

void agfm_render_patterns(Agfm *a) {
    MemBuf *mb = membuf_alloc(4096, 0);
    // Without the buffer the previously rendered texts stay in place.
    if (!mb) return;
    mb->element_size = 1;
    const int level = a->tech.matching;
    // Any level other than 0 or 2 falls back to the middle variant, so the index stays in range.
    const AgfmVariant &v = a->variants[level == 0 ? 0 : level == 2 ? 2 : 1];
    render(mb, a->tech.start_pattern, sizeof a->tech.start_pattern, v.bytes, v.mask, v.length, 0);
    render(mb, a->tech.end_pattern, sizeof a->tech.end_pattern, a->end_bytes, a->end_mask,
           any_set(a->end_mask, a->end_len) ? a->end_len : 0, 2);
    membuf_free(mb);
}

int agfm_analyze(Agfm *a, const AgfmReader &reader) {
    a->analysis_messages.clear();
    clear_tail(a);
    // Starts at the largest possible length; the loop over the samples lowers both to the shortest
    // head and tail.
    a->start_len = a->end_len = kAgfmHeadBytes;
    a->recurrences = 0;
    a->longest_zero_run = 0;
    a->common_start.clear();
    for (AgfmVariant &v : a->variants) v = AgfmVariant{};
    std::memset(a->start_bytes, 0, sizeof a->start_bytes);
    std::memset(a->start_mask, 0, sizeof a->start_mask);
    // Refused until verdict() says otherwise, so the early returns below need not set it.
    a->tech.acceptable = 0;
    a->tech.end_pattern_quality = 0;
    int result = -1;
    const size_t n = a->samples.size();
    if (n < size_t(kAgfmMinSamples)) {
        a->start_len = a->end_len = 4;
        add(a, loc_string_format("There are not enough sample files (minimum = %d)",
                                 int(kAgfmMinSamples)));
        quality(a);
        a->tech.s_value = 0;
        finish(a);
        return -1;
    }
    log_printf("agfm: analyzing %d sample files", int(n));
    fe_status(0, loc_str_format("Analyzing %d sample files"), int(n));
    a->sample_types.clear();
    for (const AgfmSample &s : a->samples) {
        a->start_len = std::min(a->start_len, s.head_len);
        a->end_len = std::min(a->end_len, s.tail_len);
        a->sample_types.insert(a->sample_types.end(), s.categories.begin(), s.categories.end());
    }
    // Sorting brings equal paths together, which std::unique needs because it drops only
    // neighbouring duplicates. The comparison is bounded by the size of the path field.
    std::sort(a->sample_types.begin(), a->sample_types.end(),
              [](const FmCatRecord &x, const FmCatRecord &y) {
                  return std::strncmp(x.path, y.path, sizeof x.path) < 0;
              });
    a->sample_types.erase(std::unique(a->sample_types.begin(), a->sample_types.end(),
                                      [](const FmCatRecord &x, const FmCatRecord &y) {
                                          return std::strncmp(x.path, y.path, sizeof x.path) == 0;
                                      }),
                          a->sample_types.end());

    // Common head, then the common tail aligned at the files' ends.
    const AgfmSample &first = a->samples[0];
    std::memcpy(a->start_bytes, first.head, size_t(a->start_len));
    std::memset(a->start_mask, 0xFF, size_t(a->start_len));
    // Tails are right-aligned in their 512 bytes, so the last end_len bytes start at 512 -
    // end_len; for 8 bytes that is index 504.
    std::memcpy(a->end_bytes, first.tail + kAgfmHeadBytes - a->end_len, size_t(a->end_len));
    std::memset(a->end_mask, 0xFF, size_t(a->end_len));
    // The first sample is the reference. A position that differs in one later sample is cleared
    // for good, so what remains set is equal in all of them.
    for (size_t k = 1; k < n; ++k) {
        const AgfmSample &s = a->samples[k];
        for (int32_t i = 0; i < a->start_len; ++i)
            if (a->start_mask[i] && s.head[i] != a->start_bytes[i])
                a->start_bytes[i] = a->start_mask[i] = 0;
        const uint8_t *t = s.tail + kAgfmHeadBytes - a->end_len;
        for (int32_t i = 0; i < a->end_len; ++i)
            if (a->end_mask[i] && t[i] != a->end_bytes[i]) a->end_bytes[i] = a->end_mask[i] = 0;
    }
    // Tail trim: leading unset positions go (the tail stays aligned with the
    // file end, so trailing unset ones stay as don't-care bytes).
    int32_t i0 = 0;
    while (i0 < a->end_len && !a->end_mask[i0]) ++i0;
    // Keeps at least 4 positions. With end_len 512 and the first set byte at 500, the shift is 500
    // and 12 remain; with the first at 510, the shift is limited to 508 and two don't-care bytes
    // stay in front. A tail shorter than 4 is not shifted.
    const int32_t shift = std::max(0, std::min(i0, a->end_len - 4));
    if (shift > 0) {
        // The ranges can overlap, hence memmove. end_len is lowered last because these lines still
        // need the old length.
        std::memmove(a->end_bytes, a->end_bytes + shift, size_t(a->end_len - shift));
        std::memmove(a->end_mask, a->end_mask + shift, size_t(a->end_len - shift));
        std::memset(a->end_bytes + a->end_len - shift, 0, size_t(shift));
        std::memset(a->end_mask + a->end_len - shift, 0, size_t(shift));
        a->end_len -= shift;
    }
    if (!any_set(a->end_mask, a->end_len)) clear_tail(a);
    while (a->start_len > 4 && !a->start_mask[a->start_len - 1]) --a->start_len;

    // The samples share no byte at any head position. Nothing can be weighed, so the analysis ends
    // here with the set refused.
    if (!any_set(a->start_mask, a->start_len)) {
        add(a, loc_str("No suitable starting pattern could be found for this set of sample "
                       "files."));
        add(a, loc_str("This can happen if some samples actually have different internal "
                       "formats."));
        add(a, loc_str("Try replacing one or more sample files with different ones."));
        std::memset(a->start_bytes, 0, sizeof a->start_bytes);
        std::memset(a->start_mask, 0, sizeof a->start_mask);
        quality(a);
        finish(a);
        return -1;
    }

    // Must follow the trimming and precede the self-search, which compares the bytes in weight
    // order.
    weigh(a);

    // One buffer serves both the self-search and the end search, so it is released only after
    // both, or on the failed open below.
    uint8_t *buf = static_cast<uint8_t *>(std::malloc(size_t(kChunk)));
    if (!buf) {
        add(a, loc_str("Out of memory"));
        finish(a);
        return -1;
    }
    // One sample that cannot be opened ends the whole analysis, since its recurrences could not be
    // ruled out.
    for (AgfmSample &s : a->samples) {
        if (self_search(a, s, reader, buf) != 0) {
            add(a, loc_string_format("The following file could not be opened for analysis: %s",
                                     s.path));
            add(a, loc_str("Please verify that that file exists and is not in use by another "
                           "application, or replace it with a different sample file."));
            std::free(buf);
            quality(a);
            finish(a);
            return -1;
        }
        a->recurrences += s.full_matches;
        a->longest_zero_run = std::max(a->longest_zero_run, s.longest_zero_run);
    }

    // Pattern lengths.
    int32_t np = 0;
    // The longest run of strongest bytes that turned up again at a block inside any sample.
    for (const AgfmSample &s : a->samples) np = std::max(np, s.longest_prefix);
    const int32_t c = int32_t(a->common_start.size());
    // The shortest variant needs one byte more than the longest recurring prefix, and at least 3,
    // as far as c allows. With np 5 and c 40, lo is 6, hi is 18 and mid is 12.
    const int32_t lo = std::min(np > 2 ? np + 1 : 3, c);
    // The strictest variant adds at most 12 bytes to the shortest one, or takes all common bytes
    // when fewer are left.
    const int32_t hi = c - lo < 13 ? c : std::min(lo + 12, c);
    int32_t mid = lo;
    a->tech.enable_matching[0] = a->tech.enable_matching[1] = a->tech.enable_matching[2] = 1;
    if (lo < hi) {
        if (hi - lo == 1) {
            // With one byte between lo and hi there is no separate middle: variants 0 and 1 are
            // equal, so level 0 is switched off and a choice of 0 moves to 1. For np 5 and c 7
            // that leaves 6 and 7 bytes.
            a->tech.enable_matching[0] = 0;
            if (a->tech.matching == 0) a->tech.matching = 1;
        } else {
            mid = (lo + hi) / 2;
        }
    } else {
        // lo equals hi, so the three variants are identical and the middle level is the single
        // choice.
        a->tech.enable_matching[0] = a->tech.enable_matching[2] = 0;
        a->tech.matching = 1;
    }
    // Set even when the pattern turns out to recur, because finish() renders one of the variants
    // in either case.
    set_variant(a, 0, lo);
    set_variant(a, 1, mid);
    set_variant(a, 2, hi);
    quality(a);
    // A sample contains the complete pattern at a later block, so it could not tell a file's start
    // from its inside. verdict() is skipped and acceptable stays 0.
    if (a->recurrences > 0) {
        add(a, three("No suitable pattern could be found for these samples.",
                     "A pattern was found, but it recurs within the files themselves.",
                     "The Typelore feature doesn't currently support files of this type."));
    } else {
        verdict(a);
        if (a->end_len > 0) end_search(a, reader, buf);
        // Depends on the start pattern alone; an end pattern dropped by end_search() does not make
        // the analysis fail.
        result = a->tech.acceptable ? 0 : -1;
    }
    std::free(buf);
    finish(a);
    return result;
}
