#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/media/media.h"
#include "tests/engine/media/media/media_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using sktest::MediaNotes;
using sktest::MediaTest;

struct Known {
    const char *path;
    const char *name;
    int64_t guid;
    const char *location, *bus, *virtual_path;
    int64_t size;
    bool attached;
};

struct Query {
    const char *path;
    const char *name;
    int64_t size, guid;
    const char *location, *bus, *virtual_path;
};

class MediaMatch : public MediaTest {
  protected:
    // Known records, the oldest first, as the device list would have left them.
    std::vector<Media *> make(const std::vector<Known> &known) {
        std::vector<Media *> out;
        for (const Known &k : known) {
            Media *m = media_new(k.path, k.name, 0, 0);
            m->guid = k.guid;
            media_set_location(m, k.location);
            media_set_bus(m, k.bus);
            media_set_virtual_path(m, k.virtual_path);
            m->orig_stop_pos = k.size;
            m->attached = k.attached;
            out.push_back(m);
        }
        return out;
    }
};

TEST_F(MediaMatch, ScorerTable) {
    struct Case {
        const char *what;
        std::vector<Known> known;
        Query query;
        int picked;  // index into known, -1 for a new record
    };
    const Case cases[] = {
        {"an attached record with the same path, whatever its name",
         {{"/dev/sdq2", "Old", 0, nullptr, nullptr, nullptr, 0, true}},
         {"/dev/sdq2", "New", 0, 5, nullptr, nullptr, nullptr},
         0},
        {"a detached record of the same path scores 1",
         {{"/dev/sdq2", nullptr, 0, nullptr, nullptr, nullptr, 0, false}},
         {"/dev/sdq2", nullptr, 0, 0, nullptr, nullptr, nullptr},
         0},
        {"the same partition number on another disk, by its name",
         {{"/dev/sdq2", "Data", 0, nullptr, nullptr, nullptr, 0, false}},
         {"/dev/sdr2", "Data", 0, 0, nullptr, nullptr, nullptr},
         0},
        {"another partition number is never the same medium",
         {{"/dev/sdq2", "Data", 0, nullptr, nullptr, nullptr, 0, false}},
         {"/dev/sdr3", "Data", 0, 0, nullptr, nullptr, nullptr},
         -1},
        {"an attached record of another path",
         {{"/dev/sdq2", "Data", 0, nullptr, nullptr, nullptr, 0, true}},
         {"/dev/sdr2", "Data", 0, 0, nullptr, nullptr, nullptr},
         -1},
        {"a plain file of another path",
         {{"/images/a.img", "Data", 0, nullptr, nullptr, nullptr, 0, false}},
         {"/images/b.img", "Data", 0, 0, nullptr, nullptr, nullptr},
         -1},
        {"two candidates at 0 (name +4, GUID -4) give a new record",
         {{"/dev/sdq2", "Data", 1, nullptr, nullptr, nullptr, 0, false},
          {"/dev/sdt2", "Data", 2, nullptr, nullptr, nullptr, 0, false}},
         {"/dev/sdr2", "Data", 0, 3, nullptr, nullptr, nullptr},
         -1},
        {"the highest score wins",
         {{"/dev/sdq2", "Data", 0, nullptr, nullptr, nullptr, 0, false},
          {"/dev/sdt2", "Data", 9, nullptr, nullptr, nullptr, 0, false}},
         {"/dev/sdr2", "Data", 0, 9, nullptr, nullptr, nullptr},
         1},
        {"an equal name beginning with Apple Read earns 1",
         {{"/dev/sdq2", "Apple Read-Only Media", 0, "L1", nullptr, nullptr, 0, false}},
         {"/dev/sdr2", "Apple Read-Only Media", 0, 0, "L2", nullptr, nullptr},
         -1},
        {"an equal name earns 4",
         {{"/dev/sdq2", "Read-Only Media", 0, "L1", nullptr, nullptr, 0, false}},
         {"/dev/sdr2", "Read-Only Media", 0, 0, "L2", nullptr, nullptr},
         0},
        {"location and bus count one each",
         {{"/dev/sdq2", nullptr, 0, "L", "USB", nullptr, 0, false}},
         {"/dev/sdr2", nullptr, 0, 0, "L", "USB", nullptr},
         0},
        {"no GUID on the record costs 1",
         {{"/dev/sdq2", nullptr, 0, "L", nullptr, nullptr, 0, false}},
         {"/dev/sdr2", nullptr, 0, 7, "L", nullptr, nullptr},
         -1},
        {"an equal virtual path picks at once, before a better score",
         {{"/dev/sdt2", nullptr, 0, nullptr, nullptr, "/img/a.dmg", 0, false},
          {"/dev/sdq2", "Data", 0, nullptr, nullptr, nullptr, 0, false}},
         {"/dev/sdr2", "Data", 0, 0, nullptr, nullptr, "/img/a.dmg"},
         0},
        {"a different virtual path is another medium",
         {{"/dev/sdq2", "Data", 0, nullptr, nullptr, "/img/b.dmg", 0, false}},
         {"/dev/sdr2", "Data", 0, 0, nullptr, nullptr, "/img/a.dmg"},
         -1},
        {"a known size that differs is another medium",
         {{"/dev/sdq2", "Data", 0, nullptr, nullptr, nullptr, 1000, false}},
         {"/dev/sdr2", "Data", 2000, 0, nullptr, nullptr, nullptr},
         -1},
        {"an equal size",
         {{"/dev/sdq2", "Data", 0, nullptr, nullptr, nullptr, 2000, false}},
         {"/dev/sdr2", "Data", 2000, 0, nullptr, nullptr, nullptr},
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Media *> known = make(c.known);
        const Query &q = c.query;
        Media *got = media_match_or_new(q.path, q.name, q.size, q.guid, q.location, q.bus,
                                        q.virtual_path, MEDIA_ATTACH_PRESENT, 0);
        ASSERT_NE(got, nullptr);
        if (c.picked >= 0) {
            EXPECT_EQ(got, known[size_t(c.picked)]);
        } else {
            for (Media *k : known) EXPECT_NE(got, k);
            EXPECT_STREQ(media_get_path(got), q.path);
        }
        EXPECT_TRUE(media_is_attached(got));
        if (c.picked < 0) media_free(&got);
        for (Media *k : known) media_free(&k);
    }
}

TEST_F(MediaMatch, APickedRecordIsAttachedAndTakesTheNewIdentity) {
    std::vector<Media *> known = make({{"/dev/sdq2", "Data", 4, "L1", "SATA", nullptr, 0, false}});
    MediaNotes notes;
    // Path 0, name -4, GUID +4, location +1.
    Media *got = media_match_or_new("/dev/sdr2", "Renamed", 0, 4, "L1", nullptr, nullptr,
                                    MEDIA_ATTACH_PRESENT, 0);
    ASSERT_EQ(got, known[0]);
    EXPECT_TRUE(media_is_attached(got));
    EXPECT_EQ(notes.count("MediaChanged", got), 1);
    EXPECT_EQ(notes.count("NewMedia"), 0);
    EXPECT_STREQ(media_get_name(got), "Data") << "the name stays";
    EXPECT_STREQ(got->bus, "SATA") << "a null bus leaves the old one";
    EXPECT_EQ(got->virtual_path, nullptr);
    EXPECT_STREQ(media_get_path(got), "/dev/sdr2") << "read from where the device is now";

    // A new record gets the identity of the device.
    Media *fresh = media_match_or_new("/dev/sdz9", "Other", 0, 77, "L9", "USB", "/img/y.dmg",
                                      MEDIA_ATTACH_PRESENT, 0);
    ASSERT_NE(fresh, got);
    EXPECT_EQ(fresh->guid, 77);
    EXPECT_STREQ(fresh->bus, "USB");
    EXPECT_STREQ(fresh->location, "L9");
    EXPECT_STREQ(fresh->virtual_path, "/img/y.dmg");
    EXPECT_EQ(notes.count("NewMedia", fresh), 1);
}

TEST_F(MediaMatch, AReprobeMeasuresTheDeviceAgainAndKeepsTheRange) {
    const std::string path = file_path("grow.img");
    ASSERT_TRUE(sktest::write_whole_file(path, sktest::pattern_bytes(20000, 1)));
    Media *m = media_new(path.c_str(), nullptr, MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(m, nullptr);
    const uint32_t old_sum = m->csum[0];
    ASSERT_TRUE(sktest::write_whole_file(path, sktest::pattern_bytes(50000, 2)));
    EXPECT_EQ(media_match_or_new(path.c_str(), nullptr, 0, 0, nullptr, nullptr, nullptr,
                                 MEDIA_ATTACH_FILE, 0),
              m);
    EXPECT_EQ(m->csum[0], old_sum) << "without the flag nothing is read";
    EXPECT_EQ(media_match_or_new(path.c_str(), nullptr, 0, 0, nullptr, nullptr, nullptr,
                                 MEDIA_ATTACH_FILE, MEDIA_REPROBE),
              m);
    EXPECT_NE(m->csum[0], old_sum);
    EXPECT_EQ(m->orig_stop_pos, 50000);
    EXPECT_TRUE(m->cs_cached);
}

// A virtual file whose open waits at a gate: a probe of it hangs like a
// failing disk.
struct Gate {
    std::mutex mutex;
    std::condition_variable cond;
    bool open = true;
    int waiting = 0;
};
Gate g_gate;

File *gate_open(File *f, const char *, uint32_t) {
    std::unique_lock<std::mutex> hold(g_gate.mutex);
    ++g_gate.waiting;
    g_gate.cond.notify_all();
    g_gate.cond.wait(hold, [] { return g_gate.open; });
    return f;
}
int32_t gate_read(File *, void *, int32_t) {
    return 0;
}
int gate_seek(File *f, int64_t offset) {
    f->position = offset;
    return 0;
}
int64_t gate_tell(File *f) {
    return f->position;
}
int64_t gate_size(File *) {
    return 1 << 20;
}
int gate_is_open(File *) {
    return 1;
}
const FileVfOps kGateOps = {gate_open, nullptr,   nullptr,   nullptr,     gate_read, nullptr,
                            nullptr,   gate_seek, gate_tell, nullptr,     nullptr,   nullptr,
                            nullptr,   nullptr,   gate_size, gate_is_open};

TEST_F(MediaMatch, AHangingReprobeLeavesLookupsFree) {
    const char *name = "media-test-gate";
    file_vf_register(name, &kGateOps, nullptr);
    Media *m = media_new(name, nullptr, MEDIA_ATTACH_PRESENT, MEDIA_SIZE_FROM_FILE);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->stop_pos, 1 << 20);
    {
        std::lock_guard<std::mutex> hold(g_gate.mutex);
        g_gate.open = false;
        g_gate.waiting = 0;
    }
    std::thread prober([&] {
        media_match_or_new(name, nullptr, 0, 0, nullptr, nullptr, nullptr, MEDIA_ATTACH_PRESENT,
                           MEDIA_REPROBE);
    });
    {
        std::unique_lock<std::mutex> hold(g_gate.mutex);
        ASSERT_TRUE(g_gate.cond.wait_for(hold, std::chrono::seconds(10),
                                         [] { return g_gate.waiting > 0; }));
    }
    auto lookup = std::async(std::launch::async, [&] { return media_find_attached(m->media_id); });
    const bool free = lookup.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    {
        std::lock_guard<std::mutex> hold(g_gate.mutex);
        g_gate.open = true;
        g_gate.cond.notify_all();
    }
    prober.join();
    EXPECT_TRUE(free) << "a lookup waited for the probe";
    EXPECT_EQ(lookup.get(), m);
    media_free(&m);
    file_vf_unregister(name);
}

// A loop device attached again under another number is the same medium,
// known by its backing file.
TEST_F(MediaMatch, ALoopDeviceIsKnownByItsBackingFile) {
    const std::string image = file_path("disk.img"), other = file_path("other.img");
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(1 << 20, 4)));
    ASSERT_TRUE(sktest::write_whole_file(other, sktest::pattern_bytes(1 << 20, 5)));
    auto first = std::make_unique<sktest::LoopDevice>(image);
    if (!first->ok()) GTEST_SKIP() << "needs root and loop devices";
    auto backing = [](const std::string &dev) {
        char buf[kDevPathSize] = "";
        EXPECT_EQ(dev_loop_backing_file(dev.c_str(), buf, sizeof buf), 0);
        return std::string(buf);
    };
    const std::string b1 = backing(first->path());
    Media *rec = media_match_or_new(first->path().c_str(), nullptr, 1 << 20, 0, nullptr, nullptr,
                                    b1.c_str(), MEDIA_ATTACH_PRESENT, MEDIA_DRIVES_ONLY);
    ASSERT_NE(rec, nullptr);
    ASSERT_EQ(rec->type, MEDIA_TYPE_DRIVE);
    const uint32_t sum = rec->csum[3];

    // Attached a second time while the first is still there: another number.
    sktest::LoopDevice second(image);
    ASSERT_TRUE(second.ok());
    ASSERT_NE(second.path(), first->path());
    media_detach_by_path(first->path().c_str());
    first.reset();
    ASSERT_FALSE(media_is_attached(rec));

    MediaNotes notes;
    Media *again = media_match_or_new(second.path().c_str(), nullptr, 1 << 20, 0, nullptr, nullptr,
                                      backing(second.path()).c_str(), MEDIA_ATTACH_PRESENT,
                                      MEDIA_DRIVES_ONLY | MEDIA_REPROBE);
    EXPECT_EQ(again, rec);
    EXPECT_TRUE(media_is_attached(rec));
    EXPECT_EQ(notes.count("MediaChanged", rec), 1);
    EXPECT_STREQ(media_get_path(rec), second.path().c_str());
    EXPECT_EQ(rec->csum[3], sum) << "probed again on the new device";

    sktest::LoopDevice third(other);
    ASSERT_TRUE(third.ok());
    Media *stranger =
        media_match_or_new(third.path().c_str(), nullptr, 1 << 20, 0, nullptr, nullptr,
                           backing(third.path()).c_str(), MEDIA_ATTACH_PRESENT, MEDIA_DRIVES_ONLY);
    EXPECT_NE(stranger, rec);
}

// ---- The comparison with a saved record ----

Media *plain(int type, int slice, int64_t start, int64_t stop) {
    Media *m = media_new(nullptr, nullptr, 0, MEDIA_UNLISTED);
    m->type = type;
    m->slice = slice;
    m->orig_start_pos = start;
    m->orig_stop_pos = stop;
    return m;
}

int16_t matched(uint32_t packed) {
    return int16_t(packed & 0xFFFF);
}
int possible(uint32_t packed) {
    return int(packed >> 16);
}

TEST_F(MediaMatch, CompareTable) {
    // The base pair: equal in every compared detail.
    auto base = [] {
        Media *m = plain(MEDIA_TYPE_DRIVE, 0, 0, 1 << 20);
        media_set_name(m, "Disk");
        media_set_bus(m, "USB");
        media_set_location(m, "Port 1");
        m->partition_table.type = PT_TYPE_GPT;
        m->partition_table.count = 2;
        m->partition_table.entries[0] = {PART_KIND_HFS, 1, 4096, 8192};
        m->partition_table.entries[1] = {PART_KIND_OTHER, 2, 12288, 8192};
        m->ncs = 5;
        const uint32_t sums[5] = {0, 11, 0, 13, 17};
        memcpy(m->csum, sums, sizeof sums);
        return m;
    };
    // 18 + slice 4 + name 8 + bus 2 + location 2 + 2 entries x 8 + 3 x 4 (the
    // places empty on both count for nothing)
    const int P0 = 62;
    struct Case {
        const char *what;
        void (*change)(Media *cur);
        int dS, dP;  // against S == P == P0
    };
    const Case cases[] = {
        {"nothing", [](Media *) {}, 0, 0},
        {"a larger current medium", [](Media *c) { c->orig_stop_pos += 512; }, -16 - 1, 1},
        {"a smaller current medium", [](Media *c) { c->orig_stop_pos -= 512; }, -8 - 8 - 8, 8},
        {"another start", [](Media *c) { c->orig_start_pos = 512; }, -16 - 8, 8},
        {"another slice number", [](Media *c) { c->slice = 3; }, -4 - 16, -4},
        {"another name", [](Media *c) { media_set_name(c, "Other"); }, -16, 0},
        {"no name on one side", [](Media *c) { free(c->name), c->name = nullptr; }, -8, -8},
        {"another bus", [](Media *c) { media_set_bus(c, "SATA"); }, -4, 0},
        {"another location", [](Media *c) { media_set_location(c, "Port 2"); }, -4, 0},
        // Only drives compare their maps.
        {"another kind", [](Media *c) { c->type = MEDIA_TYPE_VOLUME; }, -4 - 16, -16},
        {"another map", [](Media *c) { c->partition_table.type = PT_TYPE_MBR; }, -16 - 16, -16},
        {"one partition fewer", [](Media *c) { c->partition_table.count = 1; }, -2 - 8, -8},
        {"a partition moved", [](Media *c) { c->partition_table.entries[1].start = 0; }, -8, 0},
        {"a zero sample differs", [](Media *c) { c->csum[0] = 5; }, -1, 1},
        {"a non-zero sample differs", [](Media *c) { c->csum[1] = 5; }, -5, -3},
        {"fewer samples", [](Media *c) { c->ncs = 4; }, -4, -4},
        // Fewer than two places holding the same data: no match, whatever
        // else agrees.
        {"the samples holding data differ",
         [](Media *c) { c->csum[1] = 5, c->csum[3] = 6, c->csum[4] = 7; }, -P0, -9},
        {"two samples holding data differ", [](Media *c) { c->csum[1] = 5, c->csum[3] = 6; },
         -P0, -6},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Media *arc = base(), *cur = base();
        c.change(cur);
        const uint32_t r = media_compare(cur, arc, nullptr);
        EXPECT_EQ(possible(r), P0 + c.dP);
        EXPECT_EQ(matched(r), P0 + c.dS);
        media_free(&arc);
        media_free(&cur);
    }
    Media *a = base();
    EXPECT_FLOAT_EQ(media_match_fraction(media_compare(a, a, nullptr)), 1.0f);
    media_free(&a);
}

TEST_F(MediaMatch, TheReportSummarisesTheDifferences) {
    Media *arc = plain(MEDIA_TYPE_FILE, -2, 0, 100000);
    Media *cur = plain(MEDIA_TYPE_FILE, -2, 0, 100000);
    media_set_name(arc, "Old");
    media_set_name(cur, "New");
    media_set_bus(arc, "USB");
    media_set_bus(cur, "SATA");
    arc->ncs = cur->ncs = 3;
    cur->csum[2] = 1;
    MemBuf *report = membuf_new();
    media_compare(cur, arc, report);
    EXPECT_STREQ(report->data,
                 "The names don't match (New versus Old). The configurations differ in 1 details. "
                 "The contents differ in 1 of 3 places sampled. Too few places sampled hold data "
                 "to tell the media apart (1 of 3).");
    membuf_free(report);
    media_free(&arc);
    media_free(&cur);
}

TEST_F(MediaMatch, CandidatesAreRankedByFraction) {
    Media *arc = plain(MEDIA_TYPE_FILE, -2, 0, 1 << 20);
    media_set_name(arc, "Scan source");
    arc->ncs = 3;
    arc->csum[0] = 7;
    arc->csum[1] = 9;
    arc->csum[2] = 11;
    auto listed = [&](const char *name, uint32_t second_sum, bool attached) {
        Media *m = media_new(nullptr, name, attached ? MEDIA_ATTACH_PRESENT : 0, 0);
        m->type = MEDIA_TYPE_FILE;
        m->slice = -2;
        m->orig_stop_pos = 1 << 20;
        m->ncs = 3;
        m->csum[0] = 7;
        m->csum[1] = second_sum;
        m->csum[2] = 11;
        return m;
    };
    Media *exact = listed("Scan source", 9, true);
    Media *near = listed("Scan source", 8, true);
    Media *renamed = listed("Renamed", 9, true);
    Media *gone = listed("Scan source", 9, false);

    MemBuf *all = media_match_candidates(arc, nullptr, MEDIA_WHICH_ALL, 0.0f);
    ASSERT_NE(all, nullptr);
    auto *c = reinterpret_cast<MediaCandidate *>(all->data);
    ASSERT_GE(all->count, 4);
    float last = 2.0f;
    for (int i = 0; i < all->count; ++i) {
        const float f = media_match_fraction(uint32_t(c[i].score));
        EXPECT_LE(f, last);
        last = f;
    }
    membuf_free(all);

    float fraction = 0.9f;
    EXPECT_EQ(media_best_match(arc, &fraction), exact);
    EXPECT_FLOAT_EQ(fraction, 1.0f);
    int32_t count = 0;
    EXPECT_EQ(media_exact_matches(arc, MEDIA_WHICH_ATTACHED, &count), exact);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(media_exact_matches(arc, MEDIA_WHICH_DETACHED, &count), gone);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(media_exact_matches(arc, MEDIA_WHICH_ALL, &count) != nullptr, true);
    EXPECT_EQ(count, 2);

    MemBuf *some = membuf_new();
    EXPECT_EQ(media_match_candidates(arc, some, MEDIA_WHICH_ATTACHED, 0.8f), some);
    EXPECT_EQ(some->element_size, 16);
    std::vector<Media *> got;
    for (int i = 0; i < some->count; ++i)
        got.push_back(reinterpret_cast<MediaCandidate *>(some->data)[i].media);
    EXPECT_EQ(got, (std::vector<Media *>{exact, near}));
    membuf_free(some);
    (void)renamed;
    media_free(&arc);
}

// With the setting debug_media on, the report lists every difference and
// matching logs it.
TEST_F(MediaMatch, DebugMediaReportsTheDetails) {
    media_register_prefs();
    ASSERT_EQ(media_debug_enabled(), 0);
    ASSERT_EQ(fm_property_set_int_by_path("General", "debug_media", 1), 0);
    ASSERT_EQ(media_debug_enabled(), 1);
    Media *arc = plain(MEDIA_TYPE_FILE, -2, 0, 100000);
    Media *cur = media_new(nullptr, nullptr, MEDIA_ATTACH_PRESENT, 0);
    cur->type = MEDIA_TYPE_FILE;
    cur->slice = -2;
    cur->orig_stop_pos = 100000;
    media_set_name(arc, "Old");
    media_set_name(cur, "New");
    cur->orig_start_pos = 0x200;
    MemBuf *report = membuf_new();
    media_compare(cur, arc, report);
    const std::string text = report->data;
    EXPECT_EQ(text.rfind("\nComparing " + std::string(media_describe(cur)), 0), 0u) << text;
    EXPECT_NE(text.find("Start offset: 200 vs 0."), std::string::npos) << text;
    EXPECT_NE(text.find("Size: "), std::string::npos) << text;
    EXPECT_NE(text.find("Media name: New vs Old."), std::string::npos) << text;
    EXPECT_EQ(text.find("The names don't match"), std::string::npos) << text;
    membuf_free(report);
    {
        sktest::LogCapture log;
        MemBuf *list = media_match_candidates(arc, nullptr, MEDIA_WHICH_ATTACHED, 0.0f);
        membuf_free(list);
        EXPECT_TRUE(log.has("Media matching info: \nComparing"));
    }
    ASSERT_EQ(fm_property_set_int_by_path("General", "debug_media", 0), 0);
    EXPECT_EQ(media_debug_enabled(), 0);
    media_free(&arc);
}

}  // namespace
