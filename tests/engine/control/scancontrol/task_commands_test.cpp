// runTaskAtPath:withArguments: and isRecoveryDisk: through the link to the
// real engine.
#include "engine/control/engine/scan_engine.h"
#include "tests/engine/control/scancontrol/scan_control_fixture.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <iterator>

#include <fstream>

namespace {

using sklink::Value;

std::string write_script(const std::filesystem::path &dir, const char *name, const char *body) {
    std::string path = (dir / name).string();
    std::ofstream(path) << "#!/bin/sh\n" << body;
    chmod(path.c_str(), 0755);
    return path;
}

class TaskCommandsTest : public sktest::ScanControlTest {
  protected:
    void TearDown() override {
        task_clear_programs();
        ScanControlTest::TearDown();
    }
};

TEST_F(TaskCommandsTest, RunsOnlyAllowedProgramsAndAnswersStatusAndOutput) {
    const auto dir = std::filesystem::canonical(dir_.path());
    const std::string talk = write_script(dir, "talk", "echo \"got $1 $2\"\nexit 3\n");
    const std::string quiet = write_script(dir, "quiet", "exit 0\n");
    const std::string marker = (dir / "ran").string();
    const std::string other =
        write_script(dir, "other", ("touch " + marker + "\necho no\n").c_str());
    ASSERT_TRUE(task_allow_program(talk.c_str()));
    ASSERT_TRUE(task_allow_program(quiet.c_str()));
    EXPECT_FALSE(task_allow_program("relative/prog"));
    std::filesystem::create_symlink(other, dir / "alias");
    with_client([&](sktest::BackendClient &app) {
        auto run = [&](const std::string &path, sklink::Array args) {
            sklink::Result r =
                app.call("runTaskAtPath:withArguments:", {Value(path), Value(std::move(args))});
            EXPECT_TRUE(r.ok()) << r.message;
            return r.value.as_dict();
        };
        sklink::Dict d = run(talk, {Value("one"), Value("two")});
        EXPECT_EQ(d["status"].as_i32(), 3);
        const sklink::Bytes &out = d["output"].as_bytes();
        EXPECT_NE(std::string(out.begin(), out.end()).find("got one two"), std::string::npos);

        d = run(quiet, {});
        EXPECT_EQ(d["status"].as_i32(), 0);
        ASSERT_EQ(d.count("output"), 1u);
        EXPECT_TRUE(d["output"].is(Value::Type::bytes));
        EXPECT_TRUE(d["output"].as_bytes().empty());

        // Not in the table, or named through a link: -1, nothing run.
        for (const std::string &p : {other, (dir / "alias").string(), std::string("/bin/sh")}) {
            SCOPED_TRACE(p);
            d = run(p, {Value("-c"), Value("touch " + marker)});
            EXPECT_EQ(d.size(), 1u);
            EXPECT_EQ(d["status"].as_i32(), -1);
        }
        EXPECT_FALSE(std::filesystem::exists(marker));
    });
}

// A row with an argument rule runs with exactly its arguments; a main-thread
// row answers while the engine thread is held by another command.
TEST_F(TaskCommandsTest, ArgumentRulesAndTheMainThreadRow) {
    const auto dir = std::filesystem::canonical(dir_.path());
    const std::string marker = (dir / "ran").string();
    const std::string prog =
        write_script(dir, "prog", ("echo \"$@\" >>" + marker + "\necho \"args $@\"\n").c_str());
    ASSERT_TRUE(task_allow_program_with_arguments(prog.c_str(), {"-p", "42"}, true));
    std::atomic<bool> release{false};
    control_->engine().post([&](ScanEngine &) {
        while (!release) usleep(1000);
    });
    with_client([&](sktest::BackendClient &app) {
        auto run = [&](sklink::Array args) {
            sklink::Result r =
                app.call("runTaskAtPath:withArguments:", {Value(prog), Value(std::move(args))});
            EXPECT_TRUE(r.ok()) << r.message;
            return r.value.as_dict();
        };
        sklink::Dict d = run({Value("-p"), Value("42")});
        EXPECT_EQ(d["status"].as_i32(), 0);
        const sklink::Bytes &out = d["output"].as_bytes();
        EXPECT_NE(std::string(out.begin(), out.end()).find("args -p 42"), std::string::npos);
        const std::vector<sklink::Array> refused = {
            {Value("-p"), Value("43")},
            {Value("-p"), Value("42"), Value("-x")},
            {Value("-p")},
            {},
            {Value("-p"), Value(int32_t(42))},
            {Value("-p"), Value(int32_t(0)), Value("42")},
        };
        for (const sklink::Array &args : refused) {
            SCOPED_TRACE(args.size());
            d = run(args);
            EXPECT_EQ(d.size(), 1u);
            EXPECT_EQ(d["status"].as_i32(), -1);
        }
    });
    release = true;
    std::ifstream in(marker);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(all, "-p 42\n");
}

// A main-thread row's program that does not end is killed, and the answer
// says it failed.
TEST_F(TaskCommandsTest, AMainThreadRowThatHangsIsEndedInTime) {
    const auto dir = std::filesystem::canonical(dir_.path());
    const std::string prog = write_script(dir, "hang", "exec sleep 30\n");
    ASSERT_TRUE(task_allow_program_with_arguments(prog.c_str(), {}, true,
                                                  std::chrono::milliseconds(300)));
    with_client([&](sktest::BackendClient &app) {
        const auto start = std::chrono::steady_clock::now();
        sklink::Result r =
            app.call("runTaskAtPath:withArguments:", {Value(prog), Value(sklink::Array{})});
        ASSERT_TRUE(r.ok()) << r.message;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
        EXPECT_NE(r.value.as_dict().at("status").as_i32(), 0);
    });
}

TEST_F(TaskCommandsTest, IsRecoveryDiskOnlyForTheRecoveryLayout) {
    const auto dir = std::filesystem::canonical(dir_.path());
    const std::string file = (dir / "plain.img").string();
    ASSERT_TRUE(sktest::make_sparse_image(file, 1 << 20));
    std::filesystem::create_symlink(file, dir / "link");
    std::vector<std::string> no = {file,        (dir / "link").string(), "no-such-disk",
                                   "/dev/null", "/dev/../dev/null",      ""};
    std::string yes, plain;
    std::unique_ptr<sktest::LoopDevice> loop_yes, loop_no;
    if (sktest::have_root() && sktest::have_tool(sktest::kSgdisk)) {
        const std::string a = (dir / "rec.img").string(), b = (dir / "other.img").string();
        ASSERT_TRUE(sktest::make_sparse_image(a, 32 << 20));
        ASSERT_TRUE(sktest::make_sparse_image(b, 32 << 20));
        auto layout = [](const char *third) {
            return std::vector<std::string>{
                "-n", "1:0:+4M", "-t", "1:EF00", "-c", "1:EFI",
                "-n", "2:0:+8M", "-t", "2:AF00", "-c", "2:com.quorbitlabs.recoveryboot",
                "-n", "3:0:+8M", "-t", "3:AF00", "-c", std::string("3:") + third};
        };
        ASSERT_EQ(sktest::sgdisk(layout("com.quorbitlabs.recoverydest"), a), 0);
        ASSERT_EQ(sktest::sgdisk(layout("Data"), b), 0);
        loop_yes = std::make_unique<sktest::LoopDevice>(a);
        loop_no = std::make_unique<sktest::LoopDevice>(b);
        ASSERT_TRUE(loop_yes->ok() && loop_no->ok());
        yes = loop_yes->path();
        no.push_back(loop_no->path());
    }
    with_client([&](sktest::BackendClient &app) {
        for (const std::string &p : no) {
            SCOPED_TRACE(p);
            sklink::Result r = app.call("isRecoveryDisk:", {Value(p)});
            ASSERT_TRUE(r.ok());
            EXPECT_FALSE(r.value.as_bool());
        }
        if (!yes.empty()) {
            EXPECT_TRUE(app.call("isRecoveryDisk:", {Value(yes)}).value.as_bool());
            // A bare device name stands for the device.
            EXPECT_TRUE(app.call("isRecoveryDisk:", {Value(yes.substr(5))}).value.as_bool());
        }
    });
    if (yes.empty()) GTEST_SKIP() << "the recovery layout needs root, loop devices and sgdisk";
}

}  // namespace
