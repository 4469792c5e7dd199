#include "engine/filemodules/gfm/gfm_cipher.h"

#include "engine/filemodules/gfm/gfm_user_files.h"

#include "engine/foundation/codec/codec.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

const char kGfmDefaultKeyHex[2 * kGfmKeyBytes + 1] = "81553d48c01409144f321d14454e";

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

uint32_t load_be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

void store_be32(uint8_t *p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

int fill_random(uint8_t *out, size_t n) {
    size_t got = 0;
    while (got < n) {
        ssize_t r = getrandom(out + got, n - got, 0);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        got += size_t(r);
    }
    return 0;
}

// Replaces mb's content with n bytes (element size 1); the bytes, or NULL.
uint8_t *reset_bytes(MemBuf *mb, int64_t n) {
    mb->element_size = 1;
    mb->count = 0;
    if (n > INT32_MAX || membuf_reserve(mb, n ? n : 1) != 0) return nullptr;
    mb->count = int32_t(n);
    return reinterpret_cast<uint8_t *>(mb->data);
}

int64_t byte_length(const MemBuf *mb) {
    return int64_t(mb->count) * (mb->element_size > 0 ? mb->element_size : 1);
}

}  // namespace

int gfm_key_from_hex(const char *text, uint8_t key[kGfmKeyBytes]) {
    if (!text || std::strlen(text) != size_t(2 * kGfmKeyBytes)) return -1;
    uint8_t out[kGfmKeyBytes];
    for (int i = 0; i < kGfmKeyBytes; ++i) {
        int hi = hex_value(text[2 * i]), lo = hex_value(text[2 * i + 1]);
        if (hi < 0 || lo < 0) return -1;
        out[i] = uint8_t(hi << 4 | lo);
    }
    std::memcpy(key, out, sizeof out);
    return 0;
}

void gfm_cipher_key(uint8_t key[kGfmKeyBytes]) {
    gfm_key_from_hex(kGfmDefaultKeyHex, key);
    FmInfoNode *node = fm_node_get(loc_str("File Modules"), FM_KIND_GROUP);
    const char *value =
        fm_property_define_string(node, fm_desc(FmProp::gfm_cipher_key), kGfmDefaultKeyHex, 0);
    if (value && gfm_key_from_hex(value, key) != 0) {
        gfm_key_from_hex(kGfmDefaultKeyHex, key);
        log_printf("gfm_cipher_key: malformed value refused, the default key is used");
    }
}

int gfm_encipher_with_key(const MemBuf *body, MemBuf *out, const char *header,
                          const uint8_t key[kGfmKeyBytes]) {
    if (!body || !out) return -1;
    const int64_t len = byte_length(body);
    const int pad = 8 - int(len % 8);
    const int64_t total = kGfmContainerHead + pad + len;
    if (total > INT32_MAX / 2) return -1;

    uint8_t random[16];
    if (fill_random(random, sizeof random) != 0) {
        log_printf("gfm_encipher: no random bytes (errno %d)", errno);
        return -1;
    }
    MemBuf *c = membuf_alloc(int32_t(total), 0);
    if (!c) return -1;
    uint8_t *p = reset_bytes(c, total);
    if (!p) {
        membuf_free(c);
        return -1;
    }
    const uint32_t version = kGfmContainerVersion;
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(version >> (8 * i));
    std::memcpy(p + 4, random + 8, 8);
    // An empty buffer may have no data at all.
    md5_buffer(len ? body->data : "", size_t(len), p + 12);
    std::memcpy(p + kGfmContainerHead, random, size_t(pad));
    p[kGfmContainerHead] = uint8_t((p[kGfmContainerHead] & ~7u) + unsigned(pad - 1));
    if (len) std::memcpy(p + kGfmContainerHead + pad, body->data, size_t(len));

    BlowfishSchedule *bf = blowfish_key_schedule(key, kGfmKeyBytes);
    if (!bf) {
        membuf_free(c);
        return -1;
    }
    const uint8_t *prev = p + 4;
    for (int64_t at = 12; at < total; at += 8) {
        uint8_t *b = p + at;
        for (int i = 0; i < 8; ++i) b[i] ^= prev[i];
        uint32_t l = load_be32(b), r = load_be32(b + 4);
        blowfish_encrypt_block(bf, &l, &r);
        store_be32(b, l);
        store_be32(b + 4, r);
        prev = b;
    }
    blowfish_free(&bf);

    out->element_size = 1;
    out->count = 0;
    const char *h = header ? header : "";
    int rc = 0;
    if (*h && !membuf_append(out, h, int32_t(std::strlen(h)))) rc = -1;
    if (rc == 0 && !membuf_append(out, "\n", 1)) rc = -1;
    if (rc == 0) rc = base64_encode_buf(c, out);
    membuf_free(c);
    return rc;
}

int gfm_decipher_with_key(const MemBuf *stored, MemBuf *body, const uint8_t key[kGfmKeyBytes],
                          int *digest_mismatch) {
    if (digest_mismatch) *digest_mismatch = 0;
    if (!stored || !body) return -1;
    const int64_t n = byte_length(stored);
    const char *text = stored->data;
    int64_t eol = 0;
    while (eol < n && text[eol] != '\r' && text[eol] != '\n') ++eol;
    if (eol + 1 >= n) return -1;

    MemBuf *c = membuf_alloc(int32_t(n / 4 * 3 + 8), 0);
    if (!c) return -1;
    c->element_size = 1;
    int rc = base64_decode_buf(stored, c, int32_t(eol + 1));
    const int64_t total = c->count;
    uint8_t *p = reinterpret_cast<uint8_t *>(c->data);
    // A short container would let the padding byte at offset 28 lie past the end.
    if (rc != 0 || total < kGfmContainerMin || (total - 12) % 8 != 0 ||
        (p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24) != kGfmContainerVersion) {
        membuf_free(c);
        return -1;
    }
    BlowfishSchedule *bf = blowfish_key_schedule(key, kGfmKeyBytes);
    if (!bf) {
        membuf_free(c);
        return -1;
    }
    uint8_t prev[8], saved[8];
    std::memcpy(prev, p + 4, 8);
    for (int64_t at = 12; at < total; at += 8) {
        uint8_t *b = p + at;
        std::memcpy(saved, b, 8);
        uint32_t l = load_be32(b), r = load_be32(b + 4);
        blowfish_decrypt_block(bf, &l, &r);
        store_be32(b, l);
        store_be32(b + 4, r);
        for (int i = 0; i < 8; ++i) b[i] ^= prev[i];
        std::memcpy(prev, saved, 8);
    }
    blowfish_free(&bf);

    const int pad = (p[kGfmContainerHead] & 7) + 1;
    const int64_t len = total - kGfmContainerHead - pad;
    if (len < 0) {
        membuf_free(c);
        return -1;
    }
    uint8_t digest[16];
    md5_buffer(p + kGfmContainerHead + pad, size_t(len), digest);
    if (std::memcmp(digest, p + 12, 16) != 0) {
        if (digest_mismatch) *digest_mismatch = 1;
        membuf_free(c);
        return -1;
    }
    uint8_t *out = reset_bytes(body, len);
    if (out && len) std::memcpy(out, p + kGfmContainerHead + pad, size_t(len));
    membuf_free(c);
    return out ? 0 : -1;
}

int gfm_encipher(const MemBuf *body, MemBuf *out, const char *header) {
    uint8_t key[kGfmKeyBytes];
    gfm_cipher_key(key);
    int rc = gfm_encipher_with_key(body, out, header, key);
    std::memset(key, 0, sizeof key);
    return rc;
}

int gfm_decipher(const MemBuf *stored, MemBuf *body, int *digest_mismatch) {
    uint8_t key[kGfmKeyBytes];
    gfm_cipher_key(key);
    int rc = gfm_decipher_with_key(stored, body, key, digest_mismatch);
    std::memset(key, 0, sizeof key);
    return rc;
}

int gfm_write_enciphered(const MemBuf *body, const char *path, const char *header, int replace) {
    MemBuf *text = membuf_alloc(0, 0);
    if (!text) return -1;
    int rc = gfm_encipher(body, text, header);
    if (rc == 0) rc = gfm_user_write_file(path, text->data, size_t(text->count), replace);
    membuf_free(text);
    return rc;
}

void gfm_header_now(char *out, size_t size) {
    if (!out || !size) return;
    char when[64] = "";
    time_t now = time(nullptr);
    if (!ctime_r(&now, when)) when[0] = 0;
    size_t n = std::strlen(when);
    while (n && (when[n - 1] == '\n' || when[n - 1] == '\r')) when[--n] = 0;
    std::snprintf(out, size, "gfm file %s", when);
}
