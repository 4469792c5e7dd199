// The extended attributes of an answer of any shape: the input builds a
// dictionary or a list of entries of mixed types; only name and data pairs
// of the right types are taken, each data exactly as sent.
#include "gui/results/expert/expert_engine.h"
#include "platform/link/value.h"

#include <cstdlib>

using sklink::Value;

namespace {

Value piece(const uint8_t *&p, const uint8_t *end) {
    if (p >= end) return Value();
    const uint8_t kind = *p++ % 4;
    const size_t n = p < end ? std::min<size_t>(*p++, size_t(end - p)) : 0;
    const std::string text(reinterpret_cast<const char *>(p), n);
    const sklink::Bytes b = sklink::bytes_from(p, n);
    p += n;
    switch (kind) {
        case 0:
            return Value(text);
        case 1:
            return Value(b);
        case 2:
            return Value(int32_t(n));
        default:
            return Value();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;
    const uint8_t *p = data + 1, *end = data + size;
    const bool list = data[0] & 1;
    size_t wellFormed = 0;
    Value answer;
    if (list) {
        sklink::Array a;
        while (p < end) {
            Value name = piece(p, end), d = piece(p, end);
            wellFormed += name.is(Value::Type::string) && d.is(Value::Type::bytes);
            a.push_back(Value(sklink::Dict{{"name", name}, {"data", d}}));
        }
        answer = Value(std::move(a));
    } else {
        sklink::Dict d;
        while (p < end) {
            Value name = piece(p, end), v = piece(p, end);
            d[name.is(Value::Type::string) ? name.as_string() : std::string()] = v;
        }
        for (const auto &[k, v] : d) wellFormed += v.is(Value::Type::bytes);
        answer = Value(std::move(d));
    }
    if (expert_xattrs_from_value(answer).size() != wellFormed) abort();
    return 0;
}
