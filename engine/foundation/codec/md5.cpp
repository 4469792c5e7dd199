#include "engine/foundation/codec/codec.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr uint32_t kInit[4] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476};

// Per-step shift amounts and the sine-derived constants of RFC 1321.
constexpr uint8_t kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

// floor(abs(sin(i + 1)) * 2^32); a double holds these exactly enough.
struct SineTable {
    uint32_t t[64];
    SineTable() {
        for (int i = 0; i < 64; i++) t[i] = uint32_t(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
};
const SineTable kSine;

inline uint32_t rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

void transform(uint32_t state[4], const uint8_t *block) {
    uint32_t m[16];
    for (int i = 0; i < 16; i++) {
        m[i] = uint32_t(block[4 * i]) | uint32_t(block[4 * i + 1]) << 8 |
               uint32_t(block[4 * i + 2]) << 16 | uint32_t(block[4 * i + 3]) << 24;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int i = 0; i < 64; i++) {
        uint32_t f;
        int g;
        if (i < 16) {
            f = (b & c) | (~b & d);
            g = i;
        } else if (i < 32) {
            f = (d & b) | (~d & c);
            g = (5 * i + 1) & 15;
        } else if (i < 48) {
            f = b ^ c ^ d;
            g = (3 * i + 5) & 15;
        } else {
            f = c ^ (b | ~d);
            g = (7 * i) & 15;
        }
        uint32_t next = b + rotl(a + f + kSine.t[i] + m[g], kShift[i]);
        a = d;
        d = c;
        c = b;
        b = next;
    }
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

}  // namespace

void md5_init(Md5Context *ctx) {
    ctx->count_low = 0;
    ctx->count_high = 0;
    std::memcpy(ctx->state, kInit, sizeof kInit);
}

Md5Context *md5_new() {
    auto *ctx = static_cast<Md5Context *>(std::calloc(1, sizeof(Md5Context)));
    if (ctx) md5_init(ctx);
    return ctx;
}

void md5_update(Md5Context *ctx, const void *bytes, size_t length) {
    const auto *in = static_cast<const uint8_t *>(bytes);
    size_t used = ctx->count_low & 63;
    // count_low holds bytes modulo 2^29; count_high the bits above 2^32.
    uint64_t bytes_total = (uint64_t(ctx->count_high) << 29) + ctx->count_low + length;
    ctx->count_low = uint32_t(bytes_total & 0x1fffffff);
    ctx->count_high = uint32_t(bytes_total >> 29);
    if (used) {
        size_t take = 64 - used < length ? 64 - used : length;
        std::memcpy(ctx->block + used, in, take);
        in += take;
        length -= take;
        if (used + take < 64) return;
        transform(ctx->state, ctx->block);
    }
    while (length >= 64) {
        transform(ctx->state, in);
        in += 64;
        length -= 64;
    }
    std::memcpy(ctx->block, in, length);
}

void md5_final(Md5Context *ctx, uint8_t digest[16]) {
    uint64_t bits = ((uint64_t(ctx->count_high) << 29) + ctx->count_low) * 8;
    size_t used = ctx->count_low & 63;
    ctx->block[used++] = 0x80;
    if (used > 56) {
        std::memset(ctx->block + used, 0, 64 - used);
        transform(ctx->state, ctx->block);
        used = 0;
    }
    std::memset(ctx->block + used, 0, 56 - used);
    for (int i = 0; i < 8; i++) ctx->block[56 + i] = uint8_t(bits >> (8 * i));
    transform(ctx->state, ctx->block);
    for (int i = 0; i < 4; i++) {
        for (int k = 0; k < 4; k++) digest[4 * i + k] = uint8_t(ctx->state[i] >> (8 * k));
    }
    std::memset(ctx, 0, sizeof *ctx);
}

void md5_free(Md5Context **ctx) {
    if (!ctx) return;
    std::free(*ctx);
    *ctx = nullptr;
}

void md5_buffer(const void *bytes, size_t length, uint8_t digest[16]) {
    Md5Context ctx;
    md5_init(&ctx);
    md5_update(&ctx, bytes, length);
    md5_final(&ctx, digest);
}

int md5_fd(int fd, uint8_t digest[16], const volatile int *abort) {
    Md5Context ctx;
    md5_init(&ctx);
    static thread_local uint8_t piece[32 * 1024];
    int result = 0;
    for (;;) {
        ssize_t n = read(fd, piece, sizeof piece);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            result = -1;
            break;
        }
        if (n == 0) break;
        md5_update(&ctx, piece, size_t(n));
        if (abort && *abort) {
            result = -1;
            break;
        }
    }
    md5_final(&ctx, digest);
    return result;
}

int md5_file(const char *path, uint8_t digest[16], const volatile int *abort) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int result = md5_fd(fd, digest, abort);
    close(fd);
    return result;
}
