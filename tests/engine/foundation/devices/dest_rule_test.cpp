// The destination rule over real loop devices: what lies on an image source
// or a device source, with loops over images, over partitions and over image
// files kept on the source followed to their end.
#include "engine/foundation/devices/dest_rule.h"

#include "tests/support/dest_media.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include <filesystem>
#include <memory>
#include <string>

using namespace sktest;
namespace stdfs = std::filesystem;

namespace {

TEST(DestRule, OnlyTheSourceAndWhatLiesOnItAreRefused) {
    if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
    TempDir base("dest-rule");
    ASSERT_TRUE(base.ok());
    DestMedia media;
    ASSERT_TRUE(media.make(base.path())) << media.why();
    for (const DestCase &c : media.cases) {
        SCOPED_TRACE(std::string(c.what) + ": " + c.dest + " from " + c.source);
        EXPECT_EQ(dest_on_source(c.dest.c_str(), c.source.c_str()), c.verdict);
    }
    // Judging made nothing.
    EXPECT_FALSE(stdfs::exists(base.path() / "p1" / "out"));
    EXPECT_FALSE(stdfs::exists(base.path() / "out"));

    // A user who may not open the devices (the application asking before
    // it offers a folder) gets the same answers, from sysfs alone.
    ASSERT_EQ(chmod(base.path().c_str(), 0755), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(100);
        int wrong = 0;
        for (const DestCase &c : media.cases)
            if (dest_on_source(c.dest.c_str(), c.source.c_str()) != c.verdict) {
                fprintf(stderr, "as a user: %s\n", c.what);
                wrong++;
            }
        _exit(wrong);
    }
    int status = -1;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "cases answered otherwise without root";
}

// A second loop device over the same image as a loop source is the source.
TEST(DestRule, TwoLoopsOverOneImageAreOneSource) {
    if (!have_root()) GTEST_SKIP() << "needs root for loop devices";
    TempDir base("dest-rule");
    const stdfs::path b = base.path();
    const std::string img = (b / "one.img").string();
    ASSERT_TRUE(make_sparse_image(img, 16 << 20));
    ASSERT_EQ(run_quiet("mkfs.ext4 -q -F '" + img + "'"), 0);
    LoopDevice source(img);
    ASSERT_TRUE(source.ok()) << "no loop device";
    LoopVolume again;
    ASSERT_TRUE(again.attach(img, (b / "again").string()));
    EXPECT_EQ(dest_on_source((b / "again" / "out").c_str(), source.path().c_str()),
              DEST_SOURCE_VOLUME);
    EXPECT_EQ(dest_on_source((b / "out").c_str(), source.path().c_str()), DEST_CLEAR);
}

TEST(DestRule, NothingToJudge) {
    TempDir base("dest-rule");
    const std::string dir = base.path().string();
    EXPECT_EQ(dest_on_source(nullptr, "/dev/null"), DEST_CLEAR);
    EXPECT_EQ(dest_on_source(dir.c_str(), nullptr), DEST_CLEAR);
    EXPECT_EQ(dest_on_source(dir.c_str(), (dir + "/no-such.img").c_str()), DEST_CLEAR);
    EXPECT_EQ(dest_on_source("", dir.c_str()), DEST_CLEAR);
}

}  // namespace
