#include "engine/foundation/membuf/membuf_bridge.h"

#include "engine/foundation/membuf/membuf_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<uint8_t> bytes(size_t n) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; i++) v[i] = uint8_t(i * 7 + 1);
    return v;
}

}  // namespace

TEST(MemBufBridge, BytesInCountRecords) {
    const std::vector<uint8_t> data = bytes(24);
    const struct {
        int32_t element_size;
        int32_t count;
    } cases[] = {{8, 3}, {0, 24}, {1, 24}, {5, 4}};
    for (const auto &c : cases) {
        MemBuf *mb = membuf_from_bytes(data, c.element_size);
        ASSERT_NE(mb, nullptr);
        EXPECT_EQ(mb->element_size, c.element_size);
        EXPECT_EQ(mb->count, c.count) << "element size " << c.element_size;
        EXPECT_EQ(memcmp(mb->data, data.data(), 24), 0);
        membuf_free(mb);
    }
    // A limit that cannot take the bytes is a failure, not a shorter copy.
    MemBuf *limited = membuf_new();
    limited->limit = 10;
    EXPECT_EQ(membuf_set_bytes(limited, data, 8), -1);
    EXPECT_EQ(limited->count, 0);
    membuf_free(limited);
    EXPECT_EQ(membuf_set_bytes(nullptr, data, 8), 0);
}

TEST(MemBufBridge, BytesAndStringsOutKeepOrReleaseTheBuffer) {
    const std::vector<uint8_t> data = bytes(48);
    MemBuf *mb = membuf_alloc_from_bytes(data, 16);
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(bytes_from_membuf(mb), data);
    EXPECT_EQ(bytes_from_membuf_destroy(&mb), data);
    EXPECT_EQ(mb, nullptr);
    EXPECT_TRUE(bytes_from_membuf(nullptr).empty());
    EXPECT_TRUE(bytes_from_membuf_free(membuf_new()).empty());

    MemBuf *text = membuf_from_string("caf\xC3\xA9");
    EXPECT_EQ(text->count, 6);  // the NUL is counted
    EXPECT_EQ(string_from_membuf(text), "caf\xC3\xA9");
    EXPECT_EQ(string_from_membuf_free(text), "caf\xC3\xA9");
    // An open NUL (just past the count) and no NUL at all read the same.
    MemBuf *open = membuf_new();
    membuf_strcat(open, "open");
    EXPECT_EQ(string_from_membuf(open), "open");
    membuf_append(open, "!!!!", 4);
    open->count = 6;
    EXPECT_EQ(string_from_membuf_destroy(&open), "open!!");
    EXPECT_EQ(string_from_membuf(nullptr), "");
}

TEST(MemBufBridge, ListsBecomeOwnedPointerLists) {
    MemBuf *mb = membuf_from_list({"alpha", "", "/tmp/x y"});
    ASSERT_EQ(mb->count, 3);
    EXPECT_EQ(mb->element_size, 8);
    EXPECT_EQ(mb->release, membuf_free_ptrs);
    char **items = reinterpret_cast<char **>(mb->data);
    EXPECT_STREQ(items[0], "alpha");
    EXPECT_STREQ(items[1], "");
    EXPECT_STREQ(items[2], "/tmp/x y");
    membuf_free(mb);
    MemBuf *none = membuf_from_list_paths({});
    EXPECT_EQ(none->count, 0);
    EXPECT_EQ(none->release, membuf_free_ptrs);
    membuf_free(none);
}

TEST(MemBufBridge, FourCharacterCodes) {
    const struct {
        uint32_t code;
        const char *text;
    } cases[] = {
        {0x68667320, "hfs "},  {1, "0x00000001"},          {0x41424344, "ABCD"},
        {0x4142437F, "0x4142437f"}, {0xC1424344, "ABCD"},  // each byte cut to 7 bits
        {0x41421F44, "0x41421f44"},
    };
    for (const auto &c : cases) EXPECT_EQ(string_from_fourcc(c.code), c.text) << c.code;
}

TEST(MemBufBridge, StringBlocks) {
    const std::string block("alpha\0beta\0gamma\0", 17);
    EXPECT_EQ(list_from_strings(block.data(), block.size()),
              (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_EQ(map_from_strings(block.data(), block.size()), (StringMap{{"alpha", "beta"}}));

    // Not ending in NUL, or empty: nothing at all.
    EXPECT_TRUE(list_from_strings(block.data(), block.size() - 1).empty());
    EXPECT_TRUE(map_from_strings(block.data(), 0).empty());

    // Invalid UTF-8 (a lone continuation byte, an overlong NUL) reads as "".
    const std::string bad("ok\0\x80x\0\xC0\x80\0", 9);
    EXPECT_EQ(list_from_strings(bad.data(), bad.size()),
              (std::vector<std::string>{"ok", "", ""}));

    const std::string rows("n1\0s1\0n2\0s2\0n3\0", 15);
    std::vector<StringMap> maps = list_of_maps_from_strings(rows.data(), rows.size(), {"name", "size"});
    ASSERT_EQ(maps.size(), 3u);
    EXPECT_EQ(maps[0], (StringMap{{"name", "n1"}, {"size", "s1"}}));
    EXPECT_EQ(maps[1], (StringMap{{"name", "n2"}, {"size", "s2"}}));
    EXPECT_EQ(maps[2], (StringMap{{"name", "n3"}}));
    EXPECT_TRUE(list_of_maps_from_strings(rows.data(), rows.size(), {}).empty());
}
