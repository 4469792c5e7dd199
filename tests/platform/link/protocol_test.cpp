/*
 * Exercises method declarations in memory, with no socket or server involved. Selectors paired
 * with argument codes go into a protocol, a lookup returns a method or null, and the argument
 * check takes that method with a list of values and gives a verdict plus a reason. Declarations
 * that contradict themselves must throw while the protocol is being built, so code that holds a
 * protocol can rely on a well-formed table. Copies, assignments and moves are then tested for
 * independence from the protocol they came from.
 */
#include "platform/link/protocol.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

using namespace sklink;

namespace {
// The argument check needs something of object type to pass for code 'o'; how the object would
// answer a call plays no part here.
struct Dummy : Receiver {
    const Method *find_method(std::string_view) const override { return nullptr; }
    Value receive(Invocation &) override { return {}; }
};
}  // namespace

TEST(LinkProtocol, ArgumentsAreCheckedAgainstTheDeclaration) {
    // One code stands for each colon, in order: the nine colons of every:b:I:q:d:s:y:a:m: meet the
    // nine codes bIqdsyam*. The cases below pass both an object and nil for the last code.
    const Protocol p("P", {
                              {"start_scan:type:proxy:", "iio", Kind::oneway},
                              {"every:b:I:q:d:s:y:a:m:", "bIqdsyam*"},
                              {"validate:", "I"},
                              {"be_state", ""},
                          });
    const std::shared_ptr<Object> obj = std::make_shared<Dummy>();
    struct Case {
        const char *selector;
        Args args;
        bool ok;
        const char *why;
    };
    const Case cases[] = {
        {"start_scan:type:proxy:", {int32_t(3), int32_t(1), obj}, true, ""},
        {"start_scan:type:proxy:", {int32_t(3), int32_t(1), Value()}, true, ""},  // objects may be nil
        {"start_scan:type:proxy:", {int32_t(3), int32_t(1)}, false, "takes 3 arguments, got 2"},
        {"start_scan:type:proxy:", {int64_t(3), int32_t(1), obj}, false, "argument 1 must be 'i', got int64"},
        {"start_scan:type:proxy:", {int32_t(3), int32_t(1), "text"}, false, "argument 3 must be 'o', got string"},
        {"every:b:I:q:d:s:y:a:m:",
         {true, uint32_t(1), int64_t(2), 3.0, "s", Bytes{1}, Array{}, Dict{}, obj},
         true,
         ""},
        {"every:b:I:q:d:s:y:a:m:",
         {Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value(), Value()},
         false,
         "argument 1 must be 'b', got nil"},  // scalars are never nil
        {"every:b:I:q:d:s:y:a:m:",
         {true, uint32_t(1), int64_t(2), 3.0, Value(), Value(), Value(), Value(), Value()},
         true,
         ""},
        {"validate:", {int32_t(42)}, false, "must be 'I', got int32"},  // no silent sign change
        {"be_state", {}, true, ""},
        {"be_state", {int32_t(1)}, false, "takes 0 arguments"},
    };
    for (const Case &c : cases) {
        const Method *m = p.find(c.selector);
        ASSERT_NE(m, nullptr) << c.selector;
        std::string why;
        // The check takes the method that the lookup returned, so the lookup has to succeed first;
        // the ASSERT above stops the test before a null is dereferenced.
        EXPECT_EQ(Protocol::check_args(*m, c.args, &why), c.ok) << c.selector << " " << why;
        EXPECT_NE(why.find(c.why), std::string::npos) << why;
    }
    // The colon is part of the name: be_state is declared without one, so be_state: is a different
    // selector and is not found.
    EXPECT_EQ(p.find("be_state:"), nullptr);
    EXPECT_EQ(p.find("rm_rf:"), nullptr);
}

TEST(LinkProtocol, MalformedDeclarationsAreProgrammingErrors) {
    const std::vector<std::vector<Method>> bad = {
        {{"start_scan:type:", "i"}},     // fewer codes than colons
        {{"quit", "i"}},                 // more codes than colons
        {{"validate:", "x"}},            // unknown code
        {{"", ""}},                      // no selector
        {{"a:", "i"}, {"a:", "q"}},      // declared twice
    };
    for (const auto &methods : bad) EXPECT_THROW(Protocol("P", methods), std::invalid_argument);

    Servant s(Protocol("P", {{"a:", "i"}, {"b", ""}}));
    // A handler may be attached only to a declared selector. With a: and b declared, c throws at
    // once instead of leaving a handler that no call could reach.
    EXPECT_THROW(s.on("c", [](Invocation &) { return Value(); }), std::invalid_argument);
}

// A copy looks selectors up in its own methods, also after the original is
// gone (its index once pointed into the original's strings).
TEST(LinkProtocol, CopiesFindTheirMethodsOnTheirOwn) {
    // Held by pointer so that its life can be ended before the copies are used. The long selector
    // keeps its characters on the heap, the short one usually inside the string object, so both
    // kinds of storage are covered.
    auto original = std::make_unique<Protocol>(
        "P", std::initializer_list<Method>{{"a_long_selector_name_beyond_small_strings:", "i"},
                                           {"short", ""}});
    Protocol copy(*original);
    // Starts with a method of its own, so the loop can show that assignment replaces the old table
    // and its index instead of adding to them.
    Protocol assigned("Q", {{"other", ""}});
    assigned = *original;
    original.reset();
    for (const Protocol *p : {&copy, &assigned}) {
        ASSERT_NE(p->find("a_long_selector_name_beyond_small_strings:"), nullptr);
        EXPECT_EQ(p->find("a_long_selector_name_beyond_small_strings:")->args, "i");
        EXPECT_NE(p->find("short"), nullptr);
        EXPECT_EQ(p->find("other"), nullptr);
    }
    // Moving may relocate the characters of a short string, so an index that still viewed the old
    // place would miss this selector.
    Protocol moved(std::move(copy));
    EXPECT_NE(moved.find("short"), nullptr);
}
