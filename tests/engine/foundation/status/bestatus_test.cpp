#include "engine/foundation/status/bestatus.h"

#include "tests/support/full_tmpfs.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <cstring>
#include <string>
#include <thread>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A shared memory name of this process, unlinked when the test ends, also
// when it fails.
struct ShmName {
    explicit ShmName(const char *what)
        : name(std::string("sktest-") + what + "-" + std::to_string(getpid())) {}
    ~ShmName() { shm_unlink(name.c_str()); }
    ShmName(const ShmName &) = delete;
    ShmName &operator=(const ShmName &) = delete;
    const char *c_str() const { return name.c_str(); }
    std::string name;
};

// Ends a writer child when the test ends, also when it fails.
struct KillChild {
    pid_t pid;
    ~KillChild() {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
};

// Each test starts from a clean static block.
class BeStatusTest : public ::testing::Test {
protected:
    void SetUp() override {
        bestatus_install(nullptr);
        bestatus_clear();
    }
    void TearDown() override { bestatus_install(nullptr); }
};

}  // namespace

TEST_F(BeStatusTest, ShmMapRoundsToPagesAndIsPrivate) {
    const struct { size_t size, mapped; } cases[] = {{0x9000, 0x9000}, {0x9001, 0xa000}, {1, 0x1000}};
    for (const auto &c : cases) {
        ShmName name("size");
        void *p = shm_map(name.c_str(), c.size);
        ASSERT_NE(p, nullptr);
        struct stat st{};
        ASSERT_EQ(stat(("/dev/shm/" + name.name).c_str(), &st), 0);
        EXPECT_EQ(size_t(st.st_size), c.mapped);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        shm_unmap(p, c.size);
    }
}

TEST_F(BeStatusTest, ShmMapReplacesAStaleBlock) {
    ShmName name("stale");
    int fd = shm_open(name.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 4096), 0);
    auto *old = static_cast<char *>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    close(fd);
    std::strcpy(old, "stale");
    auto *fresh = static_cast<char *>(shm_map(name.c_str(), kBeStatusSize));
    ASSERT_NE(fresh, nullptr);
    // The new block is a new object: writes to the old mapping don't reach it.
    EXPECT_EQ(fresh[0], 0);
    old[0] = 'X';
    EXPECT_EQ(fresh[0], 0);
    munmap(old, 4096);
    shm_unmap(fresh, kBeStatusSize);
}

TEST_F(BeStatusTest, TextWritersCutAndKeepCounterEven) {
    BeStatus *b = bestatus();
    bestatus_set_msg(std::string(100, 'm').c_str());
    EXPECT_EQ(std::string(b->msg), std::string(63, 'm'));
    bestatus_set_minor_phase(std::string(600, 'p').c_str());
    EXPECT_EQ(std::strlen(b->minor_phase), 511u);
    bestatus_set_progress_fmt(nullptr);
    EXPECT_STREQ(b->progress_fmt, "");
    int32_t cnt = b->update_cnt;
    EXPECT_EQ(cnt % 2, 0);
    EXPECT_GT(cnt, 0);

    bestatus_printf(4, "ignored %d", 1);
    EXPECT_EQ(b->update_cnt, cnt);
    const struct { int selector; const char *field; } routes[] = {
        {1, b->minor_phase}, {2, b->msg}, {3, b->summary_fmt},
        {-1, b->progress_fmt}, {-2, b->progress1_fmt},
    };
    for (const auto &r : routes) {
        bestatus_printf(r.selector, "Scanned %s %d", "%z of %Z", r.selector);
        EXPECT_EQ(std::string(r.field), "Scanned %z of %Z " + std::to_string(r.selector));
        EXPECT_EQ(b->update_cnt % 2, 0);
    }
    bestatus_printf_summary_fmt("%d files", 3);
    EXPECT_STREQ(b->summary_fmt, "3 files");
    cnt = b->update_cnt;
    bestatus_bump_update_cnt();
    EXPECT_EQ(b->update_cnt, (cnt + 3) & ~1);
}

TEST_F(BeStatusTest, RequestFlagsNeedPermission) {
    BeStatus *b = bestatus();
    EXPECT_EQ(bestatus_request_suspend(), -1);
    EXPECT_EQ(b->suspend_flag, 0);
    EXPECT_EQ(bestatus_request_early_end(), -1);
    bestatus_set_can_suspend(1);
    bestatus_set_can_early_end(1);
    EXPECT_EQ(bestatus_request_suspend(), 0);
    EXPECT_EQ(bestatus_request_early_end(), 0);
    EXPECT_EQ(b->suspend_flag, 1);
    EXPECT_EQ(b->early_end_flag, 1);
    bestatus_set_abort_flag();
    EXPECT_EQ(b->abort_flag, 1);
}

TEST_F(BeStatusTest, DisplayVariableRegistry) {
    BeStatus *b = bestatus();
    void *a = nullptr, *again = nullptr;
    std::string long_name(48, 'n');
    ASSERT_EQ(find_add_display_var(long_name.c_str(), kDvU4, "HFS", "%u", &a), 0);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(std::strlen(b->display_var[0].name), 47u);
    ASSERT_EQ(find_add_display_var(long_name.substr(0, 47).c_str(), kDvU4, "HFS", "%u", &again), 0);
    EXPECT_EQ(a, again);
    *static_cast<uint32_t *>(a) = 7;
    EXPECT_EQ(b->display_var[0].u.u4, 7u);

    // 16 groups and 16 formats at most.
    for (int i = 1; i < 16; i++) {
        void *o;
        ASSERT_EQ(find_add_display_var(("g" + std::to_string(i)).c_str(), kDvU4,
                                       ("group" + std::to_string(i)).c_str(),
                                       ("%" + std::to_string(i) + "u").c_str(), &o), 0);
    }
    void *o = &o;
    EXPECT_EQ(find_add_display_var("g16", kDvU4, "group16", "%u", &o), -1);
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(find_add_display_var("f16", kDvU4, "HFS", "%16u", &o), -1);
    // The slots refused above stay free and are taken by the next name.
    ASSERT_EQ(find_add_display_var("reuse", kDvU4, "HFS", "%u", &o), 0);
    EXPECT_EQ(b->max_display_vars, 17);
    EXPECT_STREQ(b->display_var[16].name, "reuse");

    // Up to 512 slots.
    for (int i = b->max_display_vars; i < 512; i++) {
        ASSERT_EQ(find_add_display_var(("v" + std::to_string(i)).c_str(), kDvU8, "HFS", "%u", &o), 0)
            << i;
    }
    EXPECT_EQ(find_add_display_var("the513th", kDvU4, "HFS", "%u", &o), -1);
    EXPECT_EQ(b->max_display_vars, 512);
}

TEST_F(BeStatusTest, StringTableTakes1023Bytes) {
    BeStatus *b = bestatus();
    void *s1 = nullptr, *s2 = nullptr, *s3 = nullptr;
    ASSERT_EQ(find_add_display_var("s1000", -1000, "GFM", "%s", &s1), 0);
    ASSERT_EQ(find_add_display_var("s23", -23, "GFM", "%s", &s2), 0);
    EXPECT_EQ(s1, static_cast<void *>(b->display_string_table));
    EXPECT_EQ(s2, static_cast<void *>(b->display_string_table + 1000));
    EXPECT_EQ(find_add_display_var("s1", -1, "GFM", "%s", &s3), -1);
    void *found = nullptr;
    ASSERT_EQ(find_add_display_var("s23", -23, "GFM", "%s", &found), 0);
    EXPECT_EQ(found, s2);
}

TEST_F(BeStatusTest, GenerateStrings) {
    sktest::TempDir dir;
    void *o;
    ASSERT_EQ(find_add_display_var("JPEG", kDvU4, "GFM", "%u", &o), 0);
    ASSERT_EQ(find_add_display_var("Folders", kDvU4, "HFS", "%u", &o), 0);
    std::string path = (dir.path() / "be.strings").string();
    unsetenv("STRTBL_DEBUG");
    ASSERT_EQ(bestatus_generate_strings(path.c_str()), 0);
    setenv("STRTBL_DEBUG", "1", 1);
    ASSERT_EQ(bestatus_generate_strings(path.c_str()), 0);
    unsetenv("STRTBL_DEBUG");
    EXPECT_EQ(sktest::read_file(path),
              "\"JPEG\" = \"JPEG\";\n\"Folders\" = \"Folders\";\n"
              "\"JPEG\" = \"xJPEG\";\n\"Folders\" = \"xFolders\";\n");
    EXPECT_EQ(bestatus_generate_strings((dir.path() / "missing/x").c_str()), -1);
}

// A writer process changes texts and counters as fast as it can while this
// process reads with the retry protocol: an accepted copy never holds a torn
// text (each text is one letter repeated, its length tied to the letter).
TEST_F(BeStatusTest, TwoProcessReaderNeverSeesTornText) {
    ShmName name("torn");
    auto *shared = static_cast<BeStatus *>(shm_map(name.c_str(), kBeStatusSize));
    ASSERT_NE(shared, nullptr);
    std::memset(static_cast<void *>(shared), 0, sizeof *shared);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bestatus_install(shared);
        for (uint64_t i = 0;; i++) {
            char letter = char('a' + i % 26);
            std::string text(size_t(100 + 15 * (i % 26)), letter);
            bestatus_set_minor_phase(text.c_str());
            bestatus_set_msg(text.c_str());
            shared->progress = int64_t(i);
            if (i % 4 == 0) usleep(10);  // leave the reader whole copies too
        }
    }
    KillChild guard{child};
    int accepted = 0, refused = 0;
    BeStatus copy;
    for (int i = 0; i < 20000 && accepted < 5000; i++) {
        if (!bestatus_read_consistent(shared, &copy)) {
            refused++;
            continue;
        }
        accepted++;
        ASSERT_EQ(copy.update_cnt % 2, 0);
        size_t len = std::strlen(copy.minor_phase);
        if (len == 0) continue;  // before the first write
        char letter = copy.minor_phase[0];
        ASSERT_EQ(len, size_t(100 + 15 * (letter - 'a'))) << copy.minor_phase;
        ASSERT_EQ(std::string(copy.minor_phase), std::string(len, letter));
        // The message is written after the phase, each on its own: a
        // whole copy may fall between the two, never inside either.
        const char prev = char('a' + (letter - 'a' + 25) % 26);
        const char m = copy.msg[0];
        if (m == 0 && letter == 'a') continue;  // before the first message
        ASSERT_TRUE(m == letter || m == prev) << m << " with phase " << letter;
        ASSERT_EQ(std::string(copy.msg), std::string(63, m));
    }
    EXPECT_GT(accepted, 0) << refused << " refused";
    shm_unmap(shared, kBeStatusSize);
}

TEST(BeStatusLayout, GoldenOffsetsThroughBytes) {
    // The application reads fields by these byte offsets.
    static BeStatus b;
    std::memset(static_cast<void *>(&b), 0, sizeof b);
    b.abort_flag = 0x11223344;
    b.display_var[1].u.u4 = 0xA1B2C3D4;
    std::strcpy(b.display_string_table, "S");
    const auto *bytes = reinterpret_cast<const uint8_t *>(&b);
    EXPECT_EQ(bytes[0x8ef0], 0x44);
    EXPECT_EQ(bytes[0x8ef3], 0x11);
    EXPECT_EQ(bytes[0x0af0 + 64 + 56], 0xD4);
    EXPECT_EQ(bytes[0x8af0], 'S');
}

// Another process of the user rewrites the registry in the block: what the
// backend hands out still points where it registered it, inside the block.
TEST_F(BeStatusTest, ForgedRegistryInTheBlockIsNotBelieved) {
    BeStatus *b = bestatus();
    const char *lo = reinterpret_cast<const char *>(b);
    const char *hi = lo + sizeof *b;
    void *text = nullptr, *count = nullptr;
    ASSERT_EQ(find_add_display_var("Name", -20, "GFM", "%s", &text), 0);
    ASSERT_EQ(find_add_display_var("Files", kDvU4, "GFM", "%u", &count), 0);
    EXPECT_EQ(b->max_display_vars, 2);
    EXPECT_STREQ(b->display_var[0].name, "Name");  // mirrored for the application

    // The forgeries: an offset 2 GiB out, a count past the table, a planted entry.
    b->display_var[0].u.str_index = 0x7fffffff;
    b->display_var[1].type_code = -5;
    b->max_display_vars = 100000;
    std::strcpy(b->display_var[2].name, "Planted");
    b->display_var[2].type_code = -8;
    b->display_var[2].u.str_index = -0x40000000;
    struct Case {
        const char *name;
        int type;
        void *expected;  // nullptr: anything inside the block
    };
    const Case cases[] = {{"Name", -20, text}, {"Files", kDvU4, count}, {"Planted", -8, nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        void *p = nullptr;
        ASSERT_EQ(find_add_display_var(c.name, c.type, "GFM", "%s", &p), 0);
        if (c.expected) {
            EXPECT_EQ(p, c.expected);
        }
        const char *q = static_cast<const char *>(p);
        EXPECT_TRUE(q >= lo && q + 8 <= hi);
    }
    EXPECT_EQ(b->max_display_vars, 3);
}

// Counter bumps of content reconstruction run beside the text writers: the
// reader still never accepts a torn text.
TEST_F(BeStatusTest, BumpsBesideTextWritersKeepTheProtocol) {
    ShmName name("bump");
    auto *shared = static_cast<BeStatus *>(shm_map(name.c_str(), kBeStatusSize));
    ASSERT_NE(shared, nullptr);
    std::memset(static_cast<void *>(shared), 0, sizeof *shared);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        bestatus_install(shared);
        std::thread bumper([] {
            for (;;) bestatus_bump_update_cnt();
        });
        for (uint64_t i = 0;; i++) {
            std::string text(size_t(100 + 15 * (i % 26)), char('a' + i % 26));
            bestatus_set_minor_phase(text.c_str());
        }
    }
    KillChild guard{child};
    int accepted = 0;
    BeStatus copy;
    for (int i = 0; i < 50000 && accepted < 5000; i++) {
        if (!bestatus_read_consistent(shared, &copy)) continue;
        accepted++;
        const size_t len = std::strlen(copy.minor_phase);
        if (len == 0) continue;
        const char letter = copy.minor_phase[0];
        ASSERT_EQ(len, size_t(100 + 15 * (letter - 'a'))) << copy.minor_phase;
        ASSERT_EQ(std::string(copy.minor_phase), std::string(len, letter));
    }
    EXPECT_GT(accepted, 0);
    shm_unmap(shared, kBeStatusSize);
}

// A full /dev/shm: the map is refused (the caller takes the static block)
// instead of a mapping whose first store kills the process.
TEST_F(BeStatusTest, FullSharedMemoryIsRefusedNotMapped) {
    const int r = sktest::in_small_tmpfs("/dev/shm", 16, [](const std::string &) {
        void *p = shm_map("sktest-full", kBeStatusSize);
        if (p) {
            static_cast<char *>(p)[kBeStatusSize - 1] = 1;  // would die here
            return 1;
        }
        // Room enough: the same call maps.
        if (umount("/dev/shm") != 0) return 2;
        p = shm_map("sktest-full", kBeStatusSize);
        if (!p) return 3;
        static_cast<char *>(p)[kBeStatusSize - 1] = 1;
        shm_unmap(p, kBeStatusSize);
        shm_unlink("sktest-full");
        return 0;
    });
    if (r == sktest::kNoTmpfs) GTEST_SKIP() << "no private tmpfs here";
    EXPECT_EQ(r, 0);
}

TEST(BeStatusName, OnePerUserAndLinkName) {
    char a[kBeStatusNameSize], b[kBeStatusNameSize], root[kBeStatusNameSize],
        other[kBeStatusNameSize], longest[kBeStatusNameSize];
    bestatus_shm_name(1000, "com.quorbitlabs.skarvel4", a, sizeof a);
    bestatus_shm_name(1001, "com.quorbitlabs.skarvel4", b, sizeof b);
    bestatus_shm_name(0, "com.quorbitlabs.skarvel4", root, sizeof root);
    bestatus_shm_name(1000, "second", other, sizeof other);
    EXPECT_STREQ(a, "Skarvel4.1000.com.quorbitlabs.skarvel4");
    EXPECT_STRNE(a, b);
    EXPECT_STRNE(a, other);
    EXPECT_STREQ(root, "Skarvel4.0.com.quorbitlabs.skarvel4");
    // The longest link name and uid still fit whole.
    const std::string name(100, 'n');
    bestatus_shm_name(4294967295u, name.c_str(), longest, sizeof longest);
    EXPECT_EQ(std::string(longest), "Skarvel4.4294967295." + name);
}
