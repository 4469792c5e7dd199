// A frame received with a byte value's payload apart from the rest must
// decode exactly as the same bytes received in one piece.
#include "platform/link/wire.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Cuts one large payload out of the input, decodes the bytes once whole and once with the payload
// handed over separately, and aborts if the two results differ. The first input byte sets the
// options and the rest is the encoded frame. Both decodes share the same limits, optional checksum
// and reference codec, which resolves nothing, so only the splice differs. Accepted frames are
// then compared field by field, walking nested values recursively.
struct NoRefs : sklink::wire::RefCodec {
    bool put(const std::shared_ptr<sklink::Object> &, uint8_t *, uint32_t *, std::string *) override { return false; }
    std::shared_ptr<sklink::Object> get(uint8_t, uint32_t) override { return nullptr; }
};

struct Sum : sklink::Authenticator {
    // Adds the bytes modulo 2^32 and stores the total lowest byte first, so 300 gives 2c 01 00 00.
    // Where one part ends and the next begins has no effect on the total.
    std::vector<uint8_t> sign(Components parts) override {
        uint32_t s = 0;
        for (auto part : parts)
            for (uint8_t b : part) s += b;
        return {uint8_t(s), uint8_t(s >> 8), uint8_t(s >> 16), uint8_t(s >> 24)};
    }
    bool verify(Components parts, std::span<const uint8_t> data) override {
        const auto want = sign(parts);
        // std::equal reads want.size() bytes from data, so the sizes must match first.
        return data.size() == want.size() && std::equal(want.begin(), want.end(), data.begin());
    }
};

// Equal to the bit: a double that is not a number never equals itself under ==.
bool identical(const sklink::Value &a, const sklink::Value &b) {
    using T = sklink::Value::Type;
    if (a.type() != b.type()) return false;
    switch (a.type()) {
        case T::real: {
            const double x = a.as_double(), y = b.as_double();
            return std::memcmp(&x, &y, sizeof x) == 0;
        }
        case T::array:
            return std::equal(a.as_array().begin(), a.as_array().end(), b.as_array().begin(),
                              b.as_array().end(), identical);
        case T::dict:
            return std::equal(a.as_dict().begin(), a.as_dict().end(), b.as_dict().begin(),
                              b.as_dict().end(), [](const auto &x, const auto &y) {
                                  return x.first == y.first && identical(x.second, y.second);
                              });
        default:
            return a == b;
    }
}

bool same(const sklink::wire::Frame &a, const sklink::wire::Frame &b) {
    return a.kind == b.kind && a.flags == b.flags && a.seq == b.seq && a.target == b.target &&
           a.selector == b.selector &&
           std::equal(a.args.begin(), a.args.end(), b.args.begin(), b.args.end(), identical) &&
           identical(a.value, b.value) && a.status == b.status && a.message == b.message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    using namespace sklink::wire;
    if (size < 1) return 0;
    // The low six bits give a smallest payload of 1 to 64 bytes and bit 0x40 turns the checksum
    // on: 0x45 means at least 6 bytes, with it.
    const size_t min = 1 + (data[0] & 0x3f);
    Sum sum;
    const Limits lim{1u << 20, (data[0] & 0x40) ? &sum : nullptr};
    ++data, --size;
    size_t at = 0;
    uint32_t len = 0;
    if (!large_bytes_at(data, size, min, &at, &len)) return 0;
    // The offset must be within size before the next line subtracts it, or the unsigned difference
    // would wrap.
    if (at < kHeaderSize || at > size || len < min) abort();
    if (len > size - at) return 0;  // not all here: nothing to compare with
    std::vector<uint8_t> rest(data, data + at);
    // With size 100, at 40 and len 20, rest ends up with 60 bytes.
    rest.insert(rest.end(), data + at + len, data + size);
    sklink::Bytes payload = sklink::bytes_from(data + at, len);
    NoRefs refs;
    Frame whole, split;
    std::string why_whole, why_split;
    const Decoded a = decode({data, size}, lim, whole, refs, &why_whole);
    const Spliced spliced{at, &payload};
    const Decoded b = decode(rest, lim, split, refs, &why_split, &spliced);
    // Refused alike, for the same reason, or the same frame to the bit.
    if (a != b || why_whole != why_split) abort();
    if (a == Decoded::ok && !same(whole, split)) abort();
    return 0;
}
