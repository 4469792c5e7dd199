// Seeds: stored texts the project's own writer makes under the default key.
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    uint8_t key[kGfmKeyBytes];
    gfm_key_from_hex(kGfmDefaultKeyHex, key);
    // The first three bodies are 0, 7 and 8 bytes long, which covers an empty body and both sides
    // of an eight-byte boundary; the last two are definition text.
    const char *bodies[] = {"", "1234567", "12345678", "Title: \"PDF\"\nFolder: \"PDF\"\n",
                            "Title: \"7z\"\nS: 37 7A BC AF 27 1C\n"};
    int i = 0;
    for (const char *b : bodies) {
        MemBuf *in = membuf_alloc(0, 0), *out = membuf_alloc(0, 0);
        // The empty body appends nothing, but its empty buffer is still enciphered and written.
        if (*b) membuf_append(in, b, int32_t(std::strlen(b)));
        if (gfm_encipher_with_key(in, out, "gfm file Sun Dec 27 07:00:00 2026", key) != 0) return 1;
        // The counter follows the order of the bodies, giving stored0 to stored4.
        std::string path = std::string(argv[1]) + "/stored" + std::to_string(i++);
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) return 1;
        std::fwrite(out->data, 1, size_t(out->count), f);
        std::fclose(f);
        membuf_free(in);
        membuf_free(out);
    }
    return 0;
}
