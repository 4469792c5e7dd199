// Writes a plain definition file in the stored, enciphered form under the
// engine's default key, for tests that hand definition files to SKBackend.
//   sktest_gfm_encipher <plain> <stored>
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <plain> <stored>\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) return 1;
    const std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    uint8_t key[kGfmKeyBytes];
    if (gfm_key_from_hex(kGfmDefaultKeyHex, key) != 0) return 1;
    MemBuf *plain = membuf_alloc(0, 0);
    MemBuf *stored = membuf_alloc(0, 0);
    int rc = 1;
    if (plain && stored && (body.empty() || membuf_append(plain, body.data(), int32_t(body.size()))) &&
        gfm_encipher_with_key(plain, stored, "gfm file", key) == 0) {
        std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
        out.write(stored->data, stored->count);
        rc = out.good() ? 0 : 1;
    }
    membuf_free(plain);
    membuf_free(stored);
    return rc;
}
