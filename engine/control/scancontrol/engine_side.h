// The engine as ScanControl sees it: every command converted at the link
// into plain values (numbers, UTF-8 text, whole records of a stated size,
// values passed on unchanged), so that no address of the main thread
// crosses the queue. The real side forwards to ScanEngine on its thread;
// tests put a recording engine in its place.
#pragma once

#include "platform/link/value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class EngineLink;
struct MemBuf;

struct EngineArg {
    enum class Kind : uint8_t { i32, u32, i64, text, records, value };
    Kind kind = Kind::i32;
    int64_t number = 0;
    std::string bytes;         // the UTF-8 text, or the records
    int32_t element_size = 0;  // records only
    sklink::Value value;       // arrays, dictionaries and objects, unchanged

    static EngineArg i32(int32_t v) { return {Kind::i32, v, {}, 0, {}}; }
    static EngineArg u32(uint32_t v) { return {Kind::u32, int64_t(v), {}, 0, {}}; }
    static EngineArg i64(int64_t v) { return {Kind::i64, v, {}, 0, {}}; }
    static EngineArg text(std::string s) { return {Kind::text, 0, std::move(s), 0, {}}; }
    static EngineArg records(std::string b, int32_t size) {
        return {Kind::records, 0, std::move(b), size, {}};
    }
    static EngineArg pass(sklink::Value v) { return {Kind::value, 0, {}, 0, std::move(v)}; }

    int32_t count() const {
        return element_size > 0 ? int32_t(bytes.size() / size_t(element_size)) : 0;
    }
};

// One engine selector and its arguments, in the engine's order.
struct EngineCall {
    std::string selector;
    std::vector<EngineArg> args;
};

class EngineSide {
  public:
    virtual ~EngineSide() = default;
    // Oneway: the engine answers through the completions of
    // ScProtocolForEngine. False when no engine can take it.
    virtual bool post(EngineCall call) = 0;
    // Two-way: waits for the engine's answer, already in the form the
    // application receives (nil when the engine has ended).
    virtual sklink::Value call(EngineCall call) = 0;
};

// Forwards to the ScanEngine behind link.
std::unique_ptr<EngineSide> make_linked_engine(EngineLink &link);

// A new MemBuf holding the records (element size kept; count = whole
// records); null when memory is short.
MemBuf *membuf_of_records(const EngineArg &a);
// A new MemBuf with the text and its NUL (count = bytes without the NUL).
MemBuf *membuf_of_text(const std::string &text);
// The MemBuf's elements as bytes (count x element size), the MemBuf freed;
// empty for none.
sklink::Bytes bytes_of_membuf(MemBuf *mb);
// The MemBuf's text up to its first NUL, the MemBuf freed.
std::string text_of_membuf(MemBuf *mb);

// A peer's byte list as whole records of element_size bytes; none when its
// length is not a whole number of them.
std::optional<EngineArg> records_from_link(const sklink::Value &v, int32_t element_size);
// The first n arguments of a call declared with these type codes, by value;
// false (why says which) when a byte list does not hold whole records.
bool engine_args_from_link(const char *codes, const sklink::Args &args, size_t n,
                           int32_t element_size, std::vector<EngineArg> *out, std::string *why);
