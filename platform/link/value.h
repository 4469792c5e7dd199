// Typed values that cross a link: the arguments and results of calls.
#pragma once

#include <concepts>
#include <cstdint>
#include <cstddef>
#include <map>
#include <new>
#include <memory>
#include <string>
#include <utility>
#include <string_view>
#include <variant>
#include <vector>

namespace sklink {

class Object;
class Proxy;
class Receiver;
class Value;

// Large byte values come from a small pool of kept blocks, so that moving
// megabytes per call does not map fresh pages for every value.
namespace pool {
void *take(size_t n);
void give(void *p, size_t n) noexcept;
}  // namespace pool
template <class T> struct PoolAllocator {
    using value_type = T;
    PoolAllocator() = default;
    template <class U> PoolAllocator(const PoolAllocator<U> &) {}
    T *allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T *>(pool::take(n * sizeof(T)));
    }
    void deallocate(T *p, size_t n) noexcept { pool::give(p, n * sizeof(T)); }
    // Growth leaves bytes uninitialised (bytes_from fills them with memcpy:
    // element-wise construction through an allocator is a byte loop).
    template <class U> void construct(U *p) noexcept { ::new (static_cast<void *>(p)) U; }
    template <class U, class... A> void construct(U *p, A &&...a) {
        ::new (static_cast<void *>(p)) U(std::forward<A>(a)...);
    }
    template <class U> bool operator==(const PoolAllocator<U> &) const { return true; }
};

using Bytes = std::vector<uint8_t, PoolAllocator<uint8_t>>;
// A copy of n bytes, at memcpy's speed.
Bytes bytes_from(const uint8_t *p, size_t n);
using Array = std::vector<Value>;
using Dict = std::map<std::string, Value, std::less<>>;
using Args = std::vector<Value>;

// One value: nil, bool, int32, uint32, int64, double, UTF-8 string, bytes,
// array, string-keyed dictionary or object reference. Byte values, arrays and
// dictionaries are shared and immutable once wrapped, so copying a value is
// cheap.
class Value {
public:
    enum class Type : uint8_t { nil, boolean, int32, uint32, int64, real, string, bytes, array, dict, object };

    Value() = default;
    Value(std::nullptr_t) {}
    Value(bool b) : v_(std::in_place_index<1>, b) {}
    Value(int32_t i) : v_(std::in_place_index<2>, i) {}
    Value(uint32_t u) : v_(std::in_place_index<3>, u) {}
    Value(int64_t q) : v_(std::in_place_index<4>, q) {}
    Value(double d) : v_(std::in_place_index<5>, d) {}
    Value(const char *s) : v_(std::in_place_index<6>, s ? s : "") {}
    Value(std::string s) : v_(std::in_place_index<6>, std::move(s)) {}
    Value(std::string_view s) : v_(std::in_place_index<6>, s) {}
    Value(const Bytes &b);
    Value(Bytes &&b);
    Value(Array a);
    Value(Dict d);
    Value(std::shared_ptr<Object> o);
    template <class T>
        requires std::derived_from<T, Object>
    Value(std::shared_ptr<T> o) : Value(std::shared_ptr<Object>(std::move(o))) {}
    // Other integer widths must say which wire type they mean.
    template <class T> Value(T) = delete;

    Type type() const { return Type(v_.index()); }
    bool is_nil() const { return type() == Type::nil; }
    bool is(Type t) const { return type() == t; }

    // Checked access: the value when it has that type, else the fallback.
    bool as_bool(bool fallback = false) const;
    int32_t as_i32(int32_t fallback = 0) const;
    uint32_t as_u32(uint32_t fallback = 0) const;
    int64_t as_i64(int64_t fallback = 0) const;
    double as_double(double fallback = 0) const;
    const std::string &as_string() const;  // empty when not a string
    const Bytes &as_bytes() const;         // empty when not bytes
    std::shared_ptr<const Bytes> shared_bytes() const;  // nullptr when not bytes
    const Array &as_array() const;         // empty when not an array
    const Dict &as_dict() const;           // empty when not a dictionary
    std::shared_ptr<Object> as_object() const;
    std::shared_ptr<Proxy> as_proxy() const;
    std::shared_ptr<Receiver> as_receiver() const;

    // Deep equality; objects compare by identity.
    bool operator==(const Value &o) const;

    // A short text for log lines and test failures.
    std::string describe() const;

private:
    std::variant<std::monostate, bool, int32_t, uint32_t, int64_t, double, std::string, std::shared_ptr<const Bytes>,
                 std::shared_ptr<const Array>, std::shared_ptr<const Dict>, std::shared_ptr<Object>>
        v_;
};

const char *type_name(Value::Type t);

// Anything that can travel as an object reference: a local Receiver (it
// becomes a proxy on the other side) or a Proxy of the same connection (it
// becomes the peer's own object again).
class Object {
public:
    virtual ~Object() = default;
};

}  // namespace sklink
