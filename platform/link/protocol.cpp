/*
 * Checks calls against a declared list of methods and routes them to handlers. A Protocol
 * validates its declarations once, when built, and indexes them by selector for find(). A Servant
 * takes handlers just for selectors its protocol declares, and receive() picks one by the call's
 * selector. receive() does not check arguments, so a handler that relies on the declared types
 * needs check_args() to have run first.
 */
#include "platform/link/protocol.h"

#include <algorithm>
#include <stdexcept>

namespace sklink {

namespace {

// The match is exact, with no widening: an int32 does not fit 'q'. Nil passes for strings, bytes,
// arrays, dicts and objects, but not for booleans or numbers.
bool type_fits(char code, const Value &v) {
    using T = Value::Type;
    const T t = v.type();
    switch (code) {
    case '*': return true;
    case 'b': return t == T::boolean;
    case 'i': return t == T::int32;
    case 'I': return t == T::uint32;
    case 'q': return t == T::int64;
    case 'd': return t == T::real;
    case 's': return t == T::string || t == T::nil;
    case 'y': return t == T::bytes || t == T::nil;
    case 'a': return t == T::array || t == T::nil;
    case 'm': return t == T::dict || t == T::nil;
    case 'o': return t == T::object || t == T::nil;
    default: return false;
    }
}

// Keep these letters in step with type_fits(): one added just here would pass the constructor and
// then refuse every value.
bool valid_code(char c) { return std::string_view("bIiqdsyamo*").find(c) != std::string_view::npos; }

}  // namespace

Protocol::Protocol(std::string name, std::initializer_list<Method> methods)
    : Protocol(std::move(name), std::vector<Method>(methods)) {}

Protocol::Protocol(std::string name, std::vector<Method> methods) : name_(std::move(name)), methods_(std::move(methods)) {
    for (size_t i = 0; i < methods_.size(); ++i) {
        const Method &m = methods_[i];
        // Each colon stands for one argument: "set:to:" has two, so its args must hold two codes,
        // such as "si".
        const size_t colons = size_t(std::count(m.selector.begin(), m.selector.end(), ':'));
        if (m.selector.empty() || colons != m.args.size() ||
            !std::all_of(m.args.begin(), m.args.end(), valid_code))
            throw std::invalid_argument("protocol " + name_ + ": bad declaration of " + m.selector);
        // The keys are views into the strings of methods_, so methods_ must not change without
        // rebuilding the index.
        if (!index_.emplace(std::string_view(m.selector), i).second)
            throw std::invalid_argument("protocol " + name_ + ": " + m.selector + " declared twice");
    }
}

// A copied index would still view the other object's strings, so it is built afresh over this
// object's own.
Protocol::Protocol(const Protocol &other) : name_(other.name_), methods_(other.methods_) {
    build_index();
}

Protocol &Protocol::operator=(const Protocol &other) {
    if (this != &other) {
        name_ = other.name_;
        methods_ = other.methods_;
        build_index();
    }
    return *this;
}

void Protocol::build_index() {
    index_.clear();
    for (size_t i = 0; i < methods_.size(); ++i) index_.emplace(std::string_view(methods_[i].selector), i);
}

const Method *Protocol::find(std::string_view selector) const {
    auto it = index_.find(selector);
    return it == index_.end() ? nullptr : &methods_[it->second];
}

bool Protocol::check_args(const Method &m, const Args &args, std::string *why) {
    if (args.size() != m.args.size()) {
        if (why)
            *why = m.selector + " takes " + std::to_string(m.args.size()) + " arguments, got " +
                   std::to_string(args.size());
        return false;
    }
    for (size_t i = 0; i < args.size(); ++i) {
        if (!type_fits(m.args[i], args[i])) {
            if (why)
                *why = m.selector + " argument " + std::to_string(i + 1) + " must be '" + m.args[i] + "', got " +
                       type_name(args[i].type());
            return false;
        }
    }
    return true;
}

const Value &Invocation::arg(size_t i) const {
    static const Value nil;
    return i < args_.size() ? args_[i] : nil;
}

// Moves the argument out, so a later arg() or take() of the same index sees a moved-from value.
Value Invocation::take(size_t i) { return i < args_.size() ? std::move(args_[i]) : Value(); }

Servant &Servant::on(std::string_view selector, Handler handler) {
    if (!protocol_.find(selector))
        throw std::invalid_argument(std::string(selector) + " is not in protocol " + protocol_.name());
    handlers_[std::string(selector)] = std::move(handler);
    return *this;
}

Value Servant::receive(Invocation &call) {
    auto it = handlers_.find(call.selector());
    // A handler registered as an empty function counts as missing, since calling it would throw.
    if (it == handlers_.end() || !it->second) {
        call.fail(call.selector() + " is not implemented");
        return {};
    }
    return it->second(call);
}

}  // namespace sklink
