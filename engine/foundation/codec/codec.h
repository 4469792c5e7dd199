// Small published algorithms the engine carries itself: base64 (76-character
// lines), the Blowfish block cipher and the MD5 digest.
#pragma once

#include <cstddef>
#include <cstdint>

struct MemBuf;

// ---- base64 ----

// Appends the encoding of src's bytes to dst in lines of 76 characters, each
// ending in "\n". 0, or -1 for a NULL argument or when dst cannot grow.
int base64_encode_buf(const MemBuf *src, MemBuf *dst);
// The same encoding in a new NUL-terminated text (free()); length 0 means
// strlen(bytes). NULL for NULL bytes.
char *base64_encode_string(const void *bytes, size_t length);
// Decodes src's characters from start on and appends the bytes to dst
// (element size 1). Characters outside the alphabet are skipped.
int base64_decode_buf(const MemBuf *src, MemBuf *dst, int32_t start);
// Decodes into out, always leaving one byte free behind the last one written:
// the number of bytes, or -1 for NULL/empty text or a buffer too small.
int base64_decode_string(const char *text, void *out, size_t size);
// src's encoding written to path (permission 0666 before the umask): 0 or -1.
int base64_encode_to_file(const MemBuf *src, const char *path);
// dst (count 0, element size 1) receives the decoded contents of path: 0 or -1.
int base64_decode_file(MemBuf *dst, const char *path);

// ---- Blowfish ----

struct BlowfishSchedule {
    uint32_t p[18];
    uint32_t s[4][256];
};
static_assert(sizeof(BlowfishSchedule) == 1042 * 4);

// The standard key expansion; key bytes are taken cyclically. NULL when out
// of memory or for an empty key.
BlowfishSchedule *blowfish_key_schedule(const void *key, size_t key_length);
void blowfish_encrypt_block(const BlowfishSchedule *bf, uint32_t *left, uint32_t *right);
void blowfish_decrypt_block(const BlowfishSchedule *bf, uint32_t *left, uint32_t *right);
void blowfish_free(BlowfishSchedule **bf);

// ---- MD5 ----

struct Md5Context {
    uint32_t count_low;   // byte count, low 29 bits (bit count = high * 2^32 + low * 8)
    uint32_t count_high;
    uint32_t state[4];
    uint8_t block[64];
    uint8_t pad[64];      // the context is allocated as 152 zeroed bytes
};
static_assert(sizeof(Md5Context) == 152);

Md5Context *md5_new();
void md5_init(Md5Context *ctx);
void md5_update(Md5Context *ctx, const void *bytes, size_t length);
// Writes the 16-byte digest and zeroes the context.
void md5_final(Md5Context *ctx, uint8_t digest[16]);
void md5_free(Md5Context **ctx);
void md5_buffer(const void *bytes, size_t length, uint8_t digest[16]);
// Digest of a file read in 32 KB pieces. With *abort set after a piece the
// digest of what was read is written and -1 returned; -1 on open/read errors.
int md5_file(const char *path, uint8_t digest[16], const volatile int *abort);
// The same over an open descriptor, from its current offset to the end.
int md5_fd(int fd, uint8_t digest[16], const volatile int *abort);
