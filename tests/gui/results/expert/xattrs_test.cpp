// The extended attributes of the backend's answer: the dictionary it sends,
// the list form, and entries of other shapes left out.
#include "gui/results/expert/expert_engine.h"
#include "platform/link/value.h"

#include <gtest/gtest.h>

namespace {

using sklink::Value;

Value bytes(const char *s) {
    return Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(s), strlen(s)));
}

TEST(Xattrs, TheBackendsDictionaryAndTheListFormRead) {
    const auto a = expert_xattrs_from_value(
        Value(sklink::Dict{{"com.a", bytes("xyz")}, {"com.b", Value(int32_t(3))}}));
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].name, "com.a");
    EXPECT_EQ(a[0].data, "xyz");
    const auto b = expert_xattrs_from_value(Value(sklink::Array{
        Value(sklink::Dict{{"name", Value(std::string("n1"))}, {"data", bytes("d1")}}),
        Value(sklink::Dict{{"name", Value(int32_t(1))}, {"data", bytes("d2")}}),
        Value(sklink::Dict{{"name", Value(std::string("n3"))}}),
        Value(std::string("loose")),
    }));
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].name, "n1");
    EXPECT_TRUE(expert_xattrs_from_value(Value()).empty());
    EXPECT_TRUE(expert_xattrs_from_value(bytes("not a list")).empty());
}

}  // namespace
