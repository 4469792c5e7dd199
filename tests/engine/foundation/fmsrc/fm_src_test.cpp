/*
 * Checks the table of definition sources: adding and finding by name, releasing and reusing slots,
 * looking up by field, and exporting to SrcComm records in a MemBuf. The table functions take no
 * table argument, so sources outlive the test that made them unless they are released. The fixture
 * therefore collects what keep is given and releases it in TearDown, while its registry base
 * supports the stored switches.
 */
#include "engine/foundation/fmsrc/fm_src.h"

#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/include/src_comm.h"
#include "tests/engine/foundation/settings/registry_fixture.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using sktest::Bytes;

class FmSrcTest : public sktest::RegistryTest {
  protected:
    // A source of a definition file, as the definition loader makes them.
    static FmSrc *add(const char *name, const char *group, const char *location, const char *file) {
        // The second argument decides what happens to an unknown name: 1 adds it, 0 gives null.
        // Just the name is set by this call, so the other texts are copied in below and must fit
        // their arrays, as strcpy does not check.
        FmSrc *src = fm_src_find_or_add(name, 1);
        if (!src) return nullptr;
        std::strcpy(src->group, group);
        std::strcpy(src->location, location);
        std::strcpy(src->file, file);
        return src;
    }
    void TearDown() override {
        // Released sources have index -1 and the built-in one has 0, so both are skipped. If a
        // reused slot put the same pointer in the list twice, the first release would make the
        // second pass skip it.
        for (FmSrc *s : made)
            if (s && s->index > 0) fm_src_release(s);
        RegistryTest::TearDown();
    }
    // Hands its argument back so it can wrap the call that makes a source. Null is accepted and
    // later skipped by TearDown.
    FmSrc *keep(FmSrc *s) {
        made.push_back(s);
        return s;
    }
    std::vector<FmSrc *> made;
};

// Copies the records out, so the result stays valid after the buffer is freed. An empty buffer
// skips the memcpy, as its data pointer may be null.
std::vector<SrcComm> records(MemBuf *mb) {
    std::vector<SrcComm> out(size_t(mb->count));
    if (mb->count) std::memcpy(out.data(), mb->data, out.size() * sizeof(SrcComm));
    return out;
}

}  // namespace

TEST_F(FmSrcTest, StoredSwitchDecidesWhetherANewSourceStartsEnabled) {
    struct Case {
        const char *name;
        int stored;  // -1: nothing stored
        bool enabled;
    } cases[] = {
        {"OffDefs", 0, false},
        {"OnDefs", 1, true},
        {"NeverSwitched", -1, true},
        {"OddValue", 7, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Stored before the source is added, because the switch is read when the source is made.
        // Zero turns it off; another value, or none, leaves it on.
        if (c.stored >= 0) prefs_set_int64("FM_Src", c.name, c.stored);
        FmSrc *src = keep(fm_src_find_or_add(c.name, 1));
        ASSERT_NE(src, nullptr);
        EXPECT_EQ((src->flags & FM_SRC_ENABLED) != 0, c.enabled);
        EXPECT_EQ(fm_src_find_or_add(c.name, 0), src);
    }
}

TEST_F(FmSrcTest, ReleasedSlotIsTakenByTheNextNewSource) {
    FmSrc *a = keep(add("ReuseA", "Generic", "Bundle", "/defs/a.gfm"));
    FmSrc *b = keep(add("ReuseB", "Generic", "Bundle", "/defs/b.gfm"));
    ASSERT_TRUE(a && b);
    // Both numbers are taken before the release, which sets the index to -1.
    const int32_t slot = a->index;
    const int32_t slots = fm_src_count();
    fm_src_release(a);
    EXPECT_EQ(a->index, -1);
    EXPECT_EQ(fm_src_by_index(slot), nullptr);
    EXPECT_EQ(fm_src_find_or_add("ReuseA", 0), nullptr);
    EXPECT_EQ(fm_src_lookup(nullptr, nullptr, "ReuseA"), nullptr);

    FmSrc *c = keep(fm_src_find_or_add("ReuseC", 1));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->index, slot);
    EXPECT_EQ(fm_src_by_index(slot), c);
    EXPECT_EQ(fm_src_count(), slots) << "no new slot while one was free";
    // The reused slot carries nothing of its former source.
    EXPECT_STREQ(c->file, "");
    EXPECT_STREQ(c->group, "");
    // Releasing a neighbour does not move other sources, so an index stays good for as long as its
    // source lives.
    EXPECT_EQ(fm_src_by_index(b->index), b);
}

TEST_F(FmSrcTest, LookupMatchesGivenFieldsOnly) {
    FmSrc *user = keep(add("Mine", "Generic", "User Defined", "/home/u/mine.gfm"));
    FmSrc *learned = keep(add("Learned", "Typelore", "Application Support", "/s/l.agfm"));
    ASSERT_TRUE(user && learned);
    // The order here is location, group, name, unlike the name-first order of add. A null argument
    // matches anything.
    FmSrc *builtin = fm_src_lookup("Application code", "Built-in", nullptr);
    ASSERT_NE(builtin, nullptr);
    EXPECT_EQ(builtin->index, 0);
    EXPECT_STREQ(builtin->name, "");
    EXPECT_EQ(fm_src_lookup(nullptr, nullptr, ""), builtin);
    EXPECT_EQ(fm_src_lookup("User Defined", nullptr, nullptr), user);
    EXPECT_EQ(fm_src_lookup(nullptr, "Typelore", "Learned"), learned);
    // Each text matches some source, but not the same one, so the result is null.
    EXPECT_EQ(fm_src_lookup("User Defined", "Typelore", nullptr), nullptr);

    MemBuf *bundle = fm_src_list_by_location("Application Support");
    ASSERT_EQ(bundle->count, 1);
    // The list holds pointers to the sources, not copies; freeing the buffer leaves the sources
    // alone.
    EXPECT_EQ(reinterpret_cast<FmSrc **>(bundle->data)[0], learned);
    membuf_free(bundle);
}

TEST_F(FmSrcTest, ExportFillsTheExchangeRecord) {
    FmSrc *with_file = keep(add("WithFile", "Generic", "Bundle", "/usr/share/skarvel/x.gfm"));
    FmSrc *no_file = keep(add("NoFile", "Generic", "Bundle", ""));
    FmSrc *other = keep(add("Other", "Typelore", "Bundle", "/t.agfm"));
    ASSERT_TRUE(with_file && no_file && other);
    MemBuf *mb = membuf_new();
    fm_src_append_by_name("Generic", mb);
    EXPECT_EQ(mb->element_size, int32_t(sizeof(SrcComm)));
    std::vector<SrcComm> recs = records(mb);
    ASSERT_EQ(recs.size(), 2u) << "only the group asked for, in table order";
    EXPECT_STREQ(recs[0].name, "WithFile");
    EXPECT_STREQ(recs[0].file, "/usr/share/skarvel/x.gfm");
    EXPECT_STREQ(recs[1].name, "NoFile");
    // The whole field is compared, not just its first byte, so leftover bytes behind the
    // terminator would fail the test.
    const std::vector<char> zero(sizeof recs[1].file, 0);
    EXPECT_EQ(std::memcmp(recs[1].file, zero.data(), zero.size()), 0);

    fm_src_release(other);
    fm_src_export(other, mb);
    EXPECT_EQ(mb->count, 2) << "a released source exports nothing";
    membuf_free(mb);
}

TEST_F(FmSrcTest, SrcCommBytesAreTheExchangeLayout) {
    prefs_set_int64("FM_Src", "GoldenDefs", 1);
    FmSrc *src = keep(add("GoldenDefs", "Generic", "Bundle", "/b/g.gfm"));
    ASSERT_NE(src, nullptr);
    src->flags |= FM_SRC_PERMANENT;
    MemBuf *mb = membuf_new();
    fm_src_export(src, mb);
    ASSERT_EQ(mb->count, 1);
    // Starts out all zero, so bytes that no put call covers must be zero in the export too. Three
    // 64-byte texts follow the two 4-byte numbers, and the file text fills the rest from offset
    // 200 to 1,224.
    Bytes expected(1224, 0);
    auto put = [&](size_t at, const Bytes &b) {
        std::copy(b.begin(), b.end(), expected.begin() + long(at));
    };
    put(0, sktest::le32(uint32_t(src->index)));
    // The flags are 3 because the stored switch set FM_SRC_ENABLED and the test added
    // FM_SRC_PERMANENT.
    put(4, sktest::le32(3));
    put(8, sktest::text_bytes("GoldenDefs", false));
    put(72, sktest::text_bytes("Generic", false));
    put(136, sktest::text_bytes("Bundle", false));
    put(200, sktest::text_bytes("/b/g.gfm", false));
    EXPECT_EQ(Bytes(mb->data, mb->data + 1224), expected);
    membuf_free(mb);
}

TEST_F(FmSrcTest, LongTextsAreCutToTheirFields) {
    const std::string long_name(100, 'n');
    FmSrc *src = keep(fm_src_find_or_add(long_name.c_str(), 1));
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(std::strlen(src->name), 63u);
    // The stored name has 63 characters, so the search must cut the 100-character name the same
    // way, or each call would add another source.
    EXPECT_EQ(fm_src_find_or_add(long_name.c_str(), 0), src) << "found again by the same long name";
    std::memset(src->file, 'f', sizeof src->file - 1);
    MemBuf *mb = membuf_new();
    fm_src_export(src, mb);
    ASSERT_EQ(mb->count, 1);
    const auto *rec = reinterpret_cast<const SrcComm *>(mb->data);
    // strnlen stops at the end of the field, so a missing terminator gives the full size and fails
    // the check instead of reading on.
    EXPECT_EQ(strnlen(rec->file, sizeof rec->file), sizeof rec->file - 1);
    EXPECT_EQ(strnlen(rec->name, sizeof rec->name), 63u);
    membuf_free(mb);
}
