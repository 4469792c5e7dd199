// The stored form of definition files: a readable header line, then the
// base64 text of a container whose body is enciphered (Blowfish, CBC) under
// the "gfm_cipher_key" setting and checked with an MD5 digest of the plain
// body.
//
//   offset 0   int32 LE  version, 1
//          4   8 bytes   initialisation vector
//         12   16 bytes  MD5 of the plain body        (enciphered from here)
//         28   P bytes   padding, P = 8 - len % 8; low 3 bits of the first = P - 1
//     28 + P   len       the plain body
#pragma once

#include <cstddef>
#include <cstdint>

struct MemBuf;

enum : int32_t {
    kGfmKeyBytes = 14,
    kGfmContainerHead = 28,  // version, vector, digest
    kGfmContainerMin = 36,   // an empty body: head and 8 padding bytes
    kGfmContainerVersion = 1,
};

// The key that ships with the engine: the setting's default.
extern const char kGfmDefaultKeyHex[2 * kGfmKeyBytes + 1];

// Parses 28 hexadecimal digits into key: 0, or -1 (key untouched).
int gfm_key_from_hex(const char *text, uint8_t key[kGfmKeyBytes]);
// The key of the "gfm_cipher_key" setting of "File Modules"; a malformed
// value is refused (logged without its text) and the default used.
void gfm_cipher_key(uint8_t key[kGfmKeyBytes]);

// Cipher core with an explicit key. encipher: the stored text (header, "\n",
// base64 lines) replaces out's content; body is left as it was. -1 when the
// random source fails or memory is short.
int gfm_encipher_with_key(const MemBuf *body, MemBuf *out, const char *header,
                          const uint8_t key[kGfmKeyBytes]);
// The plain body replaces body's content. -1 for any malformed text (no
// header line, a length that is not 12 plus whole blocks, a container under
// 36 bytes, another version, a padding count beyond the data) and for a
// digest mismatch, which is what another key or an altered file gives; then
// *digest_mismatch (when given) is 1.
int gfm_decipher_with_key(const MemBuf *stored, MemBuf *body, const uint8_t key[kGfmKeyBytes],
                          int *digest_mismatch = nullptr);

// The same with the setting's key.
int gfm_encipher(const MemBuf *body, MemBuf *out, const char *header);
int gfm_decipher(const MemBuf *stored, MemBuf *body, int *digest_mismatch = nullptr);

// gfm_encipher, then the text written as path for the real user (a new file
// of mode 0666 less the umask, no link followed; an existing file is
// replaced only with replace set, else -17). 0, -1 (enciphering) or a
// negative errno.
int gfm_write_enciphered(const MemBuf *body, const char *path, const char *header, int replace);

// "gfm file <ctime>" without the final newline, into out.
void gfm_header_now(char *out, size_t size);
