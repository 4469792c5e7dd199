// The stored form of definition files is read from users' folders: any text
// is deciphered without reading past its end, and a body that deciphers is
// enciphered and deciphered back to the same bytes.
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    uint8_t key[kGfmKeyBytes];
    gfm_key_from_hex(kGfmDefaultKeyHex, key);
    MemBuf *in = membuf_alloc(0, 0);
    MemBuf *body = membuf_alloc(0, 0);
    if (size) membuf_append(in, data, int32_t(size));
    if (gfm_decipher_with_key(in, body, key) == 0) {
        MemBuf *again = membuf_alloc(0, 0);
        MemBuf *back = membuf_alloc(0, 0);
        if (gfm_encipher_with_key(body, again, "gfm file", key) != 0 ||
            gfm_decipher_with_key(again, back, key) != 0 || back->count != body->count ||
            (body->count && std::memcmp(back->data, body->data, size_t(body->count)) != 0))
            abort();
        membuf_free(again);
        membuf_free(back);
    }
    membuf_free(in);
    membuf_free(body);
    return 0;
}
