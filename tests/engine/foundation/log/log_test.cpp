#include "engine/foundation/log/log.h"

#include "engine/foundation/globals/be_globals.h"

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string line;
    while (std::getline(ss, line)) out.push_back(line);
    return out;
}

// Seconds of a "%6d.%03d " time stamp, or -1 when the line has none.
double stamp_of(const std::string &line) {
    if (line.size() < 11 || line[6] != '.' || line[10] != ' ' || !isdigit(line[5])) return -1;
    for (int i = 0; i < 10; i++) {
        if (i != 6 && !isdigit(line[i]) && !(i < 5 && line[i] == ' ')) return -1;
    }
    return atof(line.substr(0, 10).c_str());
}

// The text after the time stamp of a stamped line.
std::string body(const std::string &line) {
    EXPECT_GE(stamp_of(line), 0) << "no time stamp: " << line.substr(0, 40);
    return line.size() > 11 ? line.substr(11) : "";
}

// The 24-character local time text of ctime.
bool is_ctime_text(const std::string &s) {
    struct tm tm {};
    const char *end = strptime(s.c_str(), "%a %b %d %H:%M:%S %Y", &tm);
    return s.size() == 24 && end == s.c_str() + s.size();
}

class LogTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        path = dir / "ScanEngineLog.txt";
        log_set_autoflush(1);
        log_set_level(0);
        while (log_prefix_count() > 0) log_pop_prefix();
        log_set_path(path.c_str());
        log_restart();
    }
    void TearDown() override {
        log_close();
        log_set_path("");
        while (log_prefix_count() > 0) log_pop_prefix();
    }
    // The lines after the four header lines.
    std::vector<std::string> logged() {
        auto all = lines_of(sktest::read_file(path));
        if (all.size() < 4) return {};
        return std::vector<std::string>(all.begin() + 4, all.end());
    }
    sktest::TempDir tmp{"sklog"};
    fs::path dir, path;
};

TEST_F(LogTest, NoPathDropsLinesQuietly) {
    fs::remove(path);
    log_set_path("");
    errno = EIO;
    log_printf("nothing %d", 1);
    log_printf_raw("nothing");
    EXPECT_EQ(errno, EIO);
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(LogTest, HeaderThenStampedLineWithPrefixes) {
    std::string program = fs::read_symlink("/proc/self/exe");
    log_set_program(program.c_str());
    log_restart();
    log_push_prefix("I");
    log_push_prefix("-[ScanEngine set_workspace_location:]");
    log_printf("FE CMD Enter");

    auto all = lines_of(sktest::read_file(path));
    ASSERT_EQ(all.size(), 5u);
    EXPECT_EQ(all[0].rfind("Log started at ", 0), 0u);
    EXPECT_TRUE(is_ctime_text(all[0].substr(15))) << all[0];
    EXPECT_EQ(all[1], "Program=\"" + program + "\"");
    struct stat sb;
    ASSERT_EQ(stat(program.c_str(), &sb), 0);
    char owner[128];
    snprintf(owner, sizeof owner, "Owner=%d, group=%d, mode=%o", int(sb.st_uid), int(sb.st_gid),
             unsigned(sb.st_mode));
    EXPECT_EQ(all[2], owner);
    char ids[128];
    snprintf(ids, sizeof ids, "UID=%d, GID=%d, EUID=%d, EGID=%d", int(getuid()), int(getgid()),
             int(geteuid()), int(getegid()));
    EXPECT_EQ(all[3], ids);
    EXPECT_EQ(all[4].substr(0, 8), "     0.0") << all[4];
    EXPECT_EQ(body(all[4]), "I -[ScanEngine set_workspace_location:] FE CMD Enter");
}

TEST_F(LogTest, MissingProgramGivesZeroOwnerLine) {
    log_set_program((dir / "no-such-program").c_str());
    log_restart();
    auto all = lines_of(sktest::read_file(path));
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(all[2], "Owner=0, group=0, mode=0");
}

TEST_F(LogTest, PrefixStackHoldsSixAndNeverGoesNegative) {
    static const char *names[] = {"A", "B", "C", "D", "E", "F", "G"};
    for (const char *n : names) log_push_prefix(n);
    EXPECT_EQ(log_prefix_count(), 6);
    log_printf("seven");
    for (int i = 0; i < 7; i++) log_pop_prefix();
    EXPECT_EQ(log_prefix_count(), 0);
    log_pop_prefix();
    EXPECT_EQ(log_prefix_count(), 0);
    log_printf("none");

    log_push_prefix("A");
    log_push_prefix("X");
    log_push_prefix("Y");
    log_set_prefix(1, "B");  // becomes the innermost; Y is gone
    EXPECT_EQ(log_prefix_count(), 2);
    log_set_prefix(6, "ignored");
    log_set_prefix(-1, "ignored");
    EXPECT_EQ(log_prefix_count(), 2);
    log_printf("set");
    log_set_prefix(0, nullptr);  // an empty slot ends the printed prefixes
    log_printf("empty");

    auto l = logged();
    ASSERT_EQ(l.size(), 4u);
    EXPECT_EQ(body(l[0]), "A B C D E F seven");
    EXPECT_EQ(body(l[1]), "none");
    EXPECT_EQ(body(l[2]), "A B set");
    EXPECT_EQ(body(l[3]), "empty");
}

TEST_F(LogTest, OverlongTextIsCutWithMark) {
    std::string big(70000, 'x');
    errno = ENOENT;
    std::string err = strerror(ENOENT);
    log_printf("%s", big.c_str());
    log_printf_errno("%s", big.c_str());
    EXPECT_EQ(errno, ENOENT);
    log_printf_raw("%s", big.c_str());
    errno = 0;
    log_printf_errno("%s", "no error set");
    log_printf_errno("exact %d", 65000);

    auto l = logged();
    ASSERT_EQ(l.size(), 5u);
    std::string plain = body(l[0]);
    EXPECT_EQ(plain.size(), 65535u);
    EXPECT_EQ(plain.substr(plain.size() - 4), "x***");

    std::string with_err = body(l[1]);
    size_t kept = 65536 - (err.size() + 3) - 1;
    EXPECT_EQ(with_err.size(), kept + 2 + err.size());
    EXPECT_EQ(with_err.substr(kept - 4, 4), "x***");
    EXPECT_EQ(with_err.substr(kept), ": " + err);

    EXPECT_EQ(l[2].size(), 65535u);  // raw: no stamp
    EXPECT_EQ(l[2].substr(65531), "x***");
    EXPECT_EQ(body(l[3]), "no error set");
    EXPECT_EQ(body(l[4]), "exact 65000");
}

TEST_F(LogTest, ErrnoFormAddsSystemText) {
    errno = EACCES;
    log_printf_errno("open %s", "/x");
    EXPECT_EQ(errno, EACCES);
    auto l = logged();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(body(l[0]), std::string("open /x: ") + strerror(EACCES));
}

TEST_F(LogTest, LevelGatesDebugAndVerbose) {
    struct Case { int level; const char *expected; };
    const Case cases[] = {{0, ""}, {1, "d l1 "}, {2, "d v l1 l2 "}, {3, "d v l1 l2 "}};
    for (const Case &c : cases) {
        log_restart();
        log_set_level(c.level);
        log_debug("d");
        log_verbose("v");
        log_level_printf(1, "l1");
        log_level_printf(2, "l2");
        log_level_printf(4, "l4");
        std::string got;
        for (auto &line : logged()) got += body(line) + " ";
        EXPECT_EQ(got, c.expected) << "level " << c.level;
    }
    log_set_level(0);
}

TEST_F(LogTest, RotationKeepsRequestedOldLogs) {
    struct Case {
        bool current, old1, old2;
        int keep;
        std::vector<std::pair<std::string, std::string>> after;  // name, content
    };
    const Case cases[] = {
        {true, true, true, 1, {{"ScanEngineLog-1.txt", "cur"}}},
        {true, true, true, 2, {{"ScanEngineLog-1.txt", "cur"}, {"ScanEngineLog-2.txt", "one"}}},
        {true, true, true, 0, {}},
        {true, false, false, 1, {{"ScanEngineLog-1.txt", "cur"}}},
        {false, true, true, 1, {{"ScanEngineLog-1.txt", "one"}, {"ScanEngineLog-2.txt", "two"}}},
    };
    log_close();
    log_set_path("");
    for (const Case &c : cases) {
        fs::path d = dir / "rot";
        fs::remove_all(d);
        fs::create_directory(d);
        if (c.current) std::ofstream(d / "ScanEngineLog.txt") << "cur";
        if (c.old1) std::ofstream(d / "ScanEngineLog-1.txt") << "one";
        if (c.old2) std::ofstream(d / "ScanEngineLog-2.txt") << "two";
        EXPECT_EQ(log_rotate((d / "ScanEngineLog.txt").c_str(), c.keep), 0);
        std::vector<std::pair<std::string, std::string>> got;
        for (auto &e : fs::directory_iterator(d)) got.emplace_back(e.path().filename(), sktest::read_file(e.path()));
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.after) << "keep " << c.keep << " current " << c.current;
    }
}

TEST_F(LogTest, OldLogNamesAndFolder) {
    struct Case { std::string path; int n; std::string name; std::string folder; };
    std::string d = dir.string();
    const Case cases[] = {
        {d + "/w/ScanEngineLog.txt", 2, d + "/w/ScanEngineLog-2.txt", d + "/w"},
        {d + "/w/ScanEngineLog.txt", 1, d + "/w/ScanEngineLog-1.txt", d + "/w"},
        {d + "/w/ScanEngineLog.txt", 0, d + "/w/ScanEngineLog.txt", d + "/w"},
        {d + "/w.d/log", 2, d + "/w.d/log-2", d + "/w.d"},
        {"ScanEngineLog.txt", 1, "ScanEngineLog-1.txt", "."},
    };
    for (const Case &c : cases) {
        log_set_path(c.path.c_str());
        EXPECT_EQ(log_get_filename(c.n), c.name);
        char folder[1024];
        EXPECT_EQ(std::string(log_get_dir(folder, sizeof folder)), c.folder);
    }
    EXPECT_TRUE(fs::is_directory(dir / "w.d"));  // the missing folder was made
    EXPECT_EQ(fs::status(dir / "w.d").permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(LogTest, PlantedLinksAreNeitherWrittenNorChowned) {
    fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    bool root = geteuid() == 0;
    if (root) {
        ASSERT_EQ(chown(victim.c_str(), 12345, 12345), 0);
    }
    for (bool hard : {false, true}) {
        log_close();
        fs::remove(path);
        if (hard) {
            fs::create_hard_link(victim, path);
        } else {
            fs::create_symlink(victim, path);
        }
        log_restart();
        log_printf("must not land in the victim");
        EXPECT_EQ(sktest::read_file(victim), "keep") << (hard ? "hard link" : "symlink");
        struct stat sb;
        ASSERT_EQ(stat(victim.c_str(), &sb), 0);
        if (root) {
            EXPECT_EQ(sb.st_uid, 12345u);
        }
    }
}

TEST_F(LogTest, FileAndFolderGoToTheRealUser) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    setenv("SUDO_UID", "4321", 1);
    setenv("SUDO_GID", "4322", 1);
    unsetenv("PKEXEC_UID");
    be_init_real_user();
    fs::path mine = dir / "mine", roots = dir / "roots";
    fs::create_directory(mine);
    fs::create_directory(roots);
    ASSERT_EQ(chown(dir.c_str(), 4321, 4322), 0);
    ASSERT_EQ(chown(mine.c_str(), 4321, 4322), 0);
    chmod(roots.c_str(), 0755);
    std::ofstream(roots / "ScanEngineLog.txt") << "root's";
    // The user's own folder, a missing one in root's folder, root's folder.
    const fs::path folders[] = {mine / "ws", roots / "ws", roots};
    std::vector<std::pair<struct stat, struct stat>> got;
    for (const fs::path &folder : folders) {
        fs::path log = folder / "ScanEngineLog.txt";
        EXPECT_EQ(log_rotate(log.c_str(), 1), 0);
        log_set_path(log.c_str());
        log_printf("line");
        struct stat f {}, d {};
        f.st_uid = d.st_uid = 99;
        stat(log.c_str(), &f);
        stat(folder.c_str(), &d);
        got.emplace_back(f, d);
    }
    log_set_path("");
    unsetenv("SUDO_UID");
    unsetenv("SUDO_GID");
    be_init_real_user();
    EXPECT_EQ(got[0].first.st_uid, 4321u);
    EXPECT_EQ(got[0].first.st_gid, 4322u);
    EXPECT_EQ(got[0].second.st_uid, 4321u);
    EXPECT_EQ(got[0].second.st_mode & 0777, 0700u);
    // Where the user may make nothing, root makes, rotates and gives away
    // nothing for them.
    EXPECT_FALSE(fs::exists(roots / "ws"));
    EXPECT_EQ(sktest::read_file(roots / "ScanEngineLog.txt"), "root's");
    EXPECT_EQ(got[2].first.st_uid, 0u);
    EXPECT_FALSE(fs::exists(roots / "ScanEngineLog-1.txt"));
}

TEST_F(LogTest, MoveCopiesStartedLog) {
    log_printf("before");
    fs::path moved = dir / "moved.txt";
    log_move(moved.c_str());
    log_printf("after");
    EXPECT_EQ(log_get_filename(0), moved.string());
    auto old_lines = lines_of(sktest::read_file(path));
    auto new_lines = lines_of(sktest::read_file(moved));
    ASSERT_EQ(old_lines.size(), 5u);
    ASSERT_EQ(new_lines.size(), 6u);  // the copy, then the next line; no second header
    EXPECT_EQ(body(new_lines[4]), "before");
    EXPECT_EQ(body(new_lines[5]), "after");

    // With the stream open at the move, the new place starts a new header.
    log_set_autoflush(0);
    log_printf("open");
    fs::path again = dir / "again.txt";
    log_move(again.c_str());
    log_printf("fresh");
    log_set_autoflush(1);
    auto l = lines_of(sktest::read_file(again));
    ASSERT_EQ(l.size(), 12u);
    EXPECT_EQ(body(l[6]), "open");
    EXPECT_EQ(l[7].rfind("Log started at ", 0), 0u);
    EXPECT_EQ(body(l[11]), "fresh");
}

TEST_F(LogTest, FlushMakesBufferedLinesVisible) {
    log_set_autoflush(0);
    log_printf("buffered");
    log_flush();
    auto l = logged();
    ASSERT_EQ(l.size(), 1u);
    EXPECT_EQ(body(l[0]), "buffered");
    log_printf("second");
    log_set_autoflush(1);  // closes the stream
    EXPECT_EQ(logged().size(), 2u);
}

TEST_F(LogTest, HexDumpElidesRepeatedRows) {
    std::vector<unsigned char> same(64, 'A');
    log_hex_dump_at("Block", same.data(), 0, same.size());
    unsigned char mixed[20];
    for (int i = 0; i < 20; i++) mixed[i] = static_cast<unsigned char>(0x30 + i);
    mixed[3] = 0x01;
    log_hex_dump_at(nullptr, mixed, 0x1000, sizeof mixed);

    auto l = logged();
    std::string row_a = "00000000";
    for (int i = 0; i < 16; i++) row_a += " 41";
    row_a += "   AAAAAAAAAAAAAAAA";
    std::string last_a = "00000030";
    for (int i = 0; i < 16; i++) last_a += " 41";
    last_a += "   AAAAAAAAAAAAAAAA";
    std::string m0 = "00001000 30 31 32 01 34 35 36 37 38 39 3a 3b 3c 3d 3e 3f   012.456789:;<=>?";
    std::string m1 = "00001010 40 41 42 43" + std::string(12 * 3, ' ') + "   @ABC";
    std::vector<std::string> expected = {"Block",      row_a, "...\t...\t...\t...", last_a, "",
                                         "Hex dump:", m0,    m1,                  ""};
    ASSERT_EQ(l.size(), expected.size());
    for (size_t i = 0; i < l.size(); i++) {
        bool stamped = expected[i] == "Block" || expected[i] == "Hex dump:";
        EXPECT_EQ(stamped ? body(l[i]) : l[i], expected[i]) << "line " << i;
    }
}

TEST_F(LogTest, ThreadsNeverInterleaveLines) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([t] {
            for (int i = 0; i < 200; i++) log_printf("thread %d line %03d %s", t, i, "payload");
        });
    }
    for (auto &th : threads) th.join();
    auto l = logged();
    ASSERT_EQ(l.size(), 800u);
    int seen[4] = {};
    for (auto &line : l) {
        int t = -1, i = -1;
        char tail[16] = "";
        ASSERT_EQ(sscanf(body(line).c_str(), "thread %d line %d %15s", &t, &i, tail), 3) << line;
        ASSERT_TRUE(t >= 0 && t < 4) << line;
        EXPECT_EQ(i, seen[t]++) << line;  // each thread's lines in its order
        EXPECT_STREQ(tail, "payload");
        EXPECT_EQ(body(line).size(), strlen("thread 0 line 000 payload")) << line;
    }
}

}  // namespace

// A log file someone else made in a shared folder, open to all and held open
// for reading by its maker: root writes nothing into it. Root's own log is
// private whatever mode it had.
TEST_F(LogTest, LogFileOfAnotherUserIsRefusedAndOwnLogIsPrivate) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    chmod(dir.c_str(), 01777);
    const fs::path planted = dir / "planted.txt";
    ASSERT_EQ(std::system(("runuser -u nobody -- sh -c 'umask 0; : > " + planted.string() +
                           "; chmod 666 " + planted.string() + "'")
                              .c_str()),
              0);
    log_set_path(planted.c_str());
    log_printf("secret path /home/ann/private");
    EXPECT_EQ(sktest::read_file(planted), "");

    log_set_path(path.c_str());
    log_printf("mine");
    chmod(path.c_str(), 0666);
    log_close();
    log_printf("again");
    struct stat sb;
    ASSERT_EQ(stat(path.c_str(), &sb), 0);
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_NE(sktest::read_file(path).find("again"), std::string::npos);
}
