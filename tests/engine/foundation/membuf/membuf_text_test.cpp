/*
 * Drives MemBuf's text side: appending, joining, formatting, searching, splitting, tokenizing, and
 * string tables that switch between pointers and offsets. Small helpers build a starting buffer
 * and turn the result into standard containers, so a check compares whole contents and not just a
 * return value. Many tests loop over a table of cases and give each row a fresh buffer, which they
 * release with membuf_free. Others carry one buffer through several steps, so there the order of
 * statements is part of the test. Whether the closing NUL is included in count or lies just behind
 * it is checked throughout, because later appends depend on it.
 */
#include "engine/foundation/membuf/membuf_text.h"

#include "engine/foundation/membuf/membuf.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Copies by count instead of stopping at a NUL, so a counted NUL makes the result one longer: "ab"
// held counted compares as three bytes. Null data is mapped to "" because std::string must not be
// given a null pointer.
std::string text(const MemBuf *mb) {
    return std::string(mb->data ? mb->data : "", size_t(mb->count));
}

// Expects the table in pointer form; a table still holding offsets would be dereferenced as
// addresses. Each item is read up to its first NUL, so bytes behind an embedded NUL don't show in
// the result.
Strings list(const MemBuf *mb) {
    EXPECT_EQ(mb->element_size, 8);
    Strings out;
    char *const *items = reinterpret_cast<char *const *>(mb->data);
    for (int32_t i = 0; i < mb->count; i++) out.emplace_back(items[i]);
    return out;
}

// A buffer holding s, with its NUL counted or open.
MemBuf *holding(const std::string &s, bool counted) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (counted)
        membuf_strcat_counted(mb, s.c_str());
    else
        membuf_strcat(mb, s.c_str());
    return mb;
}

using Tokens = std::vector<std::pair<char, std::string>>;

// Like list, this needs pointer form, so offset tables have to go through membuf_tokens_to_ptrs
// first. Kind 0 marks a plain word and is shown as 'w' to keep the expected tables readable.
Tokens tokens(const MemBuf *mb) {
    EXPECT_EQ(mb->element_size, 16);
    Tokens out;
    const MembufToken *t = reinterpret_cast<const MembufToken *>(mb->data);
    for (int32_t i = 0; i < mb->count; i++) {
        char kind = char(t[i].kind ? t[i].kind : 'w');
        // Only words and quoted strings have their text read. For a separator such as '=' an empty
        // string stands in, so these tests say nothing about its text field.
        bool has_text = t[i].kind == 0 || t[i].kind == '"' || t[i].kind == '\'';
        out.emplace_back(kind, has_text ? std::string(t[i].text) : std::string());
    }
    return out;
}

}  // namespace

TEST(MemBufText, CountedAndOpenNul) {
    MemBuf *open = membuf_alloc(0, 0);
    EXPECT_STREQ(membuf_strcat(open, "ab"), "ab");
    // The result points at the piece just added, not at the start of the buffer: "cd", although
    // the buffer now holds "abcd".
    EXPECT_STREQ(membuf_strcat(open, "cd"), "cd");
    EXPECT_EQ(open->count, 4);
    EXPECT_EQ(open->data[4], 0);
    EXPECT_EQ(text(open), "abcd");

    MemBuf *counted = membuf_alloc(0, 0);
    membuf_strcat_counted(counted, "ab");
    membuf_strcat_counted(counted, "cd");
    // The second append overwrites the first one's counted NUL, so the count goes 3, then 5, and
    // no NUL is left between "ab" and "cd".
    EXPECT_EQ(text(counted), std::string("abcd\0", 5));

    membuf_append_str(counted, "ef");  // appends behind the NUL
    EXPECT_EQ(text(counted), std::string("abcd\0ef\0", 8));
    const char range[] = "xyz\0tail";
    // The range spans eight bytes, but copying ends at the NUL inside it. Three letters and one
    // counted NUL bring the count from 8 to 12.
    EXPECT_STREQ(membuf_append_range(counted, range, range + 8), "xyz");
    EXPECT_EQ(counted->count, 12);
    EXPECT_EQ(membuf_append_range(counted, range + 2, range), nullptr);

    // Appending a buffer's own text to itself survives the reallocation.
    MemBuf *self = holding(std::string(127, 'q'), false);
    // Source and destination are the same storage. Growing may move the block, so the source has
    // to be found again afterwards; 127 bytes doubled give 254.
    EXPECT_NE(membuf_strcat(self, self->data), nullptr);
    EXPECT_EQ(text(self), std::string(254, 'q'));

    EXPECT_EQ(membuf_strcat(open, nullptr), nullptr);
    EXPECT_EQ(membuf_append_str(open, nullptr), nullptr);
    // Text calls work on byte-sized elements only, so an element size of 4 makes both of them
    // return null.
    open->element_size = 4;
    EXPECT_EQ(membuf_strcat(open, "x"), nullptr);
    EXPECT_EQ(membuf_printf(open, "x"), nullptr);
    for (MemBuf *mb : {open, counted, self}) membuf_free(mb);
}

TEST(MemBufText, PathsAndComponents) {
    struct Case {
        std::string start;
        bool counted;
        const char *component;
        std::string joined;
    };
    const Case cases[] = {
        {"a/", false, "b", "a/b\0"},   {"a", false, "b", "a/b\0"}, {"", false, "b", "b\0"},
        {"/", false, "b", "/b\0"},     {"a/", true, "b", "a/b\0"}, {"/", true, "b", "/b\0"},
        {"a//", false, "b", "a//b\0"},  // one trailing "/" goes, not more
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start + " + " + c.component);
        MemBuf *mb = holding(c.start, c.counted);
        // Unlike membuf_strcat, this returns the start of the whole path, not of the added
        // component.
        EXPECT_EQ(membuf_path_append(mb, c.component), mb->data);
        // The "\0" written in the table is lost when joined is built from a C string. Taking
        // size() + 1 bytes from c_str() puts it back, so "a/b" is compared as four bytes with a
        // counted NUL.
        EXPECT_EQ(text(mb), std::string(c.joined.c_str(), c.joined.size() + 1));
        membuf_free(mb);
    }

    MemBuf *mb = membuf_alloc(0, 0);
    membuf_append_component(mb, "red", ", ");
    membuf_append_component(mb, "green", ", ");
    membuf_append_component(mb, "blue", nullptr);
    // A separator goes in front of the new piece and only when text is already there: none before
    // "red", ", " before "green". A null separator joins directly, giving 14 letters and signs
    // plus the NUL.
    EXPECT_EQ(text(mb), std::string("red, greenblue\0", 15));
    membuf_append_component(mb, nullptr, ", ");
    EXPECT_EQ(text(mb), std::string("red, greenblue\0", 15));
    EXPECT_EQ(membuf_path_append(mb, nullptr), nullptr);
    membuf_free(mb);
}

TEST(MemBufText, NumberedNamesAndFixedStrings) {
    struct Case {
        const char *name;
        int n;
        const char *result;
    };
    // The number goes before the last dot of the last path component, so the dot in "a.d/b" is
    // ignored and "x.tar.gz" is split before "gz". A number of 0 leaves the name unchanged.
    const Case cases[] = {
        {"log.txt", 2, "log-2.txt"},     {"a/b.txt", 3, "a/b-3.txt"}, {"a.d/b", 2, "a.d/b-2"},
        {"x.tar.gz", 10, "x.tar-10.gz"}, {"plain", 0, "plain"},
    };
    for (const Case &c : cases) {
        MemBuf *mb = membuf_new_numbered_name(c.name, c.n);
        EXPECT_EQ(text(mb), c.result);
        EXPECT_EQ(mb->data[mb->count], 0);
        membuf_free(mb);
    }

    MemBuf *names = membuf_alloc(0, 0);
    EXPECT_EQ(membuf_add_fixed_string(names, "abc"), nullptr);  // needs a record size
    names->element_size = 8;
    // The limit counts records, not bytes: two 8-byte records fit and the third add returns null.
    names->limit = 2;
    ASSERT_NE(membuf_add_fixed_string(names, "toolongname"), nullptr);
    ASSERT_NE(membuf_add_fixed_string(names, nullptr), nullptr);
    EXPECT_EQ(membuf_add_fixed_string(names, "x"), nullptr);
    // A long name is cut to seven characters so that its record keeps a NUL, and a null name still
    // takes up a record of eight zero bytes.
    EXPECT_EQ(std::string(names->data, 16), std::string("toolong\0\0\0\0\0\0\0\0\0", 16));
    membuf_free(names);
}

TEST(MemBufText, PrintfWordAndSeparators) {
    struct Case {
        std::string start;
        bool counted;
        std::string result;
    };
    // A space is put in only when the text is non-empty and doesn't already end in white space. In
    // the counted rows the old NUL is dropped first, so the check sees the character before it,
    // and the result ends in an open NUL.
    const Case cases[] = {
        {"a ", false, "a x"},   {"a", false, "a x"},   {"", false, "x"},
        {"a\n", false, "a\nx"}, {"a\t", true, "a\tx"}, {"a", true, "a x"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.start);
        MemBuf *mb = holding(c.start, c.counted);
        EXPECT_STREQ(membuf_printf_word(mb, "%s", "x"), "x");
        EXPECT_EQ(text(mb), c.result);
        EXPECT_EQ(mb->data[mb->count], 0);
        membuf_free(mb);
    }

    MemBuf *mb = membuf_alloc(0, 0);
    membuf_printf_sep(mb, ", ", "%d", 1);
    membuf_printf_sep(mb, ", ", "%d", 2);
    membuf_printf(mb, "/%s", "end");
    EXPECT_EQ(text(mb), "1, 2/end");
    // membuf_sprintf replaces the contents where membuf_printf adds to them. 2.25 is exact in
    // binary and so a tie, which rounds to the even digit: 2.2, zero-padded to five characters.
    EXPECT_STREQ(membuf_sprintf(mb, "%05.1f", 2.25), "002.2");
    EXPECT_EQ(text(mb), "002.2");
    membuf_free(mb);
}

TEST(MemBufText, LongFormatsArriveWhole) {
    const std::string big(5000, 'z');
    MemBuf *mb = holding("head", true);
    char *t = membuf_printf(mb, "[%s]%d", big.c_str(), 7);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(text(mb), "head[" + big + "]7");
    // The returned pointer must refer to the storage after growth. It lies at 4, not 5, because
    // the counted NUL behind "head" was overwritten.
    EXPECT_EQ(t, mb->data + 4);
    EXPECT_EQ(mb->data[mb->count], 0);
    MemBuf *made = membuf_new_printf("%s%s", big.c_str(), big.c_str());
    EXPECT_EQ(text(made), big + big);
    // In the constructor names, "new" gives a pooled buffer and "alloc" an unpooled one;
    // membuf_free takes both.
    EXPECT_TRUE(made->flags & MEMBUF_POOLED);
    MemBuf *unpooled = membuf_alloc_printf("%d-%s", 3, "x");
    EXPECT_EQ(text(unpooled), "3-x");
    EXPECT_FALSE(unpooled->flags & MEMBUF_POOLED);
    for (MemBuf *m : {mb, made, unpooled}) membuf_free(m);
}

TEST(MemBufText, InsertPrintf) {
    MemBuf *mb = holding("held", false);
    // The returned text runs on into the shifted tail: "42" goes in at index 2 and is followed by
    // the old "ld".
    EXPECT_STREQ(membuf_insert_printf(mb, 2, "%d", 42), "42ld");
    EXPECT_EQ(text(mb), "he42ld");
    EXPECT_EQ(mb->data[mb->count], 0);
    // An index equal to count is valid and appends; one past it is refused further down and leaves
    // the count at 307, which is 300 + 7.
    membuf_insert_printf(mb, 6, "!");
    membuf_insert_printf(mb, 0, "%s", std::string(300, '>').c_str());
    EXPECT_EQ(text(mb), std::string(300, '>') + "he42ld!");
    EXPECT_EQ(mb->data[mb->count], 0);
    EXPECT_EQ(membuf_insert_printf(mb, mb->count + 1, "x"), nullptr);
    EXPECT_EQ(mb->count, 307);
    membuf_free(mb);
}

TEST(MemBufText, FindAndReplace) {
    struct Case {
        const char *start, *old_text, *new_text, *result;
        int32_t replaced;
    };
    // Replaced text is not searched again, otherwise "a" to "aa" would never end. An empty search
    // text matches nothing and returns 0.
    const Case cases[] = {
        {"aba", "a", "aa", "aabaa", 2},
        {"abab", "ab", "", "", 2},
        {"xyz", "", "q", "xyz", 0},
        {"aaa", "a", "b", "bbb", 3},
        {"one two one", "one", "three", "three two three", 2},
        {"tail-cut", "-cut", "", "tail", 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.start) + ": " + c.old_text + " -> " + c.new_text);
        MemBuf *mb = holding(c.start, false);
        // A starting position of 2 shows that replacing covers the whole buffer regardless: "aba"
        // still gets both of its matches replaced. Afterwards the position is back at 0.
        mb->position = 2;
        EXPECT_EQ(membuf_replace_all(mb, c.old_text, c.new_text), c.replaced);
        EXPECT_EQ(text(mb), c.result);
        EXPECT_EQ(mb->position, 0);
        MemBuf *src = holding(c.start, false);
        MemBuf *copy = membuf_new_replace_all(src, c.old_text, c.new_text);
        EXPECT_EQ(text(copy), c.result);
        EXPECT_EQ(text(src), c.start);
        for (MemBuf *m : {mb, src, copy}) membuf_free(m);
    }

    MemBuf *mb = holding("a-b-a", true);
    EXPECT_EQ(membuf_find_str(mb, "a"), 0);
    // The strz form also matches the closing NUL, so the "a" at 0, followed by "-", doesn't count
    // and the one at 4 does.
    EXPECT_EQ(membuf_find_strz(mb, "a"), 4);
    mb->position = 1;
    // Searching begins at position, but the result is an offset from the start of the buffer. The
    // find calls leave position alone.
    EXPECT_EQ(membuf_find_str(mb, "a"), 4);
    EXPECT_EQ(membuf_find_bytes(mb, "-", 1), 1);
    EXPECT_EQ(mb->position, 1);
    EXPECT_EQ(membuf_replace_next(mb, "-", "+++"), 1);
    // The position ends up behind the inserted text, 1 + 3 = 4, so a repeated call wouldn't look
    // inside its own replacement.
    EXPECT_EQ(mb->position, 4);
    EXPECT_EQ(text(mb), std::string("a+++b-a\0", 8));
    mb->position = -1;
    EXPECT_EQ(membuf_find_str(mb, "a"), -1);
    // Position 7 is still inside the eight counted bytes, but only the NUL is left there to
    // search.
    mb->position = 7;
    EXPECT_EQ(membuf_find_str(mb, "a"), -1);
    membuf_free(mb);
}

TEST(MemBufStrings, SplitKeepsOrDropsEmptyFields) {
    struct Case {
        const char *text;
        int32_t length;
        bool words;
        Strings out;
    };
    // A length of 0 means the text runs to its NUL. With a length given, an embedded NUL starts no
    // new field in the plain split ("a,b\0c" gives two), whereas the words form separates there
    // ("a\0b" gives two). Empty text gives no fields, yet a lone "," gives two empty ones.
    const Case cases[] = {
        {"a,,b", 0, false, {"a", "", "b"}},
        {",", 0, false, {"", ""}},
        {"", 0, false, {}},
        {"a,b\0c", 5, false, {"a", "b"}},
        {"a;b,c", 3, false, {"a;b"}},
        {",a,,b,", 0, true, {"a", "b"}},
        {",,,", 0, true, {}},
        {"a\0b", 3, true, {"a", "b"}},
        {"one two", 0, true, {"one two"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.words ? " words" : " fields"));
        MemBuf *mb = membuf_alloc(0, 0);
        // Old bytes are put in first to show that a split replaces the contents instead of adding
        // to them.
        membuf_append(mb, "old", 3);
        int32_t n = c.words ? membuf_split_words(mb, ",", c.text, c.length)
                            : membuf_split(mb, ",", c.text, c.length);
        EXPECT_EQ(n, int32_t(c.out.size()));
        EXPECT_EQ(list(mb), c.out);
        membuf_free(mb);
    }
    MemBuf *mb = membuf_new_split(":", "x:y", 0);
    EXPECT_EQ(list(mb), (Strings{"x", "y"}));
    membuf_free(mb);
    mb = membuf_alloc_split(":", nullptr, 0);
    EXPECT_EQ(mb->count, 0);
    membuf_free(mb);
}

TEST(MemBufStrings, FieldsAndRanges) {
    MemBuf *mb = membuf_alloc(0, 0);
    EXPECT_EQ(membuf_split_fields(mb, ":", "ab:c"), 2);
    EXPECT_EQ(membuf_split_fields(mb, ":", "x::"), 3);  // appends
    EXPECT_EQ(membuf_split_fields(mb, ":", ""), 0);
    EXPECT_EQ(membuf_split_fields(mb, nullptr, "ab"), 0);
    ASSERT_EQ(mb->count, 5);
    const MembufField *f = reinterpret_cast<const MembufField *>(mb->data);
    // Starts are relative to the text of their own call, so they begin at 0 again in the third
    // row. "x::" ends with an empty field at 3, which is the length of that text.
    const uint32_t want[5][2] = {{0, 2}, {3, 1}, {0, 1}, {2, 0}, {3, 0}};
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(f[i].start, want[i][0]);
        EXPECT_EQ(f[i].length, want[i][1]);
    }

    struct Case {
        int end_mark;
        std::string out;
    };
    // The negative number that ends the argument list also selects the trimming: -1 none, -2
    // trailing, -3 leading, -4 both ends.
    const Case cases[] = {{-4, "ab"}, {-1, " ab "}, {-2, " ab"}, {-3, "ab "}};
    for (const Case &c : cases) {
        EXPECT_EQ(membuf_strings_from_ranges(mb, " ab ", 0, 4, c.end_mark), 1);
        EXPECT_EQ(list(mb), Strings{c.out});
    }
    // Arguments come in pairs of start and length. The pair 3, 2 takes "\t=" and trims it to "=".
    // The pair 6, 10 reaches past the 12-character text, is cut at its end and trimmed to "value".
    EXPECT_EQ(membuf_strings_from_ranges(mb, "key\t= value ", 0, 3, 3, 2, 6, 10, -4), 3);
    EXPECT_EQ(list(mb), (Strings{"key", "=", "value"}));
    // The second pair has a start but a negative number where its length belongs. The whole call
    // is then dropped, including the valid first pair.
    EXPECT_EQ(membuf_strings_from_ranges(mb, "abc", 0, 1, 1, -1, -1), 0);
    EXPECT_EQ(list(mb), (Strings{"key", "=", "value"}));  // untouched
    membuf_free(mb);
}

TEST(MemBufStrings, IndexStringsAndOffsets) {
    MemBuf *mb = membuf_alloc(0, 0);
    membuf_append(mb, "ab\0c\0tail", 9);
    ASSERT_EQ(membuf_strings_to_offsets(mb), 0);
    ASSERT_EQ(mb->count, 2);
    const uint64_t *table = reinterpret_cast<const uint64_t *>(mb->data);
    // The table is placed in front of the text: two 8-byte entries put "ab" at 16 and "c" at 16 +
    // 3 = 19. "tail" has no NUL and gets no entry.
    EXPECT_EQ(table[0], 16u);
    EXPECT_EQ(table[1], 19u);
    ASSERT_EQ(membuf_offsets_to_ptrs(mb), 0);
    EXPECT_EQ(list(mb), (Strings{"ab", "c"}));

    // The offset form survives a move to another allocation.
    ASSERT_EQ(membuf_ptrs_to_offsets(mb), 0);
    MemBuf *copy = membuf_alloc(0, 0);
    // These bytes take in the 16-byte table and both strings. The append counts bytes, so element
    // size and count are then set by hand to make it a table of two again.
    membuf_append(copy, mb->data, 22);
    copy->element_size = 8;
    copy->count = 2;
    ASSERT_EQ(membuf_offsets_to_ptrs(copy), 0);
    EXPECT_EQ(list(copy), (Strings{"ab", "c"}));

    // A table that points elsewhere is refused from the first foreign entry on.
    char foreign[] = "x";
    reinterpret_cast<char **>(copy->data)[1] = foreign;
    EXPECT_EQ(membuf_ptrs_to_offsets(copy), -12);
    // Conversion goes entry by entry and isn't undone on failure: entry 0 is already an offset
    // while entry 1 is still the foreign pointer.
    EXPECT_EQ(reinterpret_cast<uint64_t *>(copy->data)[0], 16u);
    reinterpret_cast<uint64_t *>(mb->data)[1] = 8;  // inside the table itself
    EXPECT_EQ(membuf_offsets_to_ptrs(mb), -12);
    copy->element_size = 4;
    EXPECT_EQ(membuf_ptrs_to_offsets(copy), -12);

    MemBuf *none = membuf_alloc(0, 0);
    membuf_append(none, "no nul", 6);
    // Text without any NUL is not an error; it becomes an empty table with the element size
    // already switched to 8.
    EXPECT_EQ(membuf_strings_to_ptrs(none), 0);
    EXPECT_EQ(none->count, 0);
    EXPECT_EQ(none->element_size, 8);
    none->element_size = 4;
    EXPECT_EQ(membuf_index_strings(none, 1), -1);
    for (MemBuf *m : {mb, copy, none}) membuf_free(m);
}

TEST(MemBufStrings, OwnedStringLists) {
    MemBuf *mb = membuf_new();
    // The buffer stores only pointers to the duplicated strings; this callback is what frees them
    // along with the buffer.
    mb->release = membuf_free_ptrs;
    EXPECT_STREQ(membuf_add_strdup(mb, "first"), "first");
    EXPECT_STREQ(membuf_add_asprintf(mb, "%s-%d", "second", 2), "second-2");
    EXPECT_EQ(membuf_add_strdup(mb, nullptr), nullptr);
    EXPECT_EQ(list(mb), (Strings{"first", "second-2"}));
    // Freeing the strings also clears their entries but keeps the count. The second pass, run by
    // membuf_free, therefore meets nulls and not pointers that were already freed.
    membuf_free_ptrs(mb);
    EXPECT_EQ(mb->count, 2);
    EXPECT_EQ(reinterpret_cast<char **>(mb->data)[0], nullptr);
    membuf_add_strdup(mb, "third");
    membuf_free(mb);  // the release callback frees "third"
}

TEST(MemBufStrings, RegexSplit) {
    regex_t re;
    ASSERT_EQ(regcomp(&re, "([a-z]+)=([0-9]+)|(#)", REG_EXTENDED), 0);
    MemBuf *mb = membuf_alloc(0, 0);
    EXPECT_EQ(membuf_regex_split(mb, &re, "set key=42;"), 3);
    // The list holds the whole match first, then the groups. A failed match returns -1 and also
    // empties the list from the previous call.
    EXPECT_EQ(list(mb), (Strings{"key=42", "key", "42"}));
    EXPECT_EQ(membuf_regex_split(mb, &re, "none"), -1);
    EXPECT_EQ(mb->count, 0);
    // Sub-matches stop at the first unset one.
    EXPECT_EQ(membuf_regex_split(mb, &re, "# x"), 1);
    // The "#" group did match, but the two groups before it are unset, so only the whole match is
    // listed.
    EXPECT_EQ(list(mb), (Strings{"#"}));
    regfree(&re);
    membuf_free(mb);
}

TEST(MemBufStrings, SplitPath) {
    struct Case {
        const char *path;
        int ext;
        bool found;
        const char *dir, *base, *extension;
    };
    // An extension is looked for only behind the last slash, so "dir.d/file" has none. Without any
    // slash the whole path stays in the directory part and nothing is split off. The result is
    // null whenever the requested split was not found, though the buffer is filled all the same.
    const Case cases[] = {
        {"dir/sub/file.txt", 1, true, "dir/sub", "file", "txt"},
        {"dir/sub/file.txt", 0, true, "dir/sub", "file.txt", nullptr},
        {"dir.d/file", 1, false, "dir.d", "file", nullptr},
        {"file.txt", 1, false, "file.txt", nullptr, nullptr},
        {"/top", 0, true, "", "top", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        MemBuf *mb = membuf_alloc(0, 0);
        void *r = membuf_split_path(mb, c.path, c.ext);
        EXPECT_EQ(r != nullptr, c.found);
        // Twelve bytes of offsets, the path and its NUL. Splitting needs no extra room because the
        // slash and dot give their places to NULs: "dir", "file" and "txt" parts of a 16-character
        // path still fit in 17 bytes.
        ASSERT_EQ(mb->count, int32_t(strlen(c.path)) + 13);
        MembufSplitPath head;
        memcpy(&head, mb->data, sizeof head);
        EXPECT_EQ(head.directory, 12u);
        EXPECT_STREQ(mb->data + head.directory, c.dir);
        if (c.base)
            EXPECT_STREQ(mb->data + head.base, c.base);
        else
            EXPECT_EQ(head.base, 0u);
        if (c.extension)
            EXPECT_STREQ(mb->data + head.extension, c.extension);
        else
            EXPECT_EQ(head.extension, 0u);
        membuf_free(mb);
    }
    MemBuf *mb = membuf_new_split_path(nullptr, 1);
    EXPECT_EQ(mb->count, 13);
    membuf_free(mb);
}

TEST(MemBufTokenize, Cases) {
    struct Case {
        const char *text;
        int flags;
        Tokens out;
    };
    // A newline ends a word and a "#" comment even though it is not among the blanks passed in. A
    // backslash before a newline joins the lines, an unclosed quote runs to the end of the text,
    // and an empty pair of quotes still yields a token. A final lone backslash survives only when
    // escapes are kept.
    const Case cases[] = {
        {"key = \"a b\" # note", 0, {{'w', "key"}, {'=', ""}, {'"', "a b"}}},
        {"a=b", 0, {{'w', "a"}, {'=', ""}, {'w', "b"}}},
        {"a\\ b c", 0, {{'w', "a b"}, {'w', "c"}}},
        {"a\\ b", MEMBUF_TOKENIZE_KEEP_ESCAPES, {{'w', "a\\ b"}}},
        {"ab\\\ncd", 0, {{'w', "abcd"}}},
        {"x /* y = z */ w", 0, {{'w', "x"}, {'w', "w"}}},
        {"'say \"hi\"'", 0, {{'\'', "say \"hi\""}}},
        {"\"a#b\" c#d\ne", 0, {{'"', "a#b"}, {'w', "c"}, {'w', "e"}}},
        {"\"open", 0, {{'"', "open"}}},
        {"\"\"", 0, {{'"', ""}}},
        {"\"q\\\"x\"", 0, {{'"', "q\"x"}}},
        {"end\\", MEMBUF_TOKENIZE_KEEP_ESCAPES, {{'w', "end\\"}}},
        {"end\\", 0, {{'w', "end"}}},
        {"", 0, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        MemBuf *mb = membuf_new_tokenize(c.text, "=", " \t", "#", "/*", "*/", c.flags);
        EXPECT_EQ(tokens(mb), c.out);
        membuf_free(mb);
    }
}

TEST(MemBufTokenize, ManyTokensAndOffsetForm) {
    // More than one table chunk of entries: earlier texts move with the table.
    std::string line;
    Tokens want;
    for (int i = 0; i < 100; i++) {
        // Every third word, starting with w0, is followed by a comma: 34 commas and 100 words make
        // 134 tokens of 16 bytes.
        line += "w" + std::to_string(i) + (i % 3 ? " " : ", ");
        want.emplace_back('w', "w" + std::to_string(i));
        if (i % 3 == 0) want.emplace_back(',', "");
    }
    MemBuf *mb = membuf_alloc(0, 0);
    EXPECT_EQ(membuf_tokenize(mb, line.c_str(), ",", " ", nullptr, nullptr, nullptr,
                              MEMBUF_TOKENIZE_OFFSETS),
              int32_t(want.size()));
    const uint64_t first = reinterpret_cast<const MembufToken *>(mb->data)[0].offset;
    // A value below the capacity shows that the entry holds an offset into the buffer and not an
    // address.
    EXPECT_LT(first, uint64_t(mb->capacity));
    ASSERT_EQ(membuf_reserve(mb, 1 << 20), 0);  // the offset form survives a reallocation
    membuf_tokens_to_ptrs(mb);
    EXPECT_EQ(tokens(mb), want);
    membuf_tokens_to_offsets(mb);
    EXPECT_EQ(reinterpret_cast<const MembufToken *>(mb->data)[0].offset, first);
    membuf_free(mb);
}

TEST(MemBufText, Constructors) {
    MemBuf *pooled = membuf_new_str("abc");
    MemBuf *unpooled = membuf_alloc_str("abc");
    for (MemBuf *mb : {pooled, unpooled}) EXPECT_EQ(text(mb), std::string("abc\0", 4));
    EXPECT_TRUE(pooled->flags & MEMBUF_POOLED);
    EXPECT_FALSE(unpooled->flags & MEMBUF_POOLED);
    MemBuf *empty = membuf_alloc_str(nullptr);
    EXPECT_EQ(empty->count, 0);
    MemBuf *name = membuf_alloc_numbered_name("f.bin", 1);
    // Numbered names leave their NUL uncounted, whereas the plain string constructors above count
    // it.
    EXPECT_EQ(text(name), "f-1.bin");
    for (MemBuf *mb : {pooled, unpooled, empty, name}) membuf_free(mb);
}

// Appends that cannot be taken leave the text as it was, counted NUL and
// all; a count limit refuses a text rather than cutting it.
TEST(MemBufText, RefusedAppendsKeepTheText) {
    struct Case {
        const char *name;
        char *(*append)(MemBuf *);
        const char *start;
        bool counted_nul;
    };
    // Each start and addition needs more than the one spare byte the limit leaves. For the path
    // row, "/ab/" counts 5 and the limit is 6, but "/ab/xy" with its NUL needs 7. That row would
    // lose both its slash and its NUL if the refusal came after trimming.
    const Case cases[] = {
        {"strcat_counted", [](MemBuf *m) { return membuf_strcat_counted(m, "xyz"); }, "abc", true},
        {"strcat", [](MemBuf *m) { return membuf_strcat(m, "xyzw"); }, "abc", true},
        {"component", [](MemBuf *m) { return membuf_append_component(m, "x", ", "); }, "abcd", true},
        {"path", [](MemBuf *m) { return membuf_path_append(m, "xy"); }, "/ab/", true},
        {"str", [](MemBuf *m) { return membuf_append_str(m, "xyz"); }, "abcd", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        MemBuf *m = membuf_new();
        membuf_append(m, c.start, int32_t(strlen(c.start) + (c.counted_nul ? 1 : 0)));
        const int32_t count = m->count;
        m->limit = count + 1;
        EXPECT_EQ(c.append(m), nullptr);
        EXPECT_EQ(m->count, count);
        EXPECT_EQ(std::string(m->data, size_t(m->count)),
                  std::string(c.start, strlen(c.start) + (c.counted_nul ? 1 : 0)));
        // A limit of 0 means no limit, so this shows that the limit alone caused the refusal.
        m->limit = 0;
        EXPECT_NE(c.append(m), nullptr);  // the same append with room
        membuf_free(m);
    }
}

// Enough delimiters that the 8-byte table no longer fits a buffer's 32-bit
// size: refused, the text untouched, instead of a short table written past.
TEST(MemBufStrings, IndexTableThatCannotFitIsRefused) {
    const int32_t n = 238609295;  // 9 * n > INT32_MAX
    MemBuf *m = membuf_new();
    ASSERT_EQ(membuf_reserve(m, n), 0);
    // Every byte is a NUL, so each one ends an empty string and needs its own 8-byte entry. Table
    // and text together come to 2147483655 bytes, 8 more than an int32_t can hold. The test itself
    // needs about 228 MiB.
    memset(m->data, 0, size_t(n));
    m->count = n;
    EXPECT_EQ(membuf_strings_to_offsets(m), -1);
    EXPECT_EQ(m->count, n);
    // The element size must still describe bytes; had it changed to 8, the untouched count would
    // claim eight times the data.
    EXPECT_LE(m->element_size, 1);
    membuf_free(m);
}
