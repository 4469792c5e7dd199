#include "engine/foundation/codec/codec.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// P array followed by the four S-boxes, from the hex digits of pi.
const uint32_t kPiWords[18 + 4 * 256] = {
#include "engine/foundation/codec/blowfish_pi_words.inc"
};

inline uint32_t feistel(const BlowfishSchedule *bf, uint32_t x) {
    return ((bf->s[0][x >> 24] + bf->s[1][(x >> 16) & 0xff]) ^ bf->s[2][(x >> 8) & 0xff]) +
           bf->s[3][x & 0xff];
}

}  // namespace

void blowfish_encrypt_block(const BlowfishSchedule *bf, uint32_t *left, uint32_t *right) {
    uint32_t l = *left, r = *right;
    for (int i = 0; i < 16; i += 2) {
        l ^= bf->p[i];
        r ^= feistel(bf, l);
        r ^= bf->p[i + 1];
        l ^= feistel(bf, r);
    }
    l ^= bf->p[16];
    r ^= bf->p[17];
    *left = r;
    *right = l;
}

void blowfish_decrypt_block(const BlowfishSchedule *bf, uint32_t *left, uint32_t *right) {
    uint32_t l = *left, r = *right;
    for (int i = 17; i > 1; i -= 2) {
        l ^= bf->p[i];
        r ^= feistel(bf, l);
        r ^= bf->p[i - 1];
        l ^= feistel(bf, r);
    }
    l ^= bf->p[1];
    r ^= bf->p[0];
    *left = r;
    *right = l;
}

BlowfishSchedule *blowfish_key_schedule(const void *key, size_t key_length) {
    if (!key || key_length == 0) return nullptr;
    auto *bf = static_cast<BlowfishSchedule *>(std::malloc(sizeof(BlowfishSchedule)));
    if (!bf) return nullptr;
    std::memcpy(bf->p, kPiWords, sizeof bf->p);
    std::memcpy(bf->s, kPiWords + 18, sizeof bf->s);
    const auto *k = static_cast<const uint8_t *>(key);
    size_t j = 0;
    for (uint32_t &p : bf->p) {
        uint32_t word = 0;
        for (int b = 0; b < 4; b++) {
            word = (word << 8) | k[j];
            j = (j + 1) % key_length;
        }
        p ^= word;
    }
    uint32_t l = 0, r = 0;
    for (int i = 0; i < 18; i += 2) {
        blowfish_encrypt_block(bf, &l, &r);
        bf->p[i] = l;
        bf->p[i + 1] = r;
    }
    for (auto &box : bf->s) {
        for (int i = 0; i < 256; i += 2) {
            blowfish_encrypt_block(bf, &l, &r);
            box[i] = l;
            box[i + 1] = r;
        }
    }
    return bf;
}

void blowfish_free(BlowfishSchedule **bf) {
    if (!bf) return;
    std::free(*bf);
    *bf = nullptr;
}
