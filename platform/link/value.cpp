#include "platform/link/value.h"

#include "platform/link/connection.h"
#include "platform/link/protocol.h"

#include <cstdio>
#include <cstring>

namespace sklink {

namespace {
const std::string kNoString;
const Bytes kNoBytes;
const Array kNoArray;
const Dict kNoDict;
}  // namespace

// From a pointer range the copy is one memcpy (an element-wise copy of the
// pooled vector is not).
Bytes bytes_from(const uint8_t *p, size_t n) {
    Bytes b;
    b.resize(n);
    if (n) std::memcpy(b.data(), p, n);
    return b;
}

Value::Value(const Bytes &b) : v_(std::in_place_index<7>, std::make_shared<const Bytes>(bytes_from(b.data(), b.size()))) {}
Value::Value(Bytes &&b) : v_(std::in_place_index<7>, std::make_shared<const Bytes>(std::move(b))) {}
Value::Value(Array a) : v_(std::in_place_index<8>, std::make_shared<const Array>(std::move(a))) {}
Value::Value(Dict d) : v_(std::in_place_index<9>, std::make_shared<const Dict>(std::move(d))) {}
Value::Value(std::shared_ptr<Object> o) {
    if (o) v_.emplace<10>(std::move(o));
}

bool Value::as_bool(bool fallback) const { return type() == Type::boolean ? std::get<1>(v_) : fallback; }
int32_t Value::as_i32(int32_t fallback) const { return type() == Type::int32 ? std::get<2>(v_) : fallback; }
uint32_t Value::as_u32(uint32_t fallback) const { return type() == Type::uint32 ? std::get<3>(v_) : fallback; }
int64_t Value::as_i64(int64_t fallback) const { return type() == Type::int64 ? std::get<4>(v_) : fallback; }
double Value::as_double(double fallback) const { return type() == Type::real ? std::get<5>(v_) : fallback; }
const std::string &Value::as_string() const { return type() == Type::string ? std::get<6>(v_) : kNoString; }
const Bytes &Value::as_bytes() const { return type() == Type::bytes ? *std::get<7>(v_) : kNoBytes; }
std::shared_ptr<const Bytes> Value::shared_bytes() const { return type() == Type::bytes ? std::get<7>(v_) : nullptr; }
const Array &Value::as_array() const { return type() == Type::array ? *std::get<8>(v_) : kNoArray; }
const Dict &Value::as_dict() const { return type() == Type::dict ? *std::get<9>(v_) : kNoDict; }

std::shared_ptr<Object> Value::as_object() const {
    return type() == Type::object ? std::get<10>(v_) : nullptr;
}
std::shared_ptr<Proxy> Value::as_proxy() const { return std::dynamic_pointer_cast<Proxy>(as_object()); }
std::shared_ptr<Receiver> Value::as_receiver() const { return std::dynamic_pointer_cast<Receiver>(as_object()); }

bool Value::operator==(const Value &o) const {
    if (type() != o.type()) return false;
    switch (type()) {
    case Type::bytes: return as_bytes() == o.as_bytes();
    case Type::array: return as_array() == o.as_array();
    case Type::dict: return as_dict() == o.as_dict();
    default: return v_ == o.v_;
    }
}

const char *type_name(Value::Type t) {
    static const char *const names[] = {"nil",    "bool",  "int32", "uint32", "int64", "double",
                                        "string", "bytes", "array", "dict",   "object"};
    return names[size_t(t)];
}

std::string Value::describe() const {
    char buf[64];
    switch (type()) {
    case Type::nil: return "nil";
    case Type::boolean: return as_bool() ? "true" : "false";
    case Type::int32: snprintf(buf, sizeof buf, "%d", as_i32()); return buf;
    case Type::uint32: snprintf(buf, sizeof buf, "%uu", as_u32()); return buf;
    case Type::int64: snprintf(buf, sizeof buf, "%lldq", (long long)as_i64()); return buf;
    case Type::real: snprintf(buf, sizeof buf, "%g", as_double()); return buf;
    case Type::string: return "\"" + as_string() + "\"";
    case Type::bytes: snprintf(buf, sizeof buf, "<%zu bytes>", as_bytes().size()); return buf;
    case Type::object: return "<object>";
    case Type::array: {
        std::string s = "(";
        for (const Value &v : as_array()) s += (s.size() > 1 ? ", " : "") + v.describe();
        return s + ")";
    }
    case Type::dict: {
        std::string s = "{";
        for (const auto &[k, v] : as_dict()) s += (s.size() > 1 ? ", " : "") + k + " = " + v.describe();
        return s + "}";
    }
    }
    return "?";
}

}  // namespace sklink
