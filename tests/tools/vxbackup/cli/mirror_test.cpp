// The program mirroring test-made trees on tmpfs and on ext4, as the
// backend runs it: its lines, its status and the mirrored tree.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "tests/support/full_tmpfs.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"
#include "tests/tools/vxbackup/cli/backup_run.h"
#include "tools/vxbackup/cli/tool_main.h"

namespace {

// The braces make the redirection cover the whole command list, so a comparison with "" also fails
// on a message from any command in it.
std::string sh(const std::string &command) {
    return sktest::run_output("{ " + command + "; } 2>&1");
}
int run(const std::string &command) {
    return sktest::run_quiet("{ " + command + "; }");
}
// Single quotes protect spaces and commas from the shell; the path itself must not contain a
// single quote.
std::string q(const std::string &p) {
    return "'" + p + "'";
}

// The block is never larger than the file, so thousands of 2 KiB files do not each fill 1 MiB.
// With size 0 the block is empty, but the loop does not start.
void writeFile(const std::string &path, size_t size, char fill = 'x') {
    std::ofstream out(path, std::ios::binary);
    std::string block(std::min<size_t>(size, 1 << 20), fill);
    for (size_t done = 0; done < size; done += block.size())
        out.write(block.data(), std::min(block.size(), size - done));
}

// Percentages of the PROGRESS lines, in order.
std::vector<long> progressValues(const bkrun::Run &r) {
    // "PROGRESS," is nine characters long, and stol stops at the next comma: "PROGRESS,100,FIN"
    // gives 100.
    std::vector<long> v;
    for (const std::string &l : r.lines("PROGRESS,")) v.push_back(std::stol(l.substr(9)));
    return v;
}

std::string describe(const bkrun::Run &r) {
    return "status " + std::to_string(r.status) + "\n" + r.out + r.err;
}

// A volume of the kind given, mounted on <temp>/vol (root), or a plain
// folder of /tmp elsewhere.
class Volume : public testing::TestWithParam<const char *> {
  protected:
    // A skip or a failed assertion here keeps the test body from running, but TearDown still runs,
    // so it must cope with a volume that is only partly set up.
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        base_ = dir_.path().string();
        vol_ = base_ + "/vol";
        ASSERT_EQ(mkdir(vol_.c_str(), 0755), 0);
        const std::string kind = GetParam();
        if (kind != "plain" && !sktest::have_root()) GTEST_SKIP() << "mounting needs root";
        if (kind == "tmpfs") {
            ASSERT_EQ(run("mount -t tmpfs -o size=256m,nosuid,nodev tmpfs " + q(vol_)), 0);
            // Set only once the mount has succeeded, so TearDown unmounts by hand only what was
            // mounted by hand.
            mountedByHand_ = true;
        } else if (kind == "ext4") {
            const std::string image = base_ + "/ext4.img";
            // truncate makes a sparse image, and -F lets mkfs.ext4 work on a regular file instead
            // of a device.
            ASSERT_EQ(run("truncate -s 256M " + q(image) + " && mkfs.ext4 -q -F " + q(image) +
                          " >/dev/null 2>&1"),
                      0);
            loop_ = std::make_unique<sktest::LoopDevice>(image);
            if (!loop_->ok()) GTEST_SKIP() << "no loop device";
            mount_ = std::make_unique<sktest::Mount>(loop_->path(), vol_);
            ASSERT_TRUE(mount_->ok());
        }
        // Only the paths are set here; each test creates the source itself, or leaves it absent on
        // purpose.
        src_ = vol_ + "/src";
        dst_ = vol_ + "/dst";
    }
    void TearDown() override {
        if (mountedByHand_) sktest::unmount_dir(vol_);
        // The mount goes before the loop device it uses, the reverse of the order in SetUp.
        mount_.reset();
        loop_.reset();
    }

    // The tree holds nested and empty folders, a symbolic link, a fifo and a name with commas,
    // which would break a reader that splits progress lines at every comma.
    void makeTree() {
        ASSERT_EQ(
            run("mkdir -p " + q(src_ + "/d/e") + " " + q(src_ + "/empty") + " && echo one > " +
                q(src_ + "/one") + " && echo two > " + q(src_ + "/d/a,b,c.txt") + " && ln -s one " +
                q(src_ + "/link") + " && mkfifo " + q(src_ + "/d/fifo")),
            0);
        writeFile(src_ + "/d/e/big", 3u << 20, 'b');
        writeFile(src_ + "/d/e/mid", 1u << 20, 'm');
    }

    // Declared first and so destroyed last: the folder outlives the mount and the loop device
    // whose image lies in it.
    sktest::TempDir dir_{"vxbackup"};
    std::string base_, vol_, src_, dst_;
    std::unique_ptr<sktest::LoopDevice> loop_;
    std::unique_ptr<sktest::Mount> mount_;
    bool mountedByHand_ = false;
};

TEST_P(Volume, MirrorsTheTreeThenCopiesNothing) {
    makeTree();
    const bkrun::Run r = bkrun::run({src_, dst_});
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lastLine(), "PROGRESS,100,FIN");
    EXPECT_TRUE(r.lines("ERROR").empty());
    EXPECT_TRUE(r.lines("WARN").empty());
    EXPECT_EQ(r.err, "");
    // The program's own .com.quorbitlabs.backup exists only in the destination, and diff cannot
    // compare a fifo's contents, so both are left out; the fifo is checked separately below. Links
    // are compared as links.
    EXPECT_EQ(sh("diff -r --no-dereference -x .com.quorbitlabs.backup -x fifo " + q(src_) + " " +
                 q(dst_)),
              "");
    const std::vector<long> values = progressValues(r);
    // At least three values are needed, or the check for falling progress would prove little.
    ASSERT_GE(values.size(), 3u);
    for (size_t i = 1; i < values.size(); ++i) EXPECT_GE(values[i], values[i - 1]) << i;
    EXPECT_LE(values.front(), 5);
    const auto lines = r.lines();
    bool commaPath = false;
    for (const std::string &l : lines) {
        if (l.rfind("PROGRESS,", 0) != 0) continue;
        // The search starts after "PROGRESS,", so it finds the comma behind the percentage. All
        // that follows it is the path, including its own commas.
        const size_t second = l.find(',', 9);
        if (second != std::string::npos && l.substr(second + 1) == src_ + "/d/a,b,c.txt")
            commaPath = true;
    }
    EXPECT_TRUE(commaPath) << "the path with commas written whole at the end of its line";
    EXPECT_EQ(sh("find " + q(dst_ + "/d/fifo") + " -type p"), dst_ + "/d/fifo\n");

    // Folders get their metadata again; no entry is copied again.
    const std::string before =
        sh("cd " + q(dst_) + " && find . ! -type d -printf '%p %i %C@ %T@\\n' | sort");
    const bkrun::Run again = bkrun::run({src_, dst_});
    SCOPED_TRACE(describe(again));
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.lastLine(), "PROGRESS,100,FIN");
    // The slash matters: the source folder itself may be named again, but no entry below it.
    for (const std::string &l : again.lines())
        EXPECT_EQ(l.find(src_ + "/"), std::string::npos)
            << "an entry reported on the second run: " << l;
    // Inode, change time and modification time together reveal a second copy: a replaced file has
    // a new inode, and one rewritten in place gets a new change time even if its modification time
    // is put back.
    EXPECT_EQ(sh("cd " + q(dst_) + " && find . ! -type d -printf '%p %i %C@ %T@\\n' | sort"),
              before);
}

TEST_P(Volume, DeleteRemovesWithRemovedLines) {
    makeTree();
    ASSERT_EQ(bkrun::run({src_, dst_}).status, 0);
    // This leaves three things that only the destination has: "one" from the first run, a file
    // with a comma in its name, and a folder with a file in it.
    ASSERT_EQ(run("rm " + q(src_ + "/one") + " && echo x > " + q(dst_ + "/extra,1") + " && mkdir " +
                  q(dst_ + "/old") + " && echo y > " + q(dst_ + "/old/f")),
              0);
    // Without --delete the extra entries stay and no REMOVED line appears.
    const bkrun::Run kept = bkrun::run({src_, dst_});
    EXPECT_EQ(kept.status, 0);
    EXPECT_TRUE(kept.lines("REMOVED").empty());
    EXPECT_EQ(access((dst_ + "/extra,1").c_str(), F_OK), 0);

    const bkrun::Run r = bkrun::run({"--delete", src_, dst_});
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lastLine(), "PROGRESS,100,FIN");
    std::vector<std::string> removed;
    // "REMOVED," is eight characters long; the next comma ends the second field, and the rest is
    // the path, so "extra,1" stays whole.
    for (const std::string &l : r.lines("REMOVED,"))
        removed.push_back(l.substr(l.find(',', 8) + 1));
    std::sort(removed.begin(), removed.end());
    // A removed folder is reported once: "old" has a line, "old/f" has none.
    EXPECT_EQ(removed, (std::vector<std::string>{dst_ + "/extra,1", dst_ + "/old", dst_ + "/one"}));
    EXPECT_EQ(sh("diff -r --no-dereference -x .com.quorbitlabs.backup -x fifo " + q(src_) + " " +
                 q(dst_)),
              "");
}

TEST_P(Volume, OperandsAfterTheSecondAndExclusions) {
    makeTree();
    const std::string patterns = base_ + "/patterns";
    // Mixes a comment, an empty line, a padded pattern with CR LF and a last line without an end;
    // two patterns remain.
    std::ofstream(patterns, std::ios::binary) << "# none\r\n\r\n  /d/e/big$  \r\nmid$";
    // "--dry-run" after the operands is a third operand: the run is real.
    const bkrun::Run r = bkrun::run({"--exclude=", "--exclude", " \t", "--exclude", "/one$",
                                     "--exclude-from", patterns, src_, dst_, "--dry-run"});
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lastLine(), "PROGRESS,100,FIN");
    // "one", "d/e/big" and "d/e/mid" are gone. Their folder stays although it is now empty, and
    // "link" is copied although its target is not.
    EXPECT_EQ(sh("cd " + q(dst_) + " && find . | sort"),
              ".\n./.com.quorbitlabs.backup\n./d\n./d/a,b,c.txt\n./d/e\n"
              "./d/fifo\n./empty\n./link\n")
        << "empty patterns dropped, the others applied";
}

TEST_P(Volume, MissingSourceIsAnError) {
    const bkrun::Run r = bkrun::run({vol_ + "/absent", dst_});
    SCOPED_TRACE(describe(r));
    // The exit status repeats the number in the ERROR line.
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.lines("ERROR,"), std::vector<std::string>{"ERROR,2,Item does not exist."});
    EXPECT_TRUE(r.lines("PROGRESS,100,FIN").empty());
    EXPECT_EQ(r.lastLine(), "1 warnings were encountered.")
        << "the WARN line about the source stays";
}

TEST_P(Volume, RefusedSourcesAreErrors) {
    makeTree();
    struct Refusal {
        std::string source, store;
    };
    // The store inside the source, the source inside the store, and both the same folder.
    const Refusal cases[] = {{src_, src_ + "/d/inner"}, {src_ + "/d", src_}, {src_, src_}};
    for (const Refusal &c : cases) {
        SCOPED_TRACE(c.source + " -> " + c.store);
        const bkrun::Run r = bkrun::run({c.source, c.store});
        SCOPED_TRACE(describe(r));
        EXPECT_NE(r.status, 0);
        // Exactly one ERROR line, so a refusal is not reported again on the way out.
        EXPECT_EQ(r.lines("ERROR,").size(), 1u);
        EXPECT_TRUE(r.lines("PROGRESS,100,FIN").empty());
    }
}

TEST_P(Volume, UnreadableSourceFolderIsAnError) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs another user";
    // Root is not held back by mode 0700, so the program has to run as another user. The
    // destination is open to everyone, which leaves the source as the only folder that refuses.
    ASSERT_EQ(run("mkdir -m 0700 " + q(src_) + " && mkdir -m 0777 " + q(dst_) + " && echo a > " +
                  q(src_ + "/a")),
              0);
    // The other user must be able to pass through the temporary folder to reach both paths.
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    // --clear-groups also drops the supplementary groups, which a change of user and group id
    // alone would leave in place.
    bkrun::Invocation call{
        {src_, dst_}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, {}, 60};
    const bkrun::Run r = bkrun::run(call);
    SCOPED_TRACE(describe(r));
    EXPECT_NE(r.status, 0);
    ASSERT_EQ(r.lines("ERROR,").size(), 1u);
    EXPECT_TRUE(r.lines("PROGRESS,100,FIN").empty());
}

TEST_P(Volume, SignalEndsWithFin) {
    ASSERT_EQ(mkdir(src_.c_str(), 0755), 0);
    // Enough files that the signal arrives while many are still to be copied.
    for (int i = 0; i < 4000; ++i) writeFile(src_ + "/f" + std::to_string(i), 2048);
    // With the slash, a line about the source folder itself does not set off the signal; the first
    // entry below it does.
    const std::string inside = src_ + "/";
    bkrun::Invocation call{{src_, dst_},
                     {},
                     [&](const std::string &out) { return out.find(inside) != std::string::npos; },
                     120};
    const bkrun::Run r = bkrun::run(call);
    SCOPED_TRACE(r.lastLine());
    // A run ended by SIGTERM also reports FIN and 0, so these do not prove a full copy; only the
    // count of files below shows that it stopped early.
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lastLine(), "PROGRESS,100,FIN");
    EXPECT_TRUE(r.lines("ERROR").empty());
    EXPECT_LT(std::stoi(sh("find " + q(dst_) + " -type f -name 'f*' | wc -l")), 4000)
        << "the mirror stopped early";
}

TEST_P(Volume, UserMirrorsTheirOwnTree) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs another user";
    makeTree();
    ASSERT_EQ(chmod(base_.c_str(), 0755), 0);
    // The tree was made by root, so it changes hands only now; the destination must belong to the
    // same user for the mirror to write there.
    ASSERT_EQ(run("mkdir " + q(dst_) + " && chown -R 65534:65534 " + q(src_) + " " + q(dst_)), 0);
    bkrun::Invocation call{
        {src_, dst_}, {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}, {}, 120};
    const bkrun::Run r = bkrun::run(call);
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lastLine(), "PROGRESS,100,FIN");
    EXPECT_TRUE(r.lines("ERROR").empty());
    EXPECT_TRUE(r.lines("WARN").empty());
    // Prints only entries with a wrong owner, so empty output is the pass; the program's own entry
    // is pruned first.
    EXPECT_EQ(sh("cd " + q(dst_) +
                 " && find . -path ./.com.quorbitlabs.backup -prune -o ! -user 65534 -print"),
              "");
    EXPECT_EQ(sh("diff -r --no-dereference -x .com.quorbitlabs.backup -x fifo " + q(src_) + " " +
                 q(dst_)),
              "");
}

TEST_P(Volume, IdleIoClassIsRaised) {
    makeTree();
    // ionice starts the program in the idle class. It has to raise itself, because a failed raise
    // ends with 45, as IoPriorityCheck shows.
    bkrun::Invocation call{{src_, dst_}, {"ionice", "-c3"}, {}, 120};
    const bkrun::Run r = bkrun::run(call);
    SCOPED_TRACE(describe(r));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lastLine(), "PROGRESS,100,FIN");
}

// Each Volume test runs once per kind; without root, "tmpfs" and "ext4" are skipped in SetUp.
INSTANTIATE_TEST_SUITE_P(Kinds, Volume, testing::Values("plain", "tmpfs", "ext4"));

TEST(Mirror, FullDestinationIsAnError) {
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for the small tmpfs";
    sktest::TempDir dir("vxbackup");
    ASSERT_TRUE(dir.ok());
    const std::string src = dir.path().string() + "/src";
    ASSERT_EQ(mkdir(src.c_str(), 0755), 0);
    writeFile(src + "/a", 100 << 10);
    writeFile(src + "/big", 3u << 20);
    writeFile(src + "/z", 100 << 10);
    // Kept beside the small tmpfs and not inside it, so the output neither needs space there nor
    // goes away with it.
    const std::string out = dir.path().string() + "/out";
    const int status =
        sktest::in_small_tmpfs(dir.path().string() + "/dst", 1024, [&](const std::string &dst) {
            const bkrun::Run r = bkrun::run({src, dst + "/store"});
            std::ofstream(out) << r.out;
            return r.status;
        });
    const std::string text = sktest::read_file(out);
    // 28 is ENOSPC on Linux; the status and the ERROR line carry the same number.
    EXPECT_EQ(status, 28) << text;
    EXPECT_NE(text.find("\nERROR,28,"), std::string::npos) << text;
    EXPECT_EQ(text.find("FIN"), std::string::npos) << text;
}

TEST(Mirror, BuiltInExclusionsAndTheSyncFolderFilter) {
    sktest::TempDir dir("vxbackup");
    ASSERT_TRUE(dir.ok());
    const std::string src = dir.path().string() + "/src", dst = dir.path().string() + "/dst";
    const std::string docs = src + "/Users/u/Library/Mobile Documents";
    // The file names go through "$f" in quotes because "Mobile Documents" contains a space.
    ASSERT_EQ(run("mkdir -p " + q(docs + "/x") + " " + q(src + "/.fseventsd") + " " +
                  q(src + "/lost+found") + " && for f in " + q(docs + "/.hidden") + " " +
                  q(docs + "/.localized") + " " + q(docs + "/x/f") + " " + q(src + "/.hidden") +
                  " " + q(src + "/.fseventsd/e") + " " + q(src + "/a.com.quorbitlabs.tmp.1") + " " +
                  q(src + "/kept") + "; do echo x > \"$f\"; done"),
              0);
    const bkrun::Run r = bkrun::run({src, dst});
    SCOPED_TRACE(r.out);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lastLine(), "PROGRESS,100,FIN");
    EXPECT_EQ(r.out.find("Exception"), std::string::npos);
    // Inside "Mobile Documents" the hidden file is dropped but ".localized" and "x/f" pass, while
    // ".hidden" at the top is kept, so that filter belongs to the folder and not to the name. The
    // contents of ".fseventsd" and the file with ".com.quorbitlabs.tmp." in its name are missing
    // everywhere.
    EXPECT_EQ(
        sh("cd " + q(dst) + " && find . ! -type d | sort"),
        "./.com.quorbitlabs.backup\n./.hidden\n./Users/u/Library/Mobile Documents/.localized\n"
        "./Users/u/Library/Mobile Documents/x/f\n./kept\n");
}

struct PolicyCase {
    const char *name;
    int current;  // what ioprio_get answers
    int setter;   // what ioprio_set answers
    bool setCalled;
    int status;
    const char *out;
};

// Linux keeps the I/O class above bit 13 and the level below it: class 2, level 4 gives 16388.
constexpr int kBestEffort = (2 << 13) | 4;

// No arguments: past the check the program stops with 22.
[[noreturn]] void checkPolicyInChild(const std::string &outFile, const PolicyCase &c) {
    // toolMain prints to descriptor 1, so it is pointed at the file; O_TRUNC removes the text of
    // the case before.
    const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    bool called = false;
    int given = 0;
    VX::backup::IoPriorityCalls calls{[&] { return c.current; },
                                      [&](int v) {
                                          called = true;
                                          given = v;
                                          return c.setter;
                                      }};
    char program[] = "vxbackup";
    char *argv[] = {program, nullptr};
    const int status = VX::backup::toolMain(1, argv, calls);
    // Output to a file is buffered and _Exit does not flush it, so without this the ERROR line
    // would be lost.
    std::fflush(stdout);
    // The value is compared only if the setter ran; 99 then marks a wrong use of the setter, apart
    // from the expected 22 and 45.
    const bool right = called == c.setCalled && (!called || given == kBestEffort);
    std::_Exit(right ? status : 99);
}

TEST(Mirror, IoPriorityCheck) {
    constexpr int idle = 3 << 13, bestEffort = kBestEffort, realtime = 1 << 13;
    // An answer of -1 is treated like the idle class and leads to the setter. Where no call is
    // expected the setter would fail, so a needless call could not pass unnoticed.
    const PolicyCase cases[] = {
        {"idle, setter fails", idle, -1, true, 45,
         "ERROR,45,I/O throttle detected. This is not a supported config.\n"},
        {"idle, raised", idle, 0, true, 22, ""},
        {"unreadable, setter fails", -1, -1, true, 45,
         "ERROR,45,I/O throttle detected. This is not a supported config.\n"},
        {"default class", 0, -1, false, 22, ""},
        {"best effort", bestEffort, -1, false, 22, ""},
        {"real time", realtime, -1, false, 22, ""},
    };
    sktest::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string outFile = (dir.path() / "out").string();
    for (const PolicyCase &c : cases) {
        SCOPED_TRACE(c.name);
        // The file is read only after the child has ended, so its output is complete.
        EXPECT_EXIT(checkPolicyInChild(outFile, c), testing::ExitedWithCode(c.status), "");
        EXPECT_EQ(sktest::read_file(outFile), c.out);
    }
}

}  // namespace
