// Protocols (the selectors an object serves), and the objects that serve them.
#pragma once

#include "platform/link/value.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace sklink {

class Connection;

enum class Kind : uint8_t {
    two_way,  // the caller waits for the reply
    oneway,   // the caller goes on at once; there is no reply
};

// One method of a protocol. `args` has one type code per argument, so as many
// codes as the selector has colons:
//   b bool   i int32   I uint32   q int64   d double
//   s string y bytes   a array    m dict    o object   * any value
// Strings, bytes, arrays, dictionaries and objects may also be nil.
struct Method {
    std::string selector;
    std::string args;
    Kind kind = Kind::two_way;
};

// A named set of methods. Only these selectors are dispatched to an object
// that serves the protocol; anything else is refused.
class Protocol {
public:
    // Throws std::invalid_argument for a malformed declaration (a programming
    // error): bad type code, argument count not matching the colons, a
    // selector declared twice.
    Protocol(std::string name, std::initializer_list<Method> methods);
    Protocol(std::string name, std::vector<Method> methods);
    // The index refers into the methods' own selectors: a copy builds its own.
    Protocol(const Protocol &other);
    Protocol &operator=(const Protocol &other);
    Protocol(Protocol &&) noexcept = default;
    Protocol &operator=(Protocol &&) noexcept = default;

    const std::string &name() const { return name_; }
    const std::vector<Method> &methods() const { return methods_; }
    const Method *find(std::string_view selector) const;

    // Do these arguments fit the method's declaration? On no, `why` says which
    // argument does not.
    static bool check_args(const Method &m, const Args &args, std::string *why);

private:
    std::string name_;
    std::vector<Method> methods_;
    void build_index();
    std::unordered_map<std::string_view, size_t> index_;
};

// A call as its receiver sees it.
class Invocation {
public:
    Invocation(Connection &conn, const Method &method, Args &args, bool oneway)
        : conn_(conn), method_(method), args_(args), oneway_(oneway) {}

    Connection &connection() { return conn_; }
    const Method &method() const { return method_; }
    const std::string &selector() const { return method_.selector; }
    bool oneway() const { return oneway_; }
    const Args &args() const { return args_; }
    // The argument at `i`; nil past the end. Types were checked against the
    // protocol before the call was dispatched.
    const Value &arg(size_t i) const;
    // Moves an argument out (large byte values need not be copied).
    Value take(size_t i);

    // The call failed: the caller gets Status::failed with this message
    // instead of the returned value.
    void fail(std::string message) { failure_ = std::move(message); failed_ = true; }
    bool failed() const { return failed_; }
    const std::string &failure() const { return failure_; }

private:
    Connection &conn_;
    const Method &method_;
    Args &args_;
    bool oneway_;
    bool failed_ = false;
    std::string failure_;
};

// A local object that can be called over a link: it says which methods it
// serves and receives calls to them. The link holds receivers weakly (only a
// server's root object is held): whoever passes an object keeps it alive;
// calls to an object that has gone are refused.
class Receiver : public Object {
public:
    // The declared method with this selector, or nullptr (refused).
    virtual const Method *find_method(std::string_view selector) const = 0;
    virtual Value receive(Invocation &call) = 0;
};

// A receiver built from a protocol and one handler per selector.
class Servant : public Receiver {
public:
    using Handler = std::function<Value(Invocation &)>;

    explicit Servant(Protocol protocol) : protocol_(std::move(protocol)) {}
    // Throws std::invalid_argument when the selector is not in the protocol.
    Servant &on(std::string_view selector, Handler handler);

    const Protocol &protocol() const { return protocol_; }
    const Method *find_method(std::string_view selector) const override { return protocol_.find(selector); }
    // A declared selector without a handler fails with "not implemented".
    Value receive(Invocation &call) override;

private:
    Protocol protocol_;
    std::unordered_map<std::string, Handler> handlers_;
};

}  // namespace sklink
