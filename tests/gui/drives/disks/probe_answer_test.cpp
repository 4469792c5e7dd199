// The probe helper's answer read with bounds, and udev's record.
#include "gui/drives/disks/probe_answer.h"
#include "gui/drives/disks/udev_record.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Checks two bounded readers of outside text, the probe helper's property-list answer and udev's
// record. Answers come either from probe_write_answer or from hand-made XML wrapped by dict, and
// go through parse, which hands over the string's bytes with their full length, so a NUL inside
// does not end the input early. The tests share no state and can run in any order.
std::optional<ProbeAnswer> parse(const std::string &s) {
    return probe_parse_answer(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

std::string dict(const std::string &body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\"><dict>" + body +
           "</dict></plist>";
}

TEST(ProbeAnswer, WrittenAndReadBack) {
    ProbeAnswer a;
    a.fstype = 14;
    a.journaled = true;
    a.name = "Ünïcödé";
    a.uuid = "6f1c2a4e";
    const std::string xml = probe_write_answer(a);
    // The reader refuses input above this size, so an answer written larger would be lost whole.
    ASSERT_LE(xml.size(), kProbeAnswerMax);
    auto b = parse(xml);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->fstype, 14u);
    EXPECT_EQ(b->journaled, true);
    EXPECT_EQ(b->name, "Ünïcödé");
    EXPECT_EQ(b->uuid, "6f1c2a4e");
    EXPECT_FALSE(b->blessed);
}

TEST(ProbeAnswer, WhatDoesNotFitIsLeftOut) {
    struct Case {
        const char *what;
        std::string text;
        // With -1 a refusal passes, but an answer that does come back must still lack the name.
        int answer;  // 1 an answer, 0 none, -1 either (the reader may refuse it whole)
        bool name;
    } cases[] = {
        {"not a property list", "fstype=10", 0, false},
        {"an array", "<plist version=\"1.0\"><array><integer>1</integer></array></plist>", 0,
         false},
        {"a name of another type", dict("<key>name</key><integer>3</integer>"), 1, false},
        {"a NUL inside the name", dict("<key>name</key><string>a&#0;b</string>"), -1, false},
        {"a NUL byte inside the name",
         dict("<key>name</key><string>a" + std::string(1, '\0') + "b</string>"), -1, false},
        {"a control character", dict("<key>name</key><string>a&#7;b</string>"), -1, false},
        {"a plain name", dict("<key>name</key><string>FATVOL</string>"), 1, true},
        {"more than an answer may hold",
         dict("<key>name</key><string>" + std::string(kProbeAnswerMax, 'x') + "</string>"), 0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        auto a = parse(c.text);
        if (c.answer >= 0) {
            ASSERT_EQ(bool(a), c.answer == 1);
        }
        if (a) {
            EXPECT_EQ(bool(a->name), c.name);
        }
    }
    // An overlong name inside an acceptable answer is cut to kProbeTextMax, not dropped; only an
    // oversized answer is refused whole.
    auto longName = parse(dict("<key>name</key><string>" + std::string(1000, 'y') + "</string>"));
    ASSERT_TRUE(longName && longName->name);
    EXPECT_EQ(longName->name->size(), kProbeTextMax);
    // 32768 is 0x8000, so the type must survive beyond 15 bits. The string under journaled has the
    // wrong type and must not count as true.
    auto raid = parse(
        dict("<key>fstype</key><integer>32768</integer><key>journaled</key><string>yes</string>"));
    ASSERT_TRUE(raid);
    EXPECT_EQ(raid->fstype, 0x8000u);
    EXPECT_FALSE(raid->journaled);
}

TEST(UdevRecord, KeysAskedForWithinBounds) {
    // The last line has a key but no equals sign, and OTHER is well formed but not asked for:
    // neither may appear in the result.
    const std::string text =
        "S:disk/by-label/X\nE:ID_FS_TYPE=vfat\nE:ID_FS_LABEL=" + std::string(300, 'L') +
        "\nE:ID_MODEL=bad\xff\nE:ID_SERIAL=Maker_0123\nE:OTHER=1\nE:ID_VENDOR";
    auto r = udev_parse_record(text.data(), text.size(),
                               {"ID_FS_TYPE", "ID_FS_LABEL", "ID_MODEL", "ID_SERIAL", "ID_VENDOR"});
    EXPECT_EQ(r["ID_FS_TYPE"], "vfat");
    EXPECT_EQ(r["ID_FS_LABEL"].size(), kUdevValueMax);
    // Absence is tested with count, because indexing a map would insert the missing key.
    EXPECT_EQ(r.count("ID_MODEL"), 0u) << "not UTF-8";
    EXPECT_EQ(r["ID_SERIAL"], "Maker_0123");
    EXPECT_EQ(r.count("OTHER"), 0u);
    EXPECT_EQ(r.count("ID_VENDOR"), 0u);
    // The é takes bytes 2 and 3, so a cut at 2 bytes would split it; the whole character goes and
    // "a" remains.
    EXPECT_EQ(udev_cut_utf8("aé", 2), "a");
}

}  // namespace
