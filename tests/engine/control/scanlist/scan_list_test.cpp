// Scans as the application sees them, matched to the media attached now
// (real image files), saved into and loaded from scan files, and reloaded
// when the workspace moves.
#include "engine/control/scanlist/scan_list.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scanarch/scan_archive.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filearch/filearch.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/scan_info.h"
#include "engine/media/media/media.h"
#include "tests/support/control_workspace.h"
#include "tests/support/fake_fs_modules.h"
#include "tests/support/log_capture.h"
#include "tests/support/pattern_image.h"
#include "tests/support/program_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

// Fixture for tests that need real image files and scans on disk. It registers one fake file
// system module as type 4, the type make_scan() asks for. The module hooks and the context writer
// are set through global calls, so TearDown() has to clear them again or they would reach into
// later tests.
class ScanListTest : public ControlWorkspace {
  protected:
    void SetUp() override {
        ControlWorkspace::SetUp();
        install_fake_module_hooks();
        fat_.archive_items = true;
        fs_register_type(as_module(&fat_), 4);
        scx_set_context_writer(scx_write_context);
        image_ = (files_.path() / "a.img").string();
        ASSERT_TRUE(make_pattern_image(image_, 1 << 20, 4096));
    }
    void TearDown() override {
        scx_set_context_writer(nullptr);
        ControlWorkspace::TearDown();
        fs_set_module_hooks(nullptr);
        // Media go last because scan contexts and their file systems hold plain Media pointers,
        // and the base class has been torn down by then.
        for (Media *&m : media_) media_free(&m);
    }
    // A listed, attached medium over a copy of the image.
    Media *medium(const std::string &file, const char *name) {
        std::string path = (files_.path() / file).string();
        // "a.img" is the image itself and is attached as it is. Any other file name may be used
        // once per test, since copy_file throws if the target exists.
        if (path != image_) stdfs::copy_file(image_, path);
        Media *m = media_new(path.c_str(), name, MEDIA_ATTACH_FILE, 0);
        // An EXPECT, not an ASSERT, because ASSERT macros can only be used in functions that
        // return void. make_scan() and scan_file() do the same.
        EXPECT_NE(m, nullptr);
        media_.push_back(m);
        return m;
    }
    // A completed scan with one file system, written to its folder.
    ScanContext *make_scan(Media *m) {
        ScanContext *c = scx_new_scan(SCAN_QUICK, m, root_);
        EXPECT_NE(c, nullptr);
        EXPECT_NE(fs_create_by_type(c, 4), nullptr);
        scx_end_scan(c, 0);
        return c;
    }
    // Writes scans to a scan file and returns its path. An empty keyref list takes in every scan
    // present, and the tests get the same from a list holding just 0. Members are stored relative
    // to the workspace, so they are named like Scan.01/context.
    std::string scan_file(const std::string &name, const std::vector<int64_t> &keyrefs) {
        std::string path = (files_.path() / name).string();
        FileArchWriter *w = filearch_new(path.c_str(), ws_path_.c_str());
        EXPECT_NE(w, nullptr);
        EXPECT_EQ(filearch_write_header(w, FILE_TYPE_GZIP, "SK3scan"), 0);
        EXPECT_EQ(scx_write_scan_file(w, keyrefs.data(), int32_t(keyrefs.size())), 0);
        EXPECT_EQ(filearch_finish(w), 0);
        filearch_free(&w);
        return path;
    }
    // Top-level names only, as a set because directory order is not fixed. Comparing two of these
    // shows a scan folder left behind or missing, but not a change inside a folder.
    std::set<std::string> ws_entries() const {
        std::set<std::string> out;
        for (auto &e : stdfs::directory_iterator(ws_path_))
            out.insert(e.path().filename().string());
        return out;
    }

    FakeModule fat_{"FAT", "MSDOS Filesystem"};
    TempDir files_{"skfiles"};
    std::string image_;
    std::vector<Media *> media_;
};

// Takes ownership of the buffer: the records are copied out before it is freed. A null buffer
// gives an empty vector, so callers can treat "nothing to report" as one case.
std::vector<ScanReadinessInfo> readiness_records(MemBuf *mb) {
    std::vector<ScanReadinessInfo> v;
    if (!mb) return v;
    auto *r = reinterpret_cast<ScanReadinessInfo *>(mb->data);
    v.assign(r, r + mb->count);
    membuf_free(mb);
    return v;
}

TEST_F(ScanListTest, ScanInfoDescribesTheSlot) {
    Media *a = medium("a.img", "Disk A");
    ScanContext *c = make_scan(a);
    ScanInfo si;
    scx_fill_scan_info(c, &si);
    EXPECT_EQ(si.slot, 1);
    EXPECT_EQ(si.serial, c->serial);
    EXPECT_EQ(si.media_id, media_get_id(a));
    EXPECT_STREQ(si.media_name, "Disk A");
    EXPECT_STREQ(si.name, c->name);
    // The slot sits in the bits from 56 up, so slot 1 gives 0x010000FFFFFFFFFD. The low part is
    // spelled out here instead of using kKnScan, so the value itself is pinned.
    EXPECT_EQ(si.keyref, (int64_t(1) << 56) | 0xFFFFFFFFFD);
    EXPECT_EQ(si.start_time, c->start_time.sec);
    EXPECT_EQ(si.type, SCAN_QUICK);
    EXPECT_EQ(si.state, SCX_COMPLETED);
    EXPECT_EQ(si.readiness, SCX_READY);
    EXPECT_GT(si.space, 0);
    EXPECT_EQ(si.space % 512, 0);
    EXPECT_EQ(si.flags, 0);

    // Newest stop time first.
    ScanContext *d = make_scan(a);
    // Two scans made back to back can stop in the same second. Moving the second 100 seconds on
    // makes the order certain, and slot 2 coming first shows that the list is not in slot order.
    d->stop_time.sec = c->stop_time.sec + 100;
    MemBuf *list = scx_get_scan_info_list();
    ASSERT_EQ(list->count, 2);
    EXPECT_EQ(reinterpret_cast<ScanInfo *>(list->data)[0].slot, 2);
    membuf_free(list);

    MemBuf *r = scx_get_scan_info_media_list();
    ASSERT_EQ(r->count, 2);
    membuf_free(r);
    // The readiness list is not sorted by time: slot 2 stopped last, yet it is the second record
    // here.
    auto ready = readiness_records(scx_get_readiness_list());
    ASSERT_EQ(ready.size(), 2u);
    EXPECT_EQ(ready[1].scan_slot, 2);
    EXPECT_EQ(ready[1].readiness, SCX_READY);
}

TEST_F(ScanListTest, RecordsForKeyrefsNameOnlyAttachedMedia) {
    Media *a = medium("a.img", "Disk A");
    ScanContext *c1 = make_scan(a);
    ScanContext *c2 = make_scan(a);
    // scx_free() gets the address of a second pointer, and c2 is then assigned anew. Freeing only
    // drops the context from memory; its folder stays, and scx_load_slot() reads the scan back
    // from it, now with an archived medium.
    ScanContext *gone = c2;
    scx_free(&gone);
    c2 = scx_load_slot(root_, 2);
    media_detach(a);
    // The refresh drops the medium of the reloaded scan, because nothing attached matches it. The
    // live scan c1 keeps its medium, as the record for slot 1 shows below. The returned buffer
    // belongs to the caller.
    membuf_free(scx_devices_refreshed());
    ASSERT_EQ(c2->media, nullptr);
    ASSERT_NE(c2->archived_media, nullptr);
    // -2, slot 0 and empty slots are skipped; keyref order is kept.
    const int64_t keyrefs[] = {scx_keyref(c2), -2, kKnScan, int64_t(9) << 56 | kKnScan, scx_keyref(c1)};
    MemBuf *mb = membuf_new();
    ASSERT_EQ(scx_scan_info_for_keyrefs(keyrefs, 5, mb), 0);
    ASSERT_EQ(mb->count, 2);
    auto *si = reinterpret_cast<ScanInfo *>(mb->data);
    EXPECT_EQ(si[0].slot, 2);
    // These records name a medium only while it is attached. The list with media below falls back
    // on the archived medium's name for the same scan.
    EXPECT_EQ(si[0].media_id, 0);
    EXPECT_STREQ(si[0].media_name, "");
    EXPECT_EQ(si[1].slot, 1);
    EXPECT_EQ(si[1].media_id, media_get_id(a));
    membuf_free(mb);

    // The list with media: the archived medium's description and the score.
    mb = scx_get_scan_info_media_list();
    ASSERT_EQ(mb->count, 2);
    auto *r = reinterpret_cast<ScanInfoMedia *>(mb->data);
    EXPECT_EQ(r[0].scan.slot, 1);
    EXPECT_EQ(r[0].media.media_id, 0);  // a live scan has no archived medium
    EXPECT_EQ(r[1].scan.slot, 2);
    EXPECT_STREQ(r[1].media.name, "Disk A");
    EXPECT_EQ(r[1].media_score, c2->media_score);
    EXPECT_EQ(r[1].scan.readiness, SCX_NO_MEDIA);
    EXPECT_STREQ(r[1].scan.media_name, "Disk A");  // from the archived medium
    membuf_free(mb);
}

TEST_F(ScanListTest, ReadinessFollowsTheAttachedMedia) {
    Media *a = medium("a.img", "Disk A");
    make_scan(a);
    ScanContext *c = scx_get_slot(1);
    scx_free(&c);
    // A byte-for-byte copy of the first image, so the contents match equally well and only the
    // name can tell the two apart.
    Media *b = medium("b.img", "Disk B");

    // Both match: ambiguous, the better one (same name) attached.
    LogCapture log;
    // Matching against the attached media happens during the load, so both media must be attached
    // before it.
    c = scx_load_slot(root_, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->readiness, SCX_AMBIGUOUS);
    EXPECT_EQ(c->media, a);
    EXPECT_EQ(scx_fs_at(c, 0)->media, a);
    EXPECT_NE(c->media_score, 0);
    EXPECT_TRUE(log.has("Match was ambiguous."));

    // One gone: ready, and one record for the slot.
    media_detach(b);
    auto recs = readiness_records(scx_devices_refreshed());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].scan_slot, 1);
    EXPECT_EQ(recs[0].readiness, SCX_READY);
    EXPECT_EQ(c->media, a);
    EXPECT_TRUE(readiness_records(scx_devices_refreshed()).empty());

    // The user's choice is not replaced by a better match...
    Media *chosen = medium("c.img", "Disk C");
    EXPECT_EQ(scx_set_media(c, chosen), 0);
    EXPECT_EQ(scx_fs_at(c, 0)->media, chosen);
    EXPECT_TRUE(readiness_records(scx_devices_refreshed()).empty());
    EXPECT_EQ(c->media, chosen);
    EXPECT_EQ(c->readiness, SCX_READY);

    // ...but with no match at all the medium is cleared.
    media_detach(a);
    media_detach(chosen);
    recs = readiness_records(scx_devices_refreshed());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].readiness, SCX_NO_MEDIA);
    EXPECT_EQ(c->media, nullptr);
    EXPECT_EQ(scx_fs_at(c, 0)->media, nullptr);
    EXPECT_EQ(c->media_score, 0);
}

// Two freshly formatted images of one size and name agree in every place
// sampled that is empty: a scan of one is not ready on the other, and the
// choice of media says why; on its own image it is.
TEST_F(ScanListTest, AMostlyEmptyImageIsNotTakenForAnotherOfItsSize) {
    // mkfs.fat creates the file itself with -C and counts in 1 KiB blocks, so 8192 makes an 8 MiB
    // image. The volume serial given with -i is what sets the two images apart.
    auto formatted = [&](const char *file, const char *serial) {
        const std::string path = (files_.path() / file).string();
        const ProgramRun r = run_program({"mkfs.fat", "-C", "-i", serial, path, "8192"});
        EXPECT_EQ(r.status, 0) << r.err;
        return path;
    };
    const std::string first = formatted("first.img", "11111111");
    const std::string second = formatted("second.img", "22222222");
    // Attached directly, because medium() would put a copy of the pattern image in place. Both
    // media are called "Disk", so the name cannot decide the match.
    Media *a = media_new(first.c_str(), "Disk", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(a, nullptr);
    media_.push_back(a);
    make_scan(a);
    ScanContext *c = scx_get_slot(1);
    scx_free(&c);
    media_detach(a);
    Media *b = media_new(second.c_str(), "Disk", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(b, nullptr);
    media_.push_back(b);

    c = scx_load_slot(root_, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->readiness, SCX_NO_MEDIA);
    EXPECT_EQ(c->media, nullptr);
    MemBuf *mb = scx_media_choices(c, 1);
    ASSERT_NE(mb, nullptr);
    // The checks in the loop run only if the second image is among the choices. Without this flag,
    // a list that left it out would pass unnoticed.
    bool told = false;
    for (int32_t i = 0; i < mb->count; ++i) {
        const MediaChoice &ch = reinterpret_cast<MediaChoice *>(mb->data)[i];
        if (ch.info.media_id != media_get_id(b)) continue;
        EXPECT_LE(ch.matched, 0);
        told = strstr(ch.report, "Too few places sampled hold data") != nullptr;
        EXPECT_TRUE(told) << ch.report;
    }
    EXPECT_TRUE(told);
    membuf_free(mb);

    // The image the scan was made of, attached again.
    Media *again = media_new(first.c_str(), "Disk", MEDIA_ATTACH_FILE, 0);
    ASSERT_NE(again, nullptr);
    // TearDown() frees each entry of the list, so a medium handed back a second time must not be
    // entered twice.
    if (again != a) media_.push_back(again);
    const auto recs = readiness_records(scx_devices_refreshed());
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].readiness, SCX_READY);
    EXPECT_EQ(c->media, again);
}

TEST_F(ScanListTest, MediaChoicesAreScoredBestFirst) {
    Media *a = medium("a.img", "Disk A");
    make_scan(a);
    ScanContext *c = scx_get_slot(1);
    scx_free(&c);
    medium("b.img", "Disk B");
    c = scx_load_slot(root_, 1);
    // A keyref that names no scan, such as -2 or one for the empty slot 9, gives null and not an
    // empty list.
    EXPECT_EQ(scx_media_choices_for_keyref(-2, 1), nullptr);
    EXPECT_EQ(scx_media_choices_for_keyref(int64_t(9) << 56 | kKnScan, 1), nullptr);
    MemBuf *mb = scx_media_choices_for_keyref(scx_keyref(c), 1);
    ASSERT_NE(mb, nullptr);
    // At least two, because the list may hold other media besides the two attached here.
    ASSERT_GE(mb->count, 2);
    auto *ch = reinterpret_cast<MediaChoice *>(mb->data);
    EXPECT_EQ(ch[0].info.media_id, media_get_id(a));
    EXPECT_EQ(ch[0].current, 1);
    // The original reaches the full score. The copy has the same contents but another name, so it
    // falls short of its own maximum.
    EXPECT_EQ(ch[0].matched, ch[0].possible);
    EXPECT_LT(ch[1].matched, ch[1].possible);
    EXPECT_EQ(ch[1].current, 0);
    // The report is a fixed-size array, so a terminator must lie within it even where the text had
    // to be cut.
    for (int32_t i = 0; i < mb->count; ++i)
        EXPECT_NE(memchr(ch[i].report, 0, sizeof ch[i].report), nullptr);
    membuf_free(mb);
}

TEST_F(ScanListTest, ScanFileLandsInTheFirstFreeSlotsRenumbered) {
    Media *a = medium("a.img", "Disk A");
    for (int i = 0; i < 7; ++i) make_scan(a);
    // Leaves slots 3 and 7, so the scans in the file have numbers with a gap between them, and the
    // second must be renumbered when it is loaded.
    for (int s : {1, 2, 4, 5, 6}) {
        ScanContext *c = scx_get_slot(s);
        ASSERT_EQ(scx_delete(&c), 0);
    }
    std::string file = scan_file("two.skscan", {});
    MemBuf *list = scx_get_scan_info_list_from_file(file.c_str());
    // For a list read from a file, count is in bytes. scx_get_scan_info_list() counts records
    // instead.
    ASSERT_EQ(list->count, int32_t(2 * sizeof(ScanInfo)));
    EXPECT_EQ(reinterpret_cast<ScanInfo *>(list->data)[1].slot, 7);
    membuf_free(list);
    for (int s : {3, 7}) {
        ScanContext *c = scx_get_slot(s);
        ASSERT_EQ(scx_delete(&c), 0);
    }
    // With 1 and 2 taken, the first free slots are 3 and 4: the scan filed as 3 keeps its number
    // and the one filed as 7 becomes 4. No Scan.07 folder may appear, not even one left over from
    // the renaming.
    ASSERT_NE(scx_alloc_slot(root_, 1), nullptr);
    ASSERT_NE(scx_alloc_slot(root_, 2), nullptr);

    LogCapture log;
    int32_t loaded = 0;
    ASSERT_EQ(scx_load_scans_from_file(file.c_str(), nullptr, 0, root_, &loaded), 0);
    EXPECT_EQ(loaded, 2);
    for (int s : {3, 4}) {
        SCOPED_TRACE(s);
        ScanContext *c = scx_get_slot(s);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->readiness, SCX_READY);
        EXPECT_EQ(c->state, SCX_COMPLETED);
        ASSERT_EQ(scx_fs_count(c), 1);
        EXPECT_EQ(c->media, a);
    }
    EXPECT_TRUE(stdfs::exists(in_ws("Scan.04/context")));
    EXPECT_TRUE(stdfs::exists(in_ws("Scan.04/FAT.1/key")));
    EXPECT_FALSE(stdfs::exists(in_ws("Scan.07")));
    EXPECT_TRUE(log.has("Loading scan slot 4 from " + file + " succeeded."));

    // With keyrefs only the named scan is loaded.
    ScanInfo first;
    list = scx_get_scan_info_list_from_file(file.c_str());
    // The second record, filed as slot 7. Its keyref names the slot as numbered in the file, not
    // the place it will get: 3 and 4 are full by now, so it lands in 5 and slot 6 stays empty.
    memcpy(&first, list->data + sizeof(ScanInfo), sizeof first);
    membuf_free(list);
    int64_t want = first.keyref;
    ASSERT_EQ(scx_load_scans_from_file(file.c_str(), &want, 1, root_, &loaded), 0);
    EXPECT_EQ(loaded, 1);
    EXPECT_NE(scx_get_slot(5), nullptr);
    EXPECT_EQ(scx_get_slot(6), nullptr);
}

TEST_F(ScanListTest, TooFewSlotsFailBeforeAnythingIsExtracted) {
    Media *a = medium("a.img", "Disk A");
    make_scan(a);
    make_scan(a);
    std::string file = scan_file("two.skscan", {0});
    for (int s = 1; s <= 2; ++s) {
        ScanContext *c = scx_get_slot(s);
        scx_delete(&c);
    }
    // Slots run from 1 to 15, so this leaves only slot 15 for two scans.
    for (int s = 1; s <= 14; ++s) ASSERT_NE(scx_alloc_slot(root_, s), nullptr);
    LogCapture log;
    // Taken after the slots are allocated, so that folders made for them do not count as a
    // difference.
    auto before = ws_entries();
    EXPECT_EQ(scx_load_scans_from_file(file.c_str(), nullptr, 0, root_, nullptr), -11);
    EXPECT_EQ(ws_entries(), before);
    EXPECT_TRUE(log.has("Request to load 2 scans, but only 1 slots available"));
}

// A scan file of records we make, with members as given.
std::string craft_scan_file(const std::string &path, const std::vector<uint8_t> &list,
                            const std::vector<std::pair<std::string, std::string>> &members,
                            bool gzip = true) {
    FileArchWriter *w = filearch_new(path.c_str(), "/");
    filearch_write_header(w, gzip ? FILE_TYPE_GZIP : FILE_TYPE_STDIO, "SK3scan");
    MemBuf *mb = membuf_new();
    // One byte per element, so the counts passed to membuf_append() are byte counts.
    mb->element_size = 1;
    membuf_append(mb, list.data(), int32_t(list.size()));
    filearch_add_data(w, "ScanInfoList", mb);
    for (auto &m : members) {
        // Empties the shared buffer; otherwise each member would also contain the data of those
        // before it.
        mb->count = 0;
        membuf_append(mb, m.second.data(), int32_t(m.second.size()));
        filearch_add_data(w, m.first.c_str(), mb);
    }
    membuf_free(mb);
    filearch_finish(w);
    filearch_free(&w);
    return path;
}

// Records with only the slot and a matching keyref set, numbered upwards from slot0; all else is
// zero. They are copied in with memcpy because the result is a plain byte vector.
std::vector<uint8_t> records(int n, int slot0 = 1) {
    std::vector<uint8_t> out(size_t(n) * sizeof(ScanInfo), 0);
    for (int i = 0; i < n; ++i) {
        ScanInfo si{};
        si.slot = slot0 + i;
        si.keyref = (int64_t(si.slot) << 56) | kKnScan;
        memcpy(out.data() + size_t(i) * sizeof si, &si, sizeof si);
    }
    return out;
}

TEST_F(ScanListTest, ScanInfoListSizes) {
    std::string p55 = craft_scan_file((files_.path() / "55.skscan").string(), records(55, 1), {});
    MemBuf *mb = scx_get_scan_info_list_from_file(p55.c_str());
    // 55 records of 672 bytes. The same number is 56 times 660, and it is the smallest that
    // divides by both, so the size alone would fit either record layout and the current one has to
    // win.
    EXPECT_EQ(mb->count, 36960);
    EXPECT_EQ(mb->count / int32_t(sizeof(ScanInfo)), 55);
    membuf_free(mb);

    // Records in the older layout must come back converted to the current one. The values are
    // picked to show a loss: a negative time, a space of 2^40 that needs more than 32 bits, and a
    // name that fills its field.
    std::vector<uint8_t> old(3 * sizeof(ScanInfo660), 0);
    for (int i = 0; i < 3; ++i) {
        ScanInfo660 o{};
        o.slot = i + 1;
        o.serial = 10 + i;
        memset(o.name, 'n', sizeof o.name);  // unterminated in the file
        snprintf(o.media_name, sizeof o.media_name, "Disk %d", i);
        o.keyref = int64_t(i + 1) << 56 | kKnScan;
        o.start_time = -5;
        o.stop_time = 1700000000 + i;
        o.type = 2;
        o.state = 4;
        o.readiness = 2;
        o.space = int64_t(1) << 40;
        o.flags = 0x55;
        memcpy(old.data() + size_t(i) * sizeof o, &o, sizeof o);
    }
    std::string p660 = craft_scan_file((files_.path() / "old.skscan").string(), old, {});
    mb = scx_get_scan_info_list_from_file(p660.c_str());
    ASSERT_EQ(mb->count, int32_t(3 * sizeof(ScanInfo)));
    ScanInfo n;
    // The last record is the one checked, because it comes out right only if both the old and the
    // new record size are stepped correctly. Its name ends up as 31 characters and a terminator.
    memcpy(&n, mb->data + 2 * sizeof(ScanInfo), sizeof n);
    membuf_free(mb);
    EXPECT_EQ(n.slot, 3);
    EXPECT_EQ(n.serial, 12);
    EXPECT_EQ(std::string(n.name), std::string(31, 'n'));
    EXPECT_STREQ(n.media_name, "Disk 2");
    EXPECT_EQ(n.keyref, int64_t(3) << 56 | kKnScan);
    EXPECT_EQ(n.start_time, -5);
    EXPECT_EQ(n.stop_time, 1700000002);
    EXPECT_EQ(n.type, 2);
    EXPECT_EQ(n.state, 4);
    EXPECT_EQ(n.readiness, 2);
    EXPECT_EQ(n.space, int64_t(1) << 40);
    EXPECT_EQ(n.flags, 0x55);

    LogCapture log;
    // 1000 bytes is a whole number of records in neither layout. The data is still returned,
    // unconverted, and the log tells of the bad size.
    std::string odd =
        craft_scan_file((files_.path() / "odd.skscan").string(), std::vector<uint8_t>(1000, 0), {});
    mb = scx_get_scan_info_list_from_file(odd.c_str());
    EXPECT_EQ(mb->count, 1000);
    membuf_free(mb);
    EXPECT_TRUE(log.has("scx_get_scan_info_list_from_file: bad data size = 1000"));
}

TEST_F(ScanListTest, DamagedScanFilesAreRefusedOrMarked) {
    Media *a = medium("a.img", "Disk A");
    make_scan(a);
    std::string good = scan_file("good.skscan", {});
    ScanContext *c = scx_get_slot(1);
    scx_delete(&c);
    std::string context_bytes;
    {
        // The real members of the good file, to build damaged ones from.
        TempDir out("skx");
        // Unpacked outside the workspace, so that the listing taken later is not affected.
        ASSERT_EQ(filearch_extract_all(good.c_str(), out.path().c_str()), 0);
        std::ifstream in(out.path() / "Scan.01/context", std::ios::binary);
        context_bytes.assign(std::istreambuf_iterator<char>(in), {});
    }
    ASSERT_FALSE(context_bytes.empty());
    // Lies in the test's own temporary folder, so a file wrongly written there would be found by
    // the check in the loop.
    const std::string absolute = (files_.path() / "absolute").string();
    struct Case {
        const char *what;
        std::vector<uint8_t> list;
        std::vector<std::pair<std::string, std::string>> members;
        int result;
        int slot_readiness;  // -1: the slot stays free
    };
    // A list without one whole record (671 bytes is one short) or a member that would land outside
    // the workspace fails the whole load. Members that belong to no listed slot are passed over
    // and the load returns 0. In the two path cases a valid Scan.01/key comes first, and it must
    // not remain either.
    const Case cases[] = {
        {"no list", {}, {{"Scan.01/context", context_bytes}}, -1, -1},
        {"list shorter than a record", std::vector<uint8_t>(671, 0), {}, -1, -1},
        {"member leaving the workspace",
         records(1),
         {{"Scan.01/key", "k"}, {"Scan.01/../../x", "x"}},
         -1,
         -1},
        {"absolute member", records(1), {{"Scan.01/key", "k"}, {absolute, "x"}}, -1, -1},
        {"bad slot digits", records(1), {{"Scan.1x/context", context_bytes}}, 0, -1},
        {"slot 16", records(1), {{"Scan.16/context", context_bytes}}, 0, -1},
        {"slot not in the list", records(1), {{"Scan.05/context", context_bytes}}, 0, -1},
        {"other member", records(1), {{"notes.txt", "n"}}, 0, -1},
        {"damaged context",
         records(1),
         {{"Scan.01/context", context_bytes.substr(0, 100)}},
         0,
         SCX_BAD},
        {"context without key files", records(1), {{"Scan.01/context", context_bytes}}, 0, SCX_BAD},
    };
    const std::set<std::string> before = ws_entries();
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        std::string path =
            craft_scan_file((files_.path() / "bad.skscan").string(), k.list, k.members);
        // Starts at -1, so that the 0 expected for a bad slot shows the loader has set it.
        int32_t loaded = -1;
        EXPECT_EQ(scx_load_scans_from_file(path.c_str(), nullptr, 0, root_, &loaded), k.result);
        ScanContext *s = scx_get_slot(1);
        if (k.slot_readiness < 0) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(ws_entries(), before);
        } else {
            // A damaged scan keeps its slot, marked bad and without file systems. The call still
            // returns 0, but the scan is not counted as loaded.
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->readiness, k.slot_readiness);
            EXPECT_EQ(scx_fs_count(s), 0);
            EXPECT_EQ(loaded, 0);
            // Frees the slot and removes its folder, so the next case starts from slot 1 empty and
            // the listing taken before the loop still holds.
            scx_delete(&s);
        }
        // Scan.01/../../x would end up here, one level above the workspace. The folder must hold a
        // single entry, the workspace, which catches stray files under other names too.
        EXPECT_FALSE(stdfs::exists(dir_.path() / "x"));
        EXPECT_FALSE(stdfs::exists(absolute));
        EXPECT_EQ(
            std::distance(stdfs::directory_iterator(dir_.path()), stdfs::directory_iterator()), 1);
        stdfs::remove(path);
    }

    // A container cut inside a member: nothing of the slot is left.
    std::string cut = craft_scan_file(
        (files_.path() / "cut.skscan").string(), records(1),
        {{"Scan.01/key", std::string(144, 'k')}, {"Scan.01/context", context_bytes}}, false);
    // Only the end is lost, so the key member ahead of the context is still whole and may have
    // been extracted when the error turns up. The failed load has to take it away again.
    stdfs::resize_file(cut, stdfs::file_size(cut) - 40);
    LogCapture log;
    EXPECT_EQ(scx_load_scans_from_file(cut.c_str(), nullptr, 0, root_, nullptr), -1);
    EXPECT_EQ(ws_entries(), before);
    EXPECT_TRUE(log.has("Errors extracting scans from " + cut));
}

// Only the first component below the workspace names the slot.
TEST_F(ScanListTest, WorkspaceBelowAScanFolderKeepsItsPath) {
    Media *a = medium("a.img", "Disk A");
    // The workspace's own path contains a name that looks like a scan folder. Taking the slot from
    // the first such name in the full path would give 7 and not 1.
    std::string ws = (dir_.path() / "Scan.07" / "ws").string();
    stdfs::create_directories(ws);
    TempFiles *root = tf_new(nullptr, ws.c_str());
    ASSERT_NE(root, nullptr);
    tf_set_workspace(root);
    ScanContext *c = scx_new_scan(SCAN_QUICK, a, root);
    ASSERT_NE(fs_create_by_type(c, 4), nullptr);
    scx_end_scan(c, 0);
    ASSERT_NE(scx_new_scan(SCAN_QUICK, a, root), nullptr);  // slot 2, busy
    std::string path = (files_.path() / "s.skscan").string();
    FileArchWriter *w = filearch_new(path.c_str(), ws.c_str());
    ASSERT_EQ(filearch_write_header(w, FILE_TYPE_GZIP, "SK3scan"), 0);
    // Only the finished scan is written. The second one stays busy in slot 2 throughout, so slot
    // 1, freed by the delete, is the first free one.
    int64_t kr = scx_keyref(c);
    ASSERT_EQ(scx_write_scan_file(w, &kr, 1), 0);
    ASSERT_EQ(filearch_finish(w), 0);
    filearch_free(&w);
    ASSERT_EQ(scx_delete(&c), 0);

    int32_t loaded = 0;
    ASSERT_EQ(scx_load_scans_from_file(path.c_str(), nullptr, 0, root, &loaded), 0);
    EXPECT_EQ(loaded, 1);
    ScanContext *r = scx_get_slot(1);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->readiness, SCX_READY);
    EXPECT_EQ(scx_fs_count(r), 1);
    EXPECT_TRUE(stdfs::exists(ws + "/Scan.01/context"));
    // The contexts have their folders under this root, so they go first. Then the fixture's root
    // becomes current again before this one is freed.
    scx_reset_all();
    tf_set_workspace(root_);
    tf_free(&root);
}

TEST_F(ScanListTest, WorkspaceChangeSavesKeysAndLoadsTheNewFolder) {
    Media *a = medium("a.img", "Disk A");
    ScanContext *c = make_scan(a);
    // The new workspace holds a copy of the scan as it was written.
    std::string ws2 = (dir_.path() / "Other").string();
    stdfs::create_directories(ws2);
    // The folder's name decides the slot: the scan from slot 1 must appear in slot 3. Copied
    // before the key is changed below, so the copy keeps the old selection.
    stdfs::copy(in_ws("Scan.01"), ws2 + "/Scan.03", stdfs::copy_options::recursive);
    TempFiles *root2 = tf_new(nullptr, ws2.c_str());
    ASSERT_NE(root2, nullptr);

    // Changes the selection in memory only. It can be found in the key file later only if the
    // workspace change saves it.
    c->key.flags = (c->key.flags & ~CK_SELECT_MASK) | (1u << CK_SELECT_SHIFT);
    ScanContext *bad = scx_alloc_slot(root_, 2);
    ASSERT_NE(bad, nullptr);
    bad->readiness = SCX_BAD;

    // The new root is already current when the notification goes out, yet the old keys must still
    // be written to the old folders. The handlers run within the call, so the results can be
    // checked right after it.
    tf_set_workspace(root2);
    notify_post("WorkspaceChanged", root2);
    // The keys of the old ready scan were saved; the bad one's were not.
    CatKey saved;
    // The key file starts with the CatKey as it lies in memory, so it is read straight into one.
    std::ifstream(in_ws("Scan.01/key"), std::ios::binary)
        .read(reinterpret_cast<char *>(&saved), sizeof saved);
    EXPECT_EQ(ck_select_state(saved.flags), 1u);
    EXPECT_FALSE(stdfs::exists(in_ws("Scan.02/key")));
    // Old slots freed, the new folder's scan loaded.
    EXPECT_EQ(scx_get_slot(1), nullptr);
    EXPECT_EQ(scx_get_slot(2), nullptr);
    ScanContext *loaded = scx_get_slot(3);
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->readiness, SCX_READY);
    EXPECT_EQ(std::string(loaded->folder->path), ws2 + "/Scan.03");

    // Quitting saves and frees.
    loaded->key.flags = (loaded->key.flags & ~CK_SELECT_MASK) | (2u << CK_SELECT_SHIFT);
    notify_post("EngineQuitting", nullptr);
    EXPECT_EQ(scx_get_slot(3), nullptr);
    std::ifstream(ws2 + "/Scan.03/key", std::ios::binary)
        .read(reinterpret_cast<char *>(&saved), sizeof saved);
    EXPECT_EQ(ck_select_state(saved.flags), 2u);
    tf_set_workspace(root_);
    tf_free(&root2);
}

}  // namespace
