// Clone commands over image files as media (and, as root, a small tmpfs
// volume for the image-file target).
#include "engine/include/clone_target_info.h"
#include "tests/engine/control/engine/engine_fixture.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

namespace sktest {
namespace {

// Runs clones from one small image to other media and to new image files, and checks the status,
// the alerts and the bytes left behind. SetUp starts the engine and makes the source medium src_,
// which to_file() and to_media() clone from. Outcomes are read in two ways: from the value the
// call returns, and from the calls recorded in control_, which pile up over a test. File contents
// are compared through read_all(), which gives an empty string for a file it can't open.
std::string read_all(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class CloneCommands : public EngineTest {
  protected:
    void SetUp() override {
        EngineTest::SetUp();
        start();
        src_ = medium("Source");
    }
    // The engine is stopped first so that it no longer works on the volume. The volume is mounted
    // inside base_, so it is detached before the base fixture is torn down. MNT_DETACH succeeds
    // even if something still has a file open there.
    void TearDown() override {
        stop();
        if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
        EngineTest::TearDown();
    }
    // Makes a zero-filled file of the given size and a medium over it. The stream is a temporary
    // that closes at the end of its statement, so the file is complete before media_new opens it.
    Media *file_medium(const std::string &name, uint64_t size) {
        std::string p = (base_.path() / name).string();
        std::string zeros(size, '\0');
        std::ofstream(p, std::ios::binary).write(zeros.data(), std::streamsize(size));
        Media *m = media_new(p.c_str(), name.c_str(), MEDIA_ATTACH_FILE, 0);
        EXPECT_NE(m, nullptr);
        media_.push_back(m);
        return m;
    }
    int to_file(const std::string &path) {
        return link_->call(
            [&](ScanEngine &e) { return e.start_clone_to_file(media_get_id(src_), path); });
    }
    int to_media(int32_t dst) {
        return link_->call(
            [&](ScanEngine &e) { return e.start_clone_to_media(media_get_id(src_), dst); });
    }
    size_t calls(const char *selector) {
        size_t n = 0;
        for (const RecordedCall &c : control_.calls()) n += c.selector == selector;
        return n;
    }
    // Returns the status of the latest "clone_complete:" call. 99 means that none was recorded.
    int last_clone_status() {
        int64_t st = 99;
        for (const RecordedCall &c : control_.calls())
            if (c.selector == "clone_complete:") st = c.number;
        return int(st);
    }
    Media *src_ = nullptr;
    std::string mounted_;
};

constexpr const char *kAlert = "alert_title:msg:defbutn:altbutn:otherbutn:";

TEST_F(CloneCommands, RefusalsBeforeAnyQuestion) {
    // No medium has the id 9999, so it stands for a missing source or target. Both answer -7,
    // while a clone onto itself answers -12.
    struct Case {
        const char *what;
        int32_t src, dst;
        int want;
    } cases[] = {
        {"onto itself", media_get_id(src_), media_get_id(src_), -12},
        {"no target", media_get_id(src_), 9999, -7},
        {"no source", 9999, media_get_id(src_), -7},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.start_clone_to_media(c.src, c.dst); }),
                  c.want);
        // A refusal is also reported through "clone_complete:", with the same code as the returned
        // one.
        EXPECT_EQ(last_clone_status(), c.want);
    }
    EXPECT_EQ(to_file(""), -7);
    EXPECT_EQ(link_->call([&](ScanEngine &e) { return e.start_clone_to_file(9999, "/tmp/x.img"); }),
              -7);
    EXPECT_EQ(calls(kAlert), 0u);
    EXPECT_EQ(calls("alert:"), 0u);
}

TEST_F(CloneCommands, ImageFileIsANewFileOrTheUsersOwn) {
    const std::string img = (base_.path() / "out.img").string();
    EXPECT_EQ(to_file(img), 0);
    EXPECT_EQ(read_all(img), read_all(image_));
    EXPECT_EQ(last_clone_status(), 0);

    // Through a link, at a link, or into a folder reached through one: refused, nothing written.
    const std::string victim = (base_.path() / "victim").string();
    // The links below lead to this file. Its text must survive, which shows that no refused path
    // was opened for writing.
    std::ofstream(victim) << "keep";
    std::filesystem::create_directories(base_.path() / "real");
    std::filesystem::create_symlink(victim, base_.path() / "link.img");
    std::filesystem::create_directory_symlink(base_.path() / "real", base_.path() / "dirlink");
    // A hard link looks like a plain file and has no link to follow, but writing to it would
    // change the victim too.
    std::filesystem::create_hard_link(victim, base_.path() / "hard.img");
    // The last two names end in a folder, not in a file that could be created.
    for (const char *name : {"link.img", "dirlink/new.img", "hard.img", "real/..", "real/"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(to_file((base_.path() / name).string()), -7);
    }
    EXPECT_EQ(to_file("relative.img"), -7);
    EXPECT_EQ(read_all(victim), "keep");
    EXPECT_FALSE(std::filesystem::exists(base_.path() / "real" / "new.img"));
    EXPECT_TRUE(log_.has("refused"));
}

TEST_F(CloneCommands, ForeignFileIsRefusedAsRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string foreign = (base_.path() / "foreign.img").string();
    std::ofstream(foreign) << "theirs";
    // Giving a file to another owner takes root, hence the skip above.
    ASSERT_EQ(chown(foreign.c_str(), 54321, 54321), 0);
    EXPECT_EQ(to_file(foreign), -7);
    EXPECT_EQ(read_all(foreign), "theirs");
}

TEST_F(CloneCommands, SmallVolumeAnswersNoRoomAfterOneAlert) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root";
    const std::string dir = (base_.path() / "small").string();
    std::filesystem::create_directories(dir);
    // The source is 1 MiB, four times what this volume can hold.
    ASSERT_EQ(mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k"), 0);
    // Set once the mount has succeeded, so TearDown detaches the volume even if a later check ends
    // the test.
    mounted_ = dir;
    EXPECT_EQ(to_file(dir + "/out.img"), -11);
    ASSERT_EQ(calls(kAlert), 1u);
    for (const RecordedCall &c : control_.calls()) {
        if (c.selector != kAlert) continue;
        EXPECT_EQ(c.texts[0], "There is not enough free space on the destination.");
        EXPECT_EQ(c.texts[2], "OK");
    }
    // A refused clone must not leave an empty or partial file behind.
    EXPECT_FALSE(std::filesystem::exists(dir + "/out.img"));
    EXPECT_EQ(last_clone_status(), -11);
}

TEST_F(CloneCommands, SmallerTargetAsksOnceAndCopiesItsLength) {
    struct Case {
        const char *what;
        int answer;
        int want;
    } cases[] = {{"Cancel", 0, -5}, {"Proceed", 1, 0}};
    // Each case gets a target file of its own, so the copy made by one can't affect the other.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Media *dst = file_medium(std::string("small-") + c.what + ".img", 256 << 10);
        const std::string before = read_all(media_get_path(dst));
        // The alerts of the earlier case are still counted, so the check is for one more than
        // before.
        const size_t alerts = calls(kAlert);
        control_.answers.push_back(c.answer);
        EXPECT_EQ(to_media(media_get_id(dst)), c.want);
        EXPECT_EQ(calls(kAlert), alerts + 1);
        const std::string after = read_all(media_get_path(dst));
        ASSERT_EQ(after.size(), size_t(256 << 10));
        if (c.want == 0) {
            // The source is 1048576 bytes and the target 262144, which leaves the 786432 bytes
            // named in the alert. The first 262144 are copied.
            EXPECT_EQ(after, read_all(image_).substr(0, 256 << 10));
        } else {
            EXPECT_EQ(after, before);
        }
        // Goes through all the calls and keeps the last alert, the one raised by this case.
        const RecordedCall last = [&] {
            RecordedCall r;
            for (const RecordedCall &x : control_.calls())
                if (x.selector == kAlert) r = x;
            return r;
        }();
        EXPECT_EQ(last.texts[0],
                  "The clone source won't fit in the destination (786432 bytes short).");
        EXPECT_EQ(last.texts[2], "Cancel");
        EXPECT_EQ(last.texts[3], "Proceed");
    }
}

TEST_F(CloneCommands, TargetListRefusesFilesAndSmallerMedia) {
    // This file is also smaller than the source, yet the message expected below is about its being
    // a file, so that reason comes before the size.
    Media *other = file_medium("other.img", 4096);
    MemBuf *mb = link_->call(
        [&](ScanEngine &e) { return e.clone_target_list_for_source(media_get_id(src_), 0); });
    // No usable target gives an empty list, not a null one, so the caller still has a buffer to
    // free.
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->element_size, int32_t(sizeof(CloneTargetInfo)));
    EXPECT_EQ(mb->count, 0) << "files only: none usable";
    membuf_free(mb);
    mb = link_->call(
        [&](ScanEngine &e) { return e.clone_target_list_for_source(media_get_id(src_), 1); });
    ASSERT_NE(mb, nullptr);
    // Without this flag the loop would pass on an empty list, having checked nothing.
    bool seen = false;
    for (int32_t i = 0; i < mb->count; ++i) {
        const auto *r = reinterpret_cast<const CloneTargetInfo *>(mb->data) + i;
        EXPECT_EQ(r->usability, 0);
        if (r->media_id == media_get_id(other)) {
            seen = true;
            EXPECT_STREQ(
                r->message,
                "The destination is a file configured as a scan source, and cannot be written to.");
        }
    }
    EXPECT_TRUE(seen);
    membuf_free(mb);
    // An unknown source is no error either: the answer is an empty list, even with the unusable
    // targets asked for.
    mb = link_->call([](ScanEngine &e) { return e.clone_target_list_for_source(9999, 1); });
    ASSERT_NE(mb, nullptr);
    EXPECT_EQ(mb->count, 0);
    membuf_free(mb);
}

}  // namespace
}  // namespace sktest
