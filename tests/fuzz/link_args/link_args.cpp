// The conversion of a peer's arguments into engine values: any selector of
// the application's table, any argument bytes, any record size.
#include "engine/control/scancontrol/engine_side.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/sc_protocol_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Hands out the input piece by piece and never fails: once the bytes run out, numbers are 0 and
// strings are empty, so even a two-byte input fills the longest argument list.
struct Reader {
    const uint8_t *p;
    size_t n;
    uint32_t u32() {
        uint32_t v = 0;
        // A short tail fills only the low-address bytes of v and leaves the rest zero.
        size_t k = n < 4 ? n : 4;
        memcpy(&v, p, k);
        p += k, n -= k;
        return v;
    }
    std::string bytes() {
        // The length comes first and is cut twice: a prefix of 5000 becomes 904, and with only 100
        // bytes left it becomes 100.
        size_t len = u32() % 4096;
        if (len > n) len = n;
        std::string s(reinterpret_cast<const char *>(p), len);
        p += len, n -= len;
        return s;
    }
};

constexpr int32_t kSizes[] = {1, 4, 8, 24, 172, 384, 472, 1028};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2) return 0;
    const size_t n_methods = sizeof kScProtocolForUi / sizeof kScProtocolForUi[0];
    const ScMethod &m = kScProtocolForUi[data[0] % n_methods];
    // The record size is picked separately from the method, so the two needn't suit each other. A
    // byte of 10 gives index 2, a size of 8.
    const int32_t es = kSizes[data[1] % (sizeof kSizes / sizeof kSizes[0])];
    Reader r{data + 2, size - 2};
    sklink::Args args;
    for (const char *c = m.args; *c; c++) {
        switch (*c) {
            case 'i':
                args.push_back(sklink::Value(int32_t(r.u32())));
                break;
            case 'I':
                args.push_back(sklink::Value(r.u32()));
                break;
            case 'q':
                // The shift takes values beyond 32 bits while keeping them non-negative: 3 becomes
                // 3145728.
                args.push_back(sklink::Value(int64_t(r.u32()) << 20));
                break;
            case 'b':
                args.push_back(sklink::Value((r.u32() & 1) != 0));
                break;
            case 's':
                args.push_back(sklink::Value(r.bytes()));
                break;
            case 'y': {
                std::string b = r.bytes();
                args.push_back(sklink::Value(
                    sklink::bytes_from(reinterpret_cast<const uint8_t *>(b.data()), b.size())));
                break;
            }
            // A letter without a case still pushes an empty value, which keeps args as long as
            // m.args.
            default:
                args.push_back(sklink::Value());
                break;
        }
    }
    std::vector<EngineArg> out;
    std::string why;
    // A refusal is a valid outcome; the checks below apply only to arguments that were accepted.
    if (!engine_args_from_link(m.args, args, strlen(m.args), es, &out, &why)) return 0;
    for (const EngineArg &a : out) {
        if (a.kind != EngineArg::Kind::records) continue;
        if (a.bytes.size() % size_t(a.element_size) != 0) abort();
        MemBuf *mb = membuf_of_records(a);
        if (!mb) continue;
        if (mb->count != a.count() || mb->element_size != a.element_size) abort();
        sklink::Bytes back = bytes_of_membuf(mb);
        // The round trip must return the same bytes. The empty case skips memcmp, since data() may
        // then be null.
        if (back.size() != a.bytes.size() ||
            (!back.empty() && memcmp(back.data(), a.bytes.data(), back.size()) != 0))
            abort();
    }
    return 0;
}
