// The device list, media parameters and mounting as the application uses
// them over the link, on real loop devices where root allows.
#include "engine/control/engine/scan_engine.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scancontrol/dev_records.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/devices/volume_label.h"
#include "engine/foundation/misc/force_crash.h"
#include "engine/include/be_status.h"
#include "engine/media/devlist/device.h"
#include "engine/media/devlist/device_list.h"
#include "engine/media/media/media.h"
#include "tests/engine/control/scancontrol/scan_control_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <thread>

namespace {

using namespace std::chrono_literals;
using sktest::BackendClient;
using sktest::ScanControlTest;

template <class T>
T record_from(const sklink::Value &v) {
    // T must be a plain record, since it is zeroed and filled bytewise. A value of the wrong size
    // fails the expectation and returns all zeros instead of reading past the bytes. For a DevInfo
    // those zeros equal the end mark, so fetch stops there and does not wait for more.
    T r;
    memset(&r, 0, sizeof r);
    const sklink::Bytes &b = v.as_bytes();
    EXPECT_EQ(b.size(), sizeof r);
    if (b.size() == sizeof r) memcpy(&r, b.data(), sizeof r);
    return r;
}

std::string hex(const void *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    // Bytes are printed in memory order, high digit first within each byte. A little-endian
    // integer therefore shows its lowest byte first: 4096, which is 0x1000, held in 64 bits reads
    // 0010000000000000.
    std::string out;
    for (size_t i = 0; i < n; i++) {
        uint8_t b = static_cast<const uint8_t *>(p)[i];
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

bool all_zero(const void *p, size_t n) {
    // Used on padding and unused fields, whose bytes travel over the link with the rest of the
    // record and so must not carry leftover memory. A length of 0 counts as zero.
    for (size_t i = 0; i < n; i++)
        if (static_cast<const uint8_t *>(p)[i]) return false;
    return true;
}

// ---- The records ----

TEST(DevRecords, DevInfoBytesOfADeviceAndItsVolumes) {
    Device drive;
    drive.set_device_name("QEMU Disk Medium");
    drive.set_raw_path("/dev/loop7");
    drive.set_bus("Disk Image");
    drive.set_location("File");
    drive.set_virtual_path("/srv/disk.img");
    drive.set_serial("SN-1");
    drive.set_size(0x123456789);
    drive.set_start(512);  // never sent: a device starts at 0
    drive.set_stop(0x123456789);
    drive.set_guid(77);  // never sent
    // Four different bytes, so that a wrong byte order or a shifted offset shows in the expected
    // 0d0c0b0a.
    drive.set_media_id(0x0a0b0c0d);
    drive.set_determined_fs_type(0x41);
    drive.set_content_type(2);
    // Forty children against the record's 32 slots. Each has its own name, range and media id (100
    // + i), so that a slot filled from the wrong child can be told; just the first has an HFS
    // name.
    for (int i = 0; i < 40; i++) {
        auto v = std::make_shared<Device>();
        v->set_device_name("Vol %d", i);
        v->set_raw_path("/dev/loop7");
        v->set_hfs_name(i == 0 ? "Mac HD" : "");
        v->set_start(int64_t(i + 1) << 20);
        v->set_stop(int64_t(i + 2) << 20);
        v->set_size(1 << 20);
        v->set_media_id(100 + i);
        v->set_determined_fs_type(0x30);
        drive.add_child(v);
    }
    DevInfo d;
    // Filling the record with 0xee first makes the zero checks below mean something: a byte that
    // devinfo_fill leaves untouched would still read ee.
    memset(&d, 0xee, sizeof d);
    devinfo_fill(drive, &d);
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&d);
    // Golden bytes at the fields' offsets.
    EXPECT_EQ(hex(b + 0, 17), "51454d55204469736b204d656469756d00");
    EXPECT_EQ(hex(b + 64, 11), "2f6465762f6c6f6f703700");
    EXPECT_EQ(hex(b + 128, 11), "4469736b20496d61676500");
    EXPECT_EQ(hex(b + 160, 5), "46696c6500");
    EXPECT_EQ(hex(b + 192, 24),
              "0000000000000000"    // start
              "8967452301000000"    // stop
              "8967452301000000");  // size
    EXPECT_EQ(hex(b + 216, 8), "2000000000000000");  // n_volumes 32, pad
    // The media id takes four bytes, and the four after it must be zero as well.
    EXPECT_EQ(hex(b + 21984, 8), "0d0c0b0a00000000");
    EXPECT_TRUE(all_zero(b + 21992, 1024)) << "no file";
    EXPECT_EQ(hex(b + 23016, 14), "2f7372762f6469736b2e696d6700");
    // The first eight bytes stay zero. The two 32-bit values after them are the file-system type
    // 0x41 and the content type 2 set above.
    EXPECT_EQ(hex(b + 24040, 16), "0000000000000000" "4100000002000000");
    EXPECT_EQ(hex(b + 24056, 5), "534e2d3100");
    EXPECT_TRUE(all_zero(b + 24156, 4));
    // The first 32 children, in order.
    const uint8_t *v0 = b + 224;
    // The volume entries begin at 224 and end at 21984, which gives (21984 - 224) / 32 = 680 bytes
    // for each. Offsets from v0 are offsets within the first entry.
    EXPECT_EQ(hex(v0, 6), "566f6c203000");
    // The first child starts at 1 << 20 = 0x100000, stored as 00 00 10 and five more zero bytes.
    // Its stop is twice that, and its media id 100 is 0x64.
    EXPECT_EQ(hex(v0 + 128, 36),
              "0000100000000000"  // start
              "0000200000000000"  // stop
              "0000100000000000"  // size
              "01000000"          // os
              "64000000"          // media id
              "30000000");        // fs type
    EXPECT_EQ(hex(v0 + 164, 7), "4d616320484400");
    // Bytes 678 and 679 close the 680-byte entry and hold no field's text, so they must be zero.
    EXPECT_TRUE(all_zero(v0 + 678, 2));
    // The last slot holds child 31 with id 100 + 31. Children 32 to 39 are left out without an
    // error.
    EXPECT_EQ(d.vol_info[31].media_id, 131);
    EXPECT_STREQ(d.vol_info[31].name, "Vol 31");
}

TEST(DevRecords, TextsAreCutBeforeTheirLastByteAndNeverInsideACharacter) {
    // Eight bytes leave room for seven of text and the terminator. "abcdef" and a two-byte
    // character would need eight, so the whole character goes and six bytes remain. "abcd" and one
    // three-byte character make exactly seven and stay, while the second such character is
    // dropped.
    char field[8];
    struct Case {
        const char *text, *want;
    } cases[] = {
        {"", ""},
        {"abcdefg", "abcdefg"},
        {"abcdefgh", "abcdefg"},
        {"abcde\xc3\xa9xyz", "abcde\xc3\xa9"},     // the character fits
        {"abcdef\xc3\xa9xyz", "abcdef"},           // it would be cut
        {"abcd\xe2\x82\xac\xe2\x82\xac", "abcd\xe2\x82\xac"},  // three-byte characters
        {"abcde\xe2\x82\xac", "abcde"},
    };
    for (const Case &c : cases) {
        // With the field preset to 0x55, the zero check below proves that the rest of it was
        // cleared up to its end, and not just terminated.
        memset(field, 0x55, sizeof field);
        rec_copy_text(field, sizeof field, c.text);
        EXPECT_STREQ(field, c.want) << c.text;
        EXPECT_TRUE(all_zero(field + strlen(c.want), sizeof field - strlen(c.want)));
    }
}

TEST(DevRecords, MediaParamsFromAPeerAreCheckedBeforeUse) {
    // The buffer is one byte longer than the record, so the 2097-byte call claims a length that
    // really exists. It is filled with 'x' and holds no terminator, so the decoder has to end both
    // texts itself.
    std::vector<uint8_t> bytes(sizeof(MediaParamsInfo) + 1, 'x');
    MediaParamsInfo p;
    // The length must be exactly 2096. One byte less, one byte more and a null pointer all give
    // -12.
    EXPECT_EQ(media_params_decode(bytes.data(), 2095, &p), -12);
    EXPECT_EQ(media_params_decode(bytes.data(), 2097, &p), -12);
    EXPECT_EQ(media_params_decode(nullptr, 2096, &p), -12);
    ASSERT_EQ(media_params_decode(bytes.data(), 2096, &p), 0);
    EXPECT_EQ(strlen(p.name), 1023u) << "an unterminated name is cut";
    EXPECT_EQ(strlen(p.dev), 1023u);

    struct Case {
        int64_t start, end, size;
        int want;
    } ranges[] = {
        {0, 0, 4096, 0},         {512, 4096, 4096, 0}, {512, 0, 4096, 0},
        {-1, 4096, 4096, -12},   {0, -1, 4096, -12},   {4096, 512, 4096, -12},
        {512, 512, 4096, -12},   {0, 4097, 4096, -12}, {4096, 0, 4096, -12},
        {0, INT64_MAX, 0, 0},  // size unknown
    };
    // An end of 0 is accepted while the start lies inside the medium: 512 of 4096 passes, 4096 of
    // 4096 does not. Any other end must be above the start and at most the size, so 4096 passes
    // and 4097 fails. A size of 0 lifts the upper bound, which lets INT64_MAX through. Negative
    // values are refused.
    for (const Case &c : ranges) {
        p.effective_start = c.start;
        p.effective_end = c.end;
        EXPECT_EQ(media_params_check_range(p, c.size), c.want)
            << c.start << " " << c.end << " " << c.size;
    }
}

// ---- force_crash_once ----

int run_child(const std::function<void()> &body) {
    // The body runs in a forked child, because the function under test ends its process by a
    // signal and would take the test program with it.
    pid_t pid = fork();
    if (pid == 0) {
        body();
        // _exit skips the exit handlers and the flushing of stdio buffers, both of which the child
        // has inherited from the test program and must not run a second time.
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Death by a signal becomes a negative number and a normal end the exit code, so one int tells
    // an abort (-SIGABRT) from a return (0).
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(ForceCrash, OncePerMachineAndNeverThroughAPlantedLink) {
    sktest::TempDir dir;
    const std::string marker = (dir.path() / ".forced_crash").string();
    // The first call leaves the marker behind and aborts. The marker outlives the process, so the
    // same call from a new child finds it and returns, which run_child reports as 0.
    EXPECT_EQ(run_child([&] { force_crash_once_at(marker.c_str()); }), -SIGABRT);
    struct stat st;
    // lstat looks at the marker itself. With stat, a link to a regular file would pass the next
    // check too.
    ASSERT_EQ(lstat(marker.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0444u);
    EXPECT_EQ(run_child([&] { force_crash_once_at(marker.c_str()); }), 0) << "done already";

    const std::string planted = (dir.path() / "planted").string();
    const std::string victim = (dir.path() / "victim").string();
    // The link points at a file that does not exist. Creating the marker through it would bring
    // the victim into being, so the victim's absence afterwards shows that the link was not
    // followed; the child also returns without a crash.
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    EXPECT_EQ(run_child([&] { force_crash_once_at(planted.c_str()); }), 0);
    EXPECT_FALSE(std::filesystem::exists(victim));
}

// ---- Over the link ----

class DeviceServices : public ScanControlTest {
  protected:
    // fetch_devices: and the records it sends, the end mark included.
    static std::vector<DevInfo> fetch(BackendClient &app) {
        // Counting from the reports already received keeps an earlier list out of this one. A test
        // that fetches twice on the same client depends on it.
        size_t from = app.reports.size();
        EXPECT_TRUE(app.call("fetch_devices:", {app.receiver()}).ok());
        std::vector<DevInfo> out;
        app.serve_until(
            [&] {
                // The predicate is called again as reports come in. Since from lives outside it,
                // the search goes on where it stopped and no record is added twice.
                for (; from < app.reports.size(); from++) {
                    if (app.reports[from].selector != "add_device:") continue;
                    out.push_back(record_from<DevInfo>(app.reports[from].args[0]));
                    // The end mark is recognised by an empty name together with media id 0. It is
                    // added before this test, so a complete result has one element more than there
                    // are devices, and an empty device list gives a size of 1.
                    if (out.back().name[0] == 0 && out.back().media_id == 0) return true;
                }
                return false;
            },
            60s);
        return out;
    }
    // refresh_device_list_async: and its completion's status.
    static int32_t refresh(BackendClient &app) {
        size_t from = app.reports.size();
        EXPECT_TRUE(app.call("refresh_device_list_async:", {app.receiver()}).ok());
        // 1 is returned if no completion arrives. Callers expect 0 or -6, so a lost completion
        // fails their check.
        int32_t status = 1;
        app.serve_until(
            [&] {
                // The return below uses the comma operator: the assignment to status happens
                // first, then true ends the wait.
                for (; from < app.reports.size(); from++)
                    if (app.reports[from].selector == "refresh_device_list_complete:")
                        return status = app.reports[from].args[0].as_i32(), true;
                return false;
            },
            60s);
        return status;
    }
    void detached_after_removal(const std::string &device, const std::vector<int32_t> &ids) {
        // The media must be attached to begin with, or finding nothing after the removal would
        // prove nothing.
        for (int32_t id : ids) EXPECT_NE(media_find_by_id(id, MEDIA_WHICH_ATTACHED), nullptr) << id;
        control_->device_removed({device});
        for (int32_t id : ids) EXPECT_EQ(media_find_by_id(id, MEDIA_WHICH_ATTACHED), nullptr) << id;
        // A call that returns its value shows that the engine still takes work from its queue
        // after the detach.
        EXPECT_EQ(control_->engine().call([](ScanEngine &) { return 1; }), 1);
    }
    static const DevInfo *find(const std::vector<DevInfo> &list, const std::string &dev,
                               bool by_file = false) {
        // The result points into the caller's list and is valid only as long as that list. A find
        // on the temporary that fetch returns may therefore be compared with nullptr within the
        // same expression, but not kept. by_file compares the file path, which identifies image
        // targets, in place of the device path.
        for (const DevInfo &d : list)
            if ((by_file ? d.file : d.dev) == dev) return &d;
        return nullptr;
    }
    std::string file(const std::string &name, size_t size) {
        std::string p = (dir_.path() / name).string();
        sktest::write_whole_file(p, sktest::pattern_bytes(size));
        return p;
    }
};

TEST_F(DeviceServices, BusyCommandsAnswerAtOnceAndRecordTheirCodes) {
    // The refusal is -6 whichever command is marked as running: code 6 here and code 1 in the
    // rename test give the same answer. The direct call returns it, while the asynchronous one
    // accepts the request and delivers it in its completion.
    control_->set_busy(6);
    EXPECT_EQ(control_->refresh_device_list(1), -6);
    std::vector<sktest::BackendClient::Report> seen;
    with_client([&](BackendClient &app) {
        ASSERT_TRUE(app.attach());
        EXPECT_EQ(refresh(app), -6);
        std::vector<DevInfo> list = fetch(app);
        // While busy, the list is just its end mark, so a client waiting for that mark is not left
        // hanging.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_TRUE(all_zero(&list[0], sizeof list[0]));
        EXPECT_EQ(app.call("error_list").value.as_string(), "[327 533 305]");
        sklink::Result r = app.call("device:dev:", {sklink::Value(int32_t(0)), sklink::Value()});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_TRUE(r.value.as_bool(false)) << "YES, and nothing filled";
        seen = app.reports;
    });
    EXPECT_EQ(control_->be_state(), 6) << "the running command keeps its code";
    // The busy mark is cleared before the count is read, so the 0 describes the device list and
    // not a refusal.
    control_->set_busy(0);
    EXPECT_EQ(control_->n_devs(), 0) << "no list was made";
}

TEST_F(DeviceServices, FileTargetsAndMediaParameters) {
    const std::string image = file("image.bin", 1 << 20);
    const std::string other = file("other.bin", 4096);
    const std::string link = (dir_.path() / "link.bin").string();
    // The link leads to a file that would itself be accepted, so its refusal can only come from
    // its being a link.
    ASSERT_EQ(symlink(image.c_str(), link.c_str()), 0);
    with_client(
        [&](BackendClient &app) {
            ASSERT_TRUE(app.attach());
            ASSERT_EQ(refresh(app), 0);
            auto call_i32 = [&](const char *sel, sklink::Args args) {
                sklink::Result r = app.call(sel, std::move(args));
                EXPECT_TRUE(r.ok()) << sel << ": " << r.message;
                // 99 is the fallback for an answer that holds no number. No expectation uses it,
                // so a wrong kind of answer cannot pass as a status.
                return r.value.as_i32(99);
            };
            EXPECT_EQ(call_i32("add_file_scan_target:", {sklink::Value(image)}), 0);
            EXPECT_EQ(call_i32("add_file_scan_target:", {sklink::Value(link)}), -1)
                << "a link is refused";
            EXPECT_EQ(call_i32("add_file_scan_target:", {sklink::Value(dir_.path().string())}),
                      -1)
                << "a folder is refused";
            EXPECT_EQ(find(fetch(app), image, true), nullptr) << "only after a refresh";
            ASSERT_EQ(refresh(app), 0);
            std::vector<DevInfo> list = fetch(app);
            const DevInfo *d = find(list, image, true);
            ASSERT_NE(d, nullptr);
            // The device field holds 63 bytes and a terminator, and a path in the temporary folder
            // may be longer. The media parameters have room for the whole path, which is why p.dev
            // is compared uncut below.
            EXPECT_STREQ(d->dev, image.substr(0, 63).c_str());
            EXPECT_EQ(d->size, 1 << 20);
            EXPECT_EQ(d->content_type, DEVICE_CONTENT_FILE);
            ASSERT_GT(d->media_id, 0);
            EXPECT_EQ(list.back().name[0], 0);
            // The id is copied because d points into list, and because later calls keep using the
            // id after the target has been removed.
            const int32_t id = d->media_id;

            // Parameters: read, change the range, read back.
            sklink::Result got = app.call("get_media_params:", {sklink::Value(id)});
            ASSERT_TRUE(got.ok());
            MediaParamsInfo p = record_from<MediaParamsInfo>(got.value);
            EXPECT_EQ(p.id, id);
            EXPECT_STREQ(p.dev, image.c_str());
            EXPECT_STREQ(p.name, "image.bin");
            p.effective_start = 4096;
            p.effective_end = 65536;
            auto bytes_of = [](const MediaParamsInfo &r, size_t n) {
                return sklink::Value(
                    sklink::bytes_from(reinterpret_cast<const uint8_t *>(&r), n));
            };
            EXPECT_EQ(call_i32("set_media_params:", {bytes_of(p, sizeof p)}), 0);
            MediaParamsInfo back = record_from<MediaParamsInfo>(
                app.call("get_media_params:", {sklink::Value(id)}).value);
            EXPECT_EQ(back.effective_start, 4096);
            EXPECT_EQ(back.effective_end, 65536);
            const uint8_t *b = reinterpret_cast<const uint8_t *>(&back);
            // The two 64-bit ends of the range are the record's last 16 bytes (2080 + 16 = 2096).
            // 4096 is 0x1000 and 65536 is 0x10000, lowest byte first.
            EXPECT_EQ(hex(b + 2080, 16), "0010000000000000" "0000010000000000");
            EXPECT_EQ(call_i32("set_media_params:", {bytes_of(p, 2095)}), -12);
            MediaParamsInfo bad = p;
            // The file is 1 MiB, or 1048576 bytes, so this end lies exactly one byte too far.
            bad.effective_end = (1 << 20) + 1;
            EXPECT_EQ(call_i32("set_media_params:", {bytes_of(bad, sizeof bad)}), -12)
                << "beyond the file";
            // Taking p again restores a valid range. The record then differs only in its id, and
            // -7 can be told from the -12 of a bad range.
            bad = p;
            bad.id = 999999;
            EXPECT_EQ(call_i32("set_media_params:", {bytes_of(bad, sizeof bad)}), -7);
            EXPECT_TRUE(
                app.call("get_media_params:", {sklink::Value(int32_t(999999))}).value.as_bytes()
                    .empty());
            EXPECT_EQ(call_i32("set_fs_type:for_media:",
                               {sklink::Value(int32_t(0x30)), sklink::Value(int32_t(999999))}),
                      -1);
            // The failed call has also left code 520 in the list. A substring search is enough
            // here, since other codes may stand beside it.
            EXPECT_NE(app.call("error_list").value.as_string().find("520"), std::string::npos);
            EXPECT_EQ(
                call_i32("set_fs_type:for_media:", {sklink::Value(int32_t(0x30)), sklink::Value(id)}),
                0);

            // Removal.
            EXPECT_EQ(call_i32("remove_file_scan_target:", {sklink::Value()}), -1);
            EXPECT_EQ(call_i32("remove_file_scan_target:", {sklink::Value("")}), -7);
            EXPECT_EQ(call_i32("remove_file_scan_target:", {sklink::Value(other)}), -7);
            EXPECT_EQ(call_i32("remove_file_scan_target:", {sklink::Value(image)}), 0);
            // After the engine's queue has run the detach.
            EXPECT_EQ(call_i32("ready_to_respond", {}), 1);
            // Writing and reading part ways after the detach: new parameters are refused with -7,
            // yet the old ones can still be read by id.
            EXPECT_EQ(call_i32("set_media_params:", {bytes_of(p, sizeof p)}), -7) << "detached";
            EXPECT_EQ(
                record_from<MediaParamsInfo>(app.call("get_media_params:", {sklink::Value(id)}).value)
                    .id,
                id)
                << "a detached medium still answers";
            ASSERT_EQ(refresh(app), 0);
            EXPECT_EQ(find(fetch(app), image, true), nullptr);
        },
        180s);
}

// A loop device over a GUID disk holding four file systems: one record with
// each partition's range, medium and probed kind and name.
TEST_F(DeviceServices, LoopDeviceWithFourFileSystems) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    const int64_t mib = 1 << 20;
    // The volumes are 32 MiB each and start at 1, 40, 80 and 120 MiB, so none reaches the next:
    // the first ends at 33. A kind of -1 and a null name mean that the value is not compared.
    struct Volume {
        const char *file;
        std::vector<std::string> mkfs;
        const char *type;
        int64_t offset;
        int kind;
        const char *name;
    } volumes[] = {
        {"fat.img", {"mkfs.fat", "-F", "16", "-n", "DISK FAT"}, "fat", 1 * mib, 4, "DISK FAT"},
        {"exfat.img", {"mkfs.exfat", "-L", "Stick"}, "exfat", 40 * mib, 4, "Stick"},
        {"ntfs.img", {"mkntfs", "-Q", "-F", "-L", "Windows"}, "ntfs", 80 * mib, 5, "Windows"},
        // Kind 0 until HFS volumes are recognised by probing.
        {"hfs.img", {"mkfs.hfsplus", "-v", "Mac HD"}, "hfs+", 120 * mib, -1, nullptr},
    };
    std::string desc = "{\"scheme\": \"gpt\", \"entries\": [";
    for (const Volume &v : volumes) {
        const std::string p = (dir_.path() / v.file).string();
        ASSERT_TRUE(sktest::make_sparse_image(p, 32 * mib));
        // The command is copied because the image path is appended to it as the last argument.
        std::vector<std::string> argv = v.mkfs;
        argv.push_back(p);
        if (sktest::run(argv) != 0) GTEST_SKIP() << argv[0] << " failed";
        // Comparing the element's address with the start of the array picks out the first entry,
        // the one that gets no comma before it.
        desc += std::string(&v == volumes ? "" : ", ") + "{\"image\": \"" + v.file +
                "\", \"offset\": " + std::to_string(v.offset) + ", \"type\": \"" + v.type + "\"}";
    }
    desc += "]}";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before the script below reads it.
    std::ofstream(dir_.path() / "disk.json") << desc;
    const std::string script = SKARVEL_FIXTURES_DIR "/disk/compose_disk.py";
    const std::string disk = (dir_.path() / "disk.img").string();
    ASSERT_EQ(sktest::run({"python3", script, (dir_.path() / "disk.json").string(), disk}), 0);
    sktest::LoopDevice loop(disk);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";

    // The ids are gathered outside the client's block, because the removal is tested after the
    // client has finished.
    std::vector<int32_t> ids;
    with_client(
        [&](BackendClient &app) {
            ASSERT_TRUE(app.attach());
            ASSERT_EQ(refresh(app), 0);
            std::vector<DevInfo> list = fetch(app);
            ASSERT_FALSE(list.empty());
            EXPECT_TRUE(all_zero(&list.back(), sizeof list.back())) << "the end mark";
            const DevInfo *d = find(list, loop.path());
            ASSERT_NE(d, nullptr) << loop.path();
            EXPECT_EQ(d->size, int64_t(std::filesystem::file_size(disk)));
            EXPECT_EQ(d->stop, d->size);
            EXPECT_EQ(d->start, 0);
            EXPECT_GT(d->media_id, 0);
            EXPECT_STREQ(d->virtual_path, disk.c_str());
            ASSERT_EQ(d->n_volumes, 4);
            for (int i = 0; i < 4; i++) {
                const VolInfo &v = d->vol_info[i];
                SCOPED_TRACE(volumes[i].file);
                EXPECT_EQ(v.start, volumes[i].offset);
                // Volume 1, for example, must run from 40 MiB to 72 MiB. The stop is the first
                // byte after the partition, so stop - start equals the size.
                EXPECT_EQ(v.stop, volumes[i].offset + 32 * mib);
                EXPECT_EQ(v.size, 32 * mib);
                EXPECT_EQ(v.os, 1);
                EXPECT_STREQ(v.dev, loop.path().c_str()) << "a slice of a loop device";
                EXPECT_TRUE(all_zero(reinterpret_cast<const uint8_t *>(&v) + 678, 2));
                // The backend runs inside the test's own process, so the medium behind a sent
                // record can be looked up and compared with it directly.
                Media *m = media_find_by_id(v.media_id, MEDIA_WHICH_ANY);
                ASSERT_NE(m, nullptr);
                ids.push_back(v.media_id);
                // What probing gave the partition's medium.
                EXPECT_EQ(v.fs_type, media_get_packed_fs_type(m));
                EXPECT_STREQ(v.name, media_get_name(m));
                if (volumes[i].kind >= 0) {
                    // The packed type carries the kind above its low four bits: 0x41 >> 4 is 4.
                    // The low bits are not checked, and FAT and exFAT share kind 4 here.
                    EXPECT_EQ(v.fs_type >> 4, volumes[i].kind) << v.fs_type;
                }
                if (volumes[i].name) {
                    EXPECT_STREQ(v.name, volumes[i].name);
                }
            }
            // The drive's own medium joins those of its partitions, so the removal check covers
            // all five.
            ids.push_back(d->media_id);
        },
        120s);
    // Pulled while idle: the drive's records and its slices are detached.
    detached_after_removal(loop.path(), ids);
}

TEST_F(DeviceServices, FortyPartitionsGiveTheFirstThirtyTwo) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (!sktest::have_tool(sktest::kSgdisk)) GTEST_SKIP() << "no sgdisk";
    const std::string disk = (dir_.path() / "forty.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(disk, 48 << 20));
    std::vector<std::string> opts = {"--clear"};
    // Partition i starts at sector 2048 * i, which is i MiB with 512-byte sectors, and is 1 MiB
    // long. The fortieth ends at 41 MiB, inside the 48 MiB image.
    for (int i = 1; i <= 40; i++)
    {
        opts.push_back("--new=" + std::to_string(i) + ":" + std::to_string(2048 * i) + ":+1M");
        opts.push_back("--typecode=" + std::to_string(i) + ":0700");
    }
    ASSERT_EQ(sktest::sgdisk(opts, disk), 0);
    sktest::LoopDevice loop(disk);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    std::vector<int32_t> ids;
    with_client(
        [&](BackendClient &app) {
            ASSERT_TRUE(app.attach());
            ASSERT_EQ(refresh(app), 0);
            std::vector<DevInfo> list = fetch(app);
            const DevInfo *d = find(list, loop.path());
            ASSERT_NE(d, nullptr);
            // The count says 32 and not 40, so a client can use it as a bound for vol_info.
            ASSERT_EQ(d->n_volumes, 32);
            EXPECT_EQ(d->size, 48 << 20);
            for (int i = 0; i < 32; i++) {
                EXPECT_EQ(d->vol_info[i].start, int64_t(i + 1) << 20) << i;
                EXPECT_EQ(d->vol_info[i].size, 1 << 20) << i;
            }
            ids.push_back(d->media_id);
        },
        120s);
    detached_after_removal(loop.path(), ids);
}

bool mounted(const std::string &device) {
    struct stat st;
    // The device is looked up by number and not by path, so it is found under whatever name it was
    // mounted. The spaces on both sides keep 7:1 from matching inside 7:10 or 17:1. A device node
    // that does not exist counts as not mounted.
    if (stat(device.c_str(), &st) != 0) return false;
    const std::string id =
        " " + std::to_string(major(st.st_rdev)) + ":" + std::to_string(minor(st.st_rdev)) + " ";
    return sktest::read_file("/proc/self/mountinfo").find(id) != std::string::npos;
}

TEST_F(DeviceServices, MountUnmountAndEjectALoopDevice) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    sktest::LogCapture log;
    const std::string image = (dir_.path() / "fat.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(image, 16 << 20));
    // A bare FAT volume where the kernel mounts FAT, else one it mounts.
    const bool fat = sktest::read_file("/proc/filesystems").find("\tvfat\n") != std::string::npos;
    // The type is chosen from what the kernel lists at this moment, because the mount below has to
    // succeed for the rest of the test to say anything.
    ASSERT_EQ(fat ? sktest::run({"mkfs.fat", "-n", "BARE", image})
                  : sktest::run({"mkfs.ext4", "-q", "-F", image}),
              0);
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    const std::string plain = file("plain.bin", 4096);
    with_client(
        [&](BackendClient &app) {
            ASSERT_TRUE(app.attach());
            auto call = [&](const char *sel, const std::string &path) {
                return app.call(sel, {sklink::Value(path)}).value.as_i32(99);
            };
            // An ordinary file and an empty path are refused with -1, and all of this happens
            // before the loop device is first mounted.
            EXPECT_EQ(call("mount:", plain), -1);
            EXPECT_EQ(call("unmount:", plain), -1);
            EXPECT_EQ(call("eject:", plain), -1);
            EXPECT_EQ(call("mount:", ""), -1);
            EXPECT_EQ(call("mount:", loop.path()), 0);
            EXPECT_TRUE(mounted(loop.path()));
            EXPECT_EQ(call("unmount:", loop.path()), 0);
            EXPECT_FALSE(mounted(loop.path()));
            // The second mount is left in place on purpose: eject has to unmount the volume by
            // itself before it can detach the loop device.
            EXPECT_EQ(call("mount:", loop.path()), 0);
            EXPECT_TRUE(mounted(loop.path()));
            // Ejecting an attached image detaches its loop device.
            ASSERT_FALSE(loop.detached(std::filesystem::canonical(image).string()));
            EXPECT_EQ(call("eject:", loop.path()), 0);
            EXPECT_FALSE(mounted(loop.path()));
            EXPECT_TRUE(log.has("eject: " + loop.path()));
        },
        60s);
    // If an expectation above failed, the volume may still be mounted. It is unmounted here so
    // that the loop device can be released.
    if (mounted(loop.path())) sktest::run_quiet("umount " + loop.path());
    EXPECT_TRUE(loop.detached(std::filesystem::canonical(image).string()));
}

// The pid of the FUSE daemon serving device, or 0.
pid_t fuse_daemon_of(const std::string &device) {
    // Processes are the entries of /proc whose names are digits only. Each is tested first by its
    // command name, which the kernel ends with a newline, and then by its arguments.
    for (const auto &e : std::filesystem::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string comm = sktest::read_file(e.path() / "comm");
        if (comm != "ntfs-3g\n" && comm.rfind("mount.ntfs", 0) != 0) continue;
        std::string cmdline = sktest::read_file(e.path() / "cmdline");
        // The arguments are separated and ended by zero bytes. Turned into spaces, they let the
        // device be sought as a whole word, so /dev/loop1 does not match the daemon of
        // /dev/loop1p1 or /dev/loop10.
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        if (cmdline.find(" " + device + " ") != std::string::npos) return pid_t(std::stol(name));
    }
    return 0;
}

// An NTFS volume served through FUSE: mount: answers 0 only while the kernel
// has the mount and its daemon answers. A daemon hung up with the mount
// tool's terminal takes its mount down just after the tool ends, and one
// that died leaves a mount every call on which fails.
TEST_F(DeviceServices, AFuseVolumeCountsAsMountedOnlyWhileItsDaemonServesIt) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    if (!sktest::have_tool("/usr/bin/ntfs-3g") || !sktest::have_tool("/usr/sbin/mkntfs") ||
        !sktest::have_tool("/usr/sbin/ntfscp") || !sktest::have_tool(sktest::kSgdisk) ||
        access("/dev/fuse", R_OK | W_OK) != 0)
        GTEST_SKIP() << "no ntfs-3g, sgdisk or FUSE";
    const std::string content = file("content.bin", 100000);
    // A bare volume (the disk's own path) and a partition's.
    for (const bool partitioned : {false, true}) {
        SCOPED_TRACE(partitioned ? "partition" : "whole disk");
        const std::string image = (dir_.path() / "ntfs.img").string();
        // Both rounds use the same image name, so the first round's volume is removed before the
        // second is built.
        std::filesystem::remove(image);
        ASSERT_TRUE(sktest::make_sparse_image(image, 20 << 20));
        // The partition runs from sector 2048 to the end of the free space, which sgdisk takes
        // from the final 0.
        if (partitioned) ASSERT_EQ(sktest::run({sktest::kSgdisk, "-n", "1:2048:0", image}), 0);
        sktest::LoopDevice loop(image);
        if (!loop.ok()) GTEST_SKIP() << "no free loop device";
        // partx makes the kernel add the partition's device, the one whose name ends in p1. The
        // tools below open that path, so this has to come first.
        if (partitioned) ASSERT_EQ(sktest::run_quiet("partx -a " + loop.path()), 0);
        const std::string dev = loop.path() + (partitioned ? "p1" : "");
        ASSERT_EQ(sktest::run({"mkntfs", "-Q", "-F", "-q", "-L", "Windows", dev}), 0);
        // The known file is written while the volume is unmounted, so that reading it later can
        // only succeed through the mount.
        ASSERT_EQ(sktest::run({"ntfscp", "-q", dev, content, "content.bin"}), 0);
        auto mount_point = [&] {
            std::istringstream in(sktest::read_file("/proc/self/mounts"));
            std::string device, dir;
            // Two words are read from each line, the device and its folder, and the rest of the
            // line is skipped. An empty result means that the device is not mounted.
            while (in >> device >> dir) {
                if (device == dev) return dir;
                in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
            }
            return std::string();
        };
        with_client(
            [&](BackendClient &app) {
                ASSERT_TRUE(app.attach());
                auto call = [&](const char *sel) {
                    return app.call(sel, {sklink::Value(dev)}).value.as_i32(99);
                };
                ASSERT_EQ(call("mount:"), 0);
                // The pause gives a daemon that is about to die with the mount tool the time to do
                // so. Without it the mount could still be there when it is looked for, and vanish
                // later.
                std::this_thread::sleep_for(1s);
                const std::string dir = mount_point();
                ASSERT_FALSE(dir.empty()) << "mount: answered 0, and the mount is gone";
                EXPECT_EQ(sktest::read_file(dir + "/content.bin"), sktest::read_file(content));
                EXPECT_EQ(call("unmount:"), 0);
                EXPECT_EQ(mount_point(), "");

                // A mount whose daemon died is no mounted volume.
                ASSERT_EQ(call("mount:"), 0);
                const pid_t daemon = fuse_daemon_of(dev);
                ASSERT_GT(daemon, 0);
                kill(daemon, SIGKILL);
                // Waits at most 100 times 20 ms, or 2 seconds, for the killed daemon to leave the
                // process list, since the signal does not take effect before kill returns.
                for (int i = 0; i < 100 && fuse_daemon_of(dev) == daemon; i++)
                    std::this_thread::sleep_for(20ms);
                // The mount may be gone along with its daemon, and then there is nothing to check.
                // If it is still listed, mount: must answer -1 and not take the dead entry for a
                // mounted volume.
                if (!mount_point().empty()) EXPECT_EQ(call("mount:"), -1);
            },
            60s);
        // A leftover mount is taken down, and its folder removed, before this round's loop device
        // goes out of scope and the next round starts.
        const std::string left = mount_point();
        if (!left.empty()) {
            sktest::unmount_dir(left);
            rmdir(left.c_str());
        }
    }
}

// A Deep Scan reading a loop device when its removal arrives: the scan is
// asked to suspend, the medium stays attached, the scan ends suspended.
class RecordingControl : public ScanControl {
  public:
    // The override replaces the normal handling of a finished scan with a record of it. The test
    // counts the calls as well as keeping the status, so a completion sent twice would show.
    void scan_complete(int32_t status, int64_t) override {
        last_status = status;
        completions++;
    }
    int32_t last_status = 0;
    int completions = 0;
};

class RemovalUnderScan : public ScanControlTest {
  protected:
    std::unique_ptr<ScanControl> make_control() override {
        return std::make_unique<RecordingControl>();
    }
    // The cast is valid because make_control above creates control_ as a RecordingControl.
    RecordingControl &recorder() { return static_cast<RecordingControl &>(*control_); }
};

TEST_F(RemovalUnderScan, DeviceRemovedWhileADeepScanReadsItSuspendsTheScan) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    sktest::LogCapture log;
    const std::string image = (dir_.path() / "scan.img").string();
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(16 << 20)));
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no free loop device";
    ASSERT_EQ(control_->refresh_device_list(0), 0);
    // Stays 0 if the loop device is not in the list, which the assertion below turns into a
    // failure before any scan is started.
    int32_t id = 0;
    for (const auto &d : control_->device_list()->array())
        if (d->raw_path() == loop.path()) id = d->media_id();
    ASSERT_GT(id, 0);
    // Slowed, so that the removal meets the scan in its block loop.
    FmPropertyValue slow;
    slow.kind = FmPropertyValue::INTEGER;
    slow.integer = 20000;
    ASSERT_EQ(control_->engine().call(
                  [&](ScanEngine &e) { return e.set_fm_property("Scanning/scan_loop_usleep", slow, 0); }),
              0);
    BeStatus *st = bestatus();
    // Cleared first, so that the wait below cannot be ended by a flag left from an earlier scan.
    st->can_suspend = 0;
    control_->set_busy(1);  // as the scan command marks it
    // Posted and not called, because the test has to go on while the scan occupies the engine. The
    // id is captured by value, as the function runs later.
    control_->engine().post([id](ScanEngine &e) { e.start_scan_type(SCAN_DEEP, id); });
    // Up to 1000 waits of 10 ms, or 10 seconds. A block number above 2 shows that the scan is
    // already reading, beyond merely being able to suspend.
    for (int i = 0; i < 1000 && !(st->can_suspend && st->block > 2); i++)
        std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(st->can_suspend) << "the scan did not reach its block loop";

    control_->device_removed({loop.path()});
    EXPECT_TRUE(log.has("Device " + loop.path() + " removed while state = 1."));
    EXPECT_NE(media_find_by_id(id, MEDIA_WHICH_ATTACHED), nullptr) << "not detached";

    // The engine works through its queue in order, so this empty call returns only once the scan
    // before it has ended. Reading the recorder earlier could meet a scan still under way.
    control_->engine().call([](ScanEngine &) {});  // after the scan's completion
    control_->set_busy(0);
    EXPECT_EQ(recorder().completions, 1);
    // The removal ends the scan with -31, and slot 1 keeps it in the suspended state.
    EXPECT_EQ(recorder().last_status, -31);
    ASSERT_NE(scx_get_slot(1), nullptr);
    EXPECT_EQ(scx_get_slot(1)->state, SCX_SUSPENDED);
    // The delay belongs to the engine's properties, so it is set back to 0 once the scan is over.
    slow.integer = 0;
    control_->engine().call(
        [&](ScanEngine &e) { return e.set_fm_property("Scanning/scan_loop_usleep", slow, 0); });
}

}  // namespace

// ---- Renaming volumes ----

TEST(VolumeLabels, NamesAreCheckedAgainstEachFormat) {
    // Each format counts differently. vfat allows 11 bytes, so the 12 of "TWELVE BYTES" are
    // refused; exfat allows 11 UTF-16 units, so "Ünïcödé 11!" fits although it takes 15 bytes. The
    // ext types allow 16 bytes and ntfs 128 characters. Empty names, line breaks and invalid UTF-8
    // are refused in the rows for them. A leading dash depends on whether the type's tool would
    // read it as an option.
    struct Case {
        const char *type;
        std::string name;
        int fits;
    } cases[] = {
        {"vfat", "NEWNAME", 1},
        {"vfat", "ELEVENBYTES", 1},
        {"vfat", "TWELVE BYTES", 0},
        {"vfat", "-Option", 1},                       // fatlabel takes "--"
        {"exfat", "Ünïcödé 11!", 1},                  // 11 UTF-16 units, more bytes
        {"exfat", "Twelve units", 0},
        {"exfat", "-x", 0},                           // exfatlabel would read an option
        {"ext4", "sixteen-bytes-ok", 1},
        {"ext4", "seventeen-bytes!!", 0},
        {"ext2", "-V", 1},                            // e2label reads its operands as they are
        {"ntfs", std::string(128, 'n'), 1},
        {"ntfs", std::string(129, 'n'), 0},
        {"ntfs", "-f", 0},
        {"vfat", "", 0},
        {"vfat", "A\nB", 0},
        {"ext4", std::string("bad\xff", 4), 0},
        {"ext4", std::string("\xc0\xaf", 2), 0},      // an overlong '/'
        {"ext4", std::string(200, 'x'), 0},
        {"xfs", "name", 0},                           // no label tool here
    };
    for (const Case &c : cases) EXPECT_EQ(dev_label_fits(c.type, c.name), c.fits) << c.type << " " << c.name;
}

// A loop device of one volume made by the tool; skipped when it fails.
struct LabelledVolume {
    explicit LabelledVolume(const std::string &image, const std::vector<std::string> &mkfs) {
        // Each early return leaves loop empty, and ok() then answers false. A test can so skip
        // when the image, the tool or the loop device is not to be had.
        if (!sktest::make_sparse_image(image, 16 << 20)) return;
        std::vector<std::string> argv = mkfs;
        argv.push_back(image);
        if (sktest::run(argv) != 0) return;
        loop = std::make_unique<sktest::LoopDevice>(image);
    }
    bool ok() const { return loop && loop->ok(); }
    std::unique_ptr<sktest::LoopDevice> loop;
};

std::string label_of(const char *tool, const std::string &device) {
    // The tool's error text is thrown away. Line ends and spaces at the end of its output are cut
    // off, so that the bare label can be compared.
    std::string out = sktest::run_output(std::string(tool) + " " + device + " 2>/dev/null");
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

TEST_F(DeviceServices, RenameVolumeRunsTheLabelToolAndRefusesWhatItMayNotDo) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for loop devices";
    LabelledVolume fat((dir_.path() / "fat.img").string(), {"mkfs.fat", "-n", "OLDFAT"});
    LabelledVolume ext((dir_.path() / "ext.img").string(), {"mkfs.ext4", "-q", "-F", "-L", "oldext"});
    if (!fat.ok() || !ext.ok()) GTEST_SKIP() << "no loop device or file-system tool";
    const std::string f = fat.loop->path(), e = ext.loop->path();
    // Texts that the link cannot carry are refused by the service itself.
    EXPECT_EQ(control_->rename_volume(f.c_str(), std::string("BAD\xff", 4)), -1);
    // These calls go straight to the service: an empty name and a null device are refused with -1
    // like the invalid UTF-8 above.
    EXPECT_EQ(control_->rename_volume(f.c_str(), ""), -1);
    EXPECT_EQ(control_->rename_volume(nullptr, "X"), -1);
    with_client(
        [&](BackendClient &app) {
            ASSERT_TRUE(app.attach());
            auto rename = [&](const std::string &path, const std::string &name) {
                return app.call("rename_volume:name:", {sklink::Value(path), sklink::Value(name)})
                    .value.as_i32(99);
            };
            EXPECT_EQ(rename(f, "NEWFAT"), 0);
            EXPECT_EQ(label_of("fatlabel", f), "NEWFAT");
            EXPECT_EQ(rename(e, "newext"), 0);
            EXPECT_EQ(label_of("e2label", e), "newext");
            // 200 letters are far above the 11 that vfat allows. The name is refused, not
            // shortened.
            EXPECT_EQ(rename(f, std::string(200, 'A')), -1);
            EXPECT_EQ(rename(f, "-n"), 0);  // a name, never an option
            EXPECT_EQ(label_of("fatlabel", f), "-n");
            EXPECT_EQ(rename((dir_.path() / "fat.img").string(), "X"), -1) << "not a device";
            // The disk that holds "/": refused before anything runs.
            if (const char *boot = boot_raw_device()) {
                // The boot disk is probed before and after the call, and -p makes blkid read the
                // device itself and not its cache. Equal output shows that the refusal, -12 here
                // and not -1, came before any change.
                const std::string before = sktest::run_output("blkid -p -o export " + std::string(boot) + " 2>/dev/null");
                EXPECT_EQ(rename(boot, "X"), -12);
                EXPECT_EQ(sktest::run_output("blkid -p -o export " + std::string(boot) + " 2>/dev/null"), before);
            }
            // While a command runs nothing is renamed.
            control_->set_busy(1);
            // The name would be accepted at another time, as "newext" was, so -6 can only come
            // from the running command. The label is read back after the busy mark is cleared, to
            // show that nothing was put off and done later.
            EXPECT_EQ(rename(e, "busyext"), -6);
            control_->set_busy(0);
            EXPECT_EQ(label_of("e2label", e), "newext");
        },
        60s);
}
