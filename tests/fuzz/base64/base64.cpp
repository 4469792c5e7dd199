// Base64 texts come from peers and files: both decoders, and a decode that
// succeeds encodes and decodes back to the same bytes.
#include "engine/foundation/codec/codec.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const std::string text(reinterpret_cast<const char *>(data), size);
    std::vector<uint8_t> out(size + 1);
    base64_decode_string(text.c_str(), out.data(), out.size());

    MemBuf *src = membuf_new();
    MemBuf *bytes = membuf_new();
    membuf_append(src, data, int32_t(size));
    if (base64_decode_buf(src, bytes, 0) == 0) {
        MemBuf *again = membuf_new();
        MemBuf *back = membuf_new();
        if (base64_encode_buf(bytes, again) == 0 && base64_decode_buf(again, back, 0) == 0) {
            if (back->count != bytes->count ||
                (bytes->count && memcmp(back->data, bytes->data, size_t(bytes->count)) != 0))
                abort();
        }
        membuf_free(again);
        membuf_free(back);
    }
    membuf_free(src);
    membuf_free(bytes);
    return 0;
}
