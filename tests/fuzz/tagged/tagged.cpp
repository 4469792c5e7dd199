// Tagged value streams arrive from a peer over the link: every decoder runs
// over the bytes, in an order the input itself picks.
#include "engine/include/tagged_stream.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    // The first byte picks the decoders; the rest is the stream.
    const uint8_t plan = data[0];
    TaggedCursor c = tagged_cursor(data + 1, size - 1);
    for (unsigned step = 0; !tagged_at_end(c) && step < 4096; step++) {
        const size_t left = size_t(c.end - c.p);
        bool ok = false;
        // Mostly the decoder the item's code asks for; now and then another
        // one, as a reader out of step with its peer would pick.
        static const uint8_t kCodes[8] = {TAGGED_CHAR,  TAGGED_INT,           TAGGED_LONG_LONG,
                                          TAGGED_FLOAT, TAGGED_STRING,        TAGGED_COUNTED_STRING,
                                          TAGGED_BYTES, 0};
        const uint8_t code = ((plan >> (step % 8)) & 1) ? kCodes[(plan + step) % 8] : c.p[0];
        int which = 7;
        for (int k = 0; k < 7; k++)
            if (kCodes[k] == code) which = k;
        switch (which) {
            case 0: {
                int8_t v;
                ok = tagged_decode_char(c, &v);
                break;
            }
            case 1: {
                int32_t v;
                ok = tagged_decode_int(c, &v);
                break;
            }
            case 2: {
                int64_t v;
                ok = tagged_decode_long_long(c, &v);
                break;
            }
            case 3: {
                float v;
                ok = tagged_decode_float(c, &v);
                break;
            }
            case 4: {
                std::string s;
                ok = tagged_decode_string(c, &s);
                break;
            }
            case 5: {
                std::string s;
                ok = tagged_decode_counted_string(c, &s);
                break;
            }
            case 6: {
                std::vector<uint8_t> b;
                ok = tagged_decode_bytes(c, &b);
                break;
            }
            default: {
                std::vector<uint8_t> b;
                ok = tagged_decode_tagged_bytes(c, left ? c.p[0] : 0, &b);
                break;
            }
        }
        // A failed decode puts the stream out of step: every later one fails.
        if (!ok) break;
        if (c.p > c.end) abort();
    }
    return 0;
}
