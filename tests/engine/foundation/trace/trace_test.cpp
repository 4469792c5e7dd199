#include "engine/foundation/trace/trace.h"

#include "engine/foundation/globals/be_globals.h"

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

std::string bytes(std::initializer_list<int> b) {
    std::string s;
    for (int v : b) s += char(v);
    return s;
}

class TraceTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.ok());
        dir = tmp.path();
        trace = dir / "trace.bin";
        *debug_settings() = DebugSettings{};
        snprintf(debug_settings()->trace_path, kTracePathSize, "%s", trace.c_str());
    }
    void TearDown() override {
        trace_close();
        checkpoint_open(nullptr, kCheckpointClose);
        *debug_settings() = DebugSettings{};
    }
    // The file's records without the process's header record, if present.
    std::string records() {
        std::string all = sktest::read_file(trace);
        if (all.compare(0, 8, std::string("t\0\0s1.0 ", 8)) == 0) {
            all.erase(0, all.find('\0', 8) + 1);
        }
        return all;
    }
    sktest::TempDir tmp{"sktrace"};
    fs::path dir, trace;
};

// Header handling depends on the process's first trace record, so one test
// owns it: the header is the first record of the first file and counts
// towards records per file.
TEST_F(TraceTest, HeaderAndRecordsPerFile) {
    debug_settings()->values[0] = 1;
    debug_settings()->records_per_file = 2;
    trace_record(1, "n", 1);
    std::string first = sktest::read_file(trace);
    ASSERT_GT(first.size(), 8u);
    std::string head = first.substr(0, first.find('\0', 4) + 1);
    ASSERT_EQ(head.size(), 8u + 24u + 1u) << head;
    EXPECT_EQ(head.substr(0, 8), std::string("t\0\0s1.0 ", 8));
    struct tm tm {};
    const char *when = head.c_str() + 8;
    EXPECT_EQ(strptime(when, "%a %b %d %H:%M:%S %Y", &tm), when + 24) << head;
    EXPECT_EQ(first.substr(head.size()), bytes({'t', 1, 0, 'n', 1, 0, 0, 0}));

    // The file was closed after two records: removing it now loses nothing,
    // and the next two land in a new file (appended to, no second header).
    fs::remove(trace);
    trace_record(2, "n", 2);
    trace_record(3, "n", 3);
    EXPECT_EQ(sktest::read_file(trace), bytes({'t', 2, 0, 'n', 2, 0, 0, 0, 't', 3, 0, 'n', 3, 0, 0, 0}));
    fs::remove(trace);
    trace_record(4, "", 0);
    trace_close();  // one record: still open
    EXPECT_EQ(sktest::read_file(trace), bytes({'t', 4, 0}));
}

TEST_F(TraceTest, RecordEncodesEachType) {
    debug_settings()->values[0] = 1;
    const unsigned char counted[] = {2, 'h', 'i', 'x'};
    trace_record(0x1234, "nqszpE", 0x01020304, int64_t(0x1122334455667788), "abc", counted, -1);
    trace_close();
    std::string r = records();
    std::string expected = bytes({'t', 0x34, 0x12, 'n', 4, 3, 2, 1, 'q', 0x88, 0x77, 0x66, 0x55,
                                  0x44, 0x33, 0x22, 0x11, 's', 'a', 'b', 'c', 0, 'z', 'p', 2, 'h',
                                  'i', 'E', 0xff, 0xff, 0xff, 0xff, 'T', 8});
    ASSERT_EQ(r.size(), expected.size() + 64);
    EXPECT_EQ(r.substr(0, expected.size()), expected);
    uint64_t nearest;
    std::memcpy(&nearest, r.data() + expected.size(), 8);
    EXPECT_NE(nearest, 0u) << "the caller's return address is missing";
}

TEST_F(TraceTest, NothingWhenTracingIsOff) {
    trace_record(82, "s", "/some/folder");
    EXPECT_FALSE(fs::exists(trace));
    debug_settings()->values[0] = 1;
    debug_settings()->trace_path[0] = 0;  // cannot open: nothing, no failure
    trace_record(82, "s", "/some/folder");
    EXPECT_FALSE(fs::exists(trace));
}

TEST_F(TraceTest, DebugAccessors) {
    DebugSettings *d = debug_settings();
    EXPECT_EQ(debug_flag(3), 0);
    d->flags = 1u << 3 | 1u << 31;
    d->values[3] = 9;
    d->extra = 5;
    snprintf(d->text, kDebugTextSize, "%s", "probe");
    struct Case { int got, want; };
    const Case cases[] = {
        {debug_flag(3), 1}, {debug_flag(31), 1}, {debug_flag(2), 0}, {debug_flag(33), 0},
        {debug_value(3), 9}, {debug_value(4), 0}, {debug_value(-1), 0}, {debug_extra(), 5},
    };
    for (const Case &c : cases) EXPECT_EQ(c.got, c.want);
    EXPECT_STREQ(debug_text(0), "probe");
    EXPECT_STREQ(debug_text(1), "");
    const unsigned char *counted = debug_text_counted(0);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(counted), 6), std::string("\x05probe"));
    EXPECT_EQ(debug_text_counted(1)[0], 0);
    char version[8];
    std::memset(version, 'x', sizeof version);
    trace_version(version);
    EXPECT_EQ(std::string(version, 5), std::string("1.0\0x", 5));
}

class CheckpointTest : public TraceTest {
protected:
    void SetUp() override {
        TraceTest::SetUp();
        be_set_workspace_location(dir.c_str());
        be_set_workspace_name("ws");
        fs::create_directory(dir / "ws");
    }
    void TearDown() override {
        be_set_workspace_location("");
        be_set_workspace_name("");
        TraceTest::TearDown();
    }
    static void run(int value_of_second) {
        checkpoint_record(1, 100);
        checkpoint_record(2, uint32_t(value_of_second));
        checkpoint_record(0xff, 0);
    }
};

TEST_F(CheckpointTest, GenerateThenCheckInTheWorkspace) {
    ASSERT_EQ(checkpoint_open(kCheckpointFileName, kCheckpointGenerate), 0);
    run(int(0xdeadbeef));
    checkpoint_open(nullptr, kCheckpointClose);
    EXPECT_EQ(sktest::read_file(dir / "ws" / "trc"),
              bytes({1, 0, 0, 0, 0, 0, 0, 100, 2, 0, 0, 0, 0xde, 0xad, 0xbe, 0xef, 0xff, 0, 0, 0,
                     0, 0, 0, 0}));

    struct Case { int second; bool extra_read; int mismatches; };
    const Case cases[] = {
        {int(0xdeadbeef), false, 0},
        {int(0xdeadbeee), false, 1},
        {int(0xdeadbeef), true, 1},  // reading past the generated stream
    };
    for (const Case &c : cases) {
        ASSERT_EQ(checkpoint_open(kCheckpointFileName, kCheckpointCheck), 0);
        run(c.second);
        if (c.extra_read) checkpoint_record(1, 100);
        EXPECT_EQ(checkpoint_mismatches(), c.mismatches);
        checkpoint_open(nullptr, kCheckpointClose);
        EXPECT_EQ(checkpoint_mismatches(), 0);
    }
}

TEST_F(CheckpointTest, OpenRules) {
    // Checking against a missing stream opens nothing; records are ignored.
    EXPECT_EQ(checkpoint_open(kCheckpointFileName, kCheckpointCheck), -1);
    checkpoint_record(1, 1);
    EXPECT_EQ(checkpoint_mismatches(), 0);

    // A second open while one is open changes nothing.
    ASSERT_EQ(checkpoint_open(kCheckpointFileName, kCheckpointGenerate), 0);
    EXPECT_EQ(checkpoint_open((dir / "other").c_str(), kCheckpointGenerate), 0);
    checkpoint_record(7, 7);
    checkpoint_open(nullptr, kCheckpointClose);
    EXPECT_FALSE(fs::exists(dir / "other"));
    EXPECT_EQ(fs::file_size(dir / "ws" / "trc"), 8u);

    // A full path is used as given; a planted link is not followed.
    fs::path victim = dir / "victim";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, dir / "link");
    EXPECT_EQ(checkpoint_open((dir / "link").c_str(), kCheckpointGenerate), -1);
    EXPECT_EQ(sktest::read_file(victim), "keep");
    ASSERT_EQ(checkpoint_open((dir / "full").c_str(), kCheckpointGenerate), 0);
    checkpoint_open(nullptr, kCheckpointClose);
    EXPECT_TRUE(fs::exists(dir / "full"));
}

TEST(BufferSizes, StartAt64KAndFollowTheSetters) {
    EXPECT_EQ(get_copy_size(), 65536);
    EXPECT_EQ(get_sort_size(), 65536);
    set_copy_size(131072);
    set_sort_size(2097152);
    EXPECT_EQ(get_copy_size(), 131072);
    EXPECT_EQ(get_sort_size(), 2097152);
    set_copy_size(65536);
    set_sort_size(65536);
}

}  // namespace
