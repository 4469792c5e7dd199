// A frame received with a byte value's payload apart from the rest must
// decode exactly as the same bytes received in one piece.
#include "platform/link/wire.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct NoRefs : sklink::wire::RefCodec {
    bool put(const std::shared_ptr<sklink::Object> &, uint8_t *, uint32_t *, std::string *) override { return false; }
    std::shared_ptr<sklink::Object> get(uint8_t, uint32_t) override { return nullptr; }
};

struct Sum : sklink::Authenticator {
    std::vector<uint8_t> sign(Components parts) override {
        uint32_t s = 0;
        for (auto part : parts)
            for (uint8_t b : part) s += b;
        return {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
    }
    bool verify(Components parts, std::span<const uint8_t> data) override {
        const auto want = sign(parts);
        return data.size() == want.size() && std::equal(want.begin(), want.end(), data.begin());
    }
};

bool same(const sklink::wire::Frame &a, const sklink::wire::Frame &b) {
    return a.kind == b.kind && a.seq == b.seq && a.target == b.target && a.selector == b.selector &&
           a.args == b.args && a.value == b.value && a.status == b.status && a.message == b.message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace sklink::wire;
    if (size < 1) return 0;
    const size_t min = 1 + (data[0] & 0x3f);
    Sum sum;
    const Limits lim{1u << 20, (data[0] & 0x40) ? &sum : nullptr};
    ++data, --size;
    size_t at = 0;
    uint32_t len = 0;
    if (!large_bytes_at(data, size, min, &at, &len)) return 0;
    if (at < kHeaderSize || at > size || len < min) abort();
    if (len > size - at) return 0;  // not all here: nothing to compare with
    std::vector<uint8_t> rest(data, data + at);
    rest.insert(rest.end(), data + at + len, data + size);
    sklink::Bytes payload = sklink::bytes_from(data + at, len);
    NoRefs refs;
    Frame whole, split;
    const Decoded a = decode({data, size}, lim, whole, refs, nullptr);
    const Spliced spliced{at, &payload};
    const Decoded b = decode(rest, lim, split, refs, nullptr, &spliced);
    if (a != b) abort();
    if (a == Decoded::ok && !same(whole, split)) abort();
    return 0;
}
