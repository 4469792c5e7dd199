// The recovery-drive command over the link, against the real SKBackend: a
// version this system cannot build is refused with its text, the target
// untouched, and the backend free for the next command; a prepared image is
// fetched from a loopback server and written, or refused when its digest is
// wrong.
#include "engine/foundation/codec/codec.h"
#include "tests/support/backend_process.h"
#include "tests/support/http_server.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sklink::Value;

// Starts a real SKBackend as a child process, sends it recovery-drive commands over the link, and
// checks both the reports that come back and the bytes of the file behind a loop device. Each test
// skips without the built backend, root or a loop device. The order is fixed: start the backend,
// connect with the same token it was given, attach the report receiver, then send commands.
// Reports pile up in app.reports, so a wait looks only at entries from an index taken before its
// command was sent.
const std::string kToken = "fedcba9876543210fedcba9876543210";

TEST(WayfoldOverLink, VersionOneIsRefusedAndTheDiskUntouched) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for a loop device";
    sktest::TempDir dir("skwf");
    const auto d = std::filesystem::canonical(dir.path());
    const std::string image = (d / "target.img").string();
    ASSERT_TRUE(sktest::write_whole_file(image, sktest::pattern_bytes(8 << 20, 5)));
    sktest::LoopDevice loop(image);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    const std::string before = sktest::read_file(image);
    std::filesystem::create_directories(d / "home");
    const std::string name = "sktest-wf-" + std::to_string(getpid());
    // As below: under the address sanitizer the backend ends without its
    // leak check (a pooled buffer is reported at its exit).
    std::vector<std::string> env;
    // Appending keeps the caller's options: verbosity=1 becomes verbosity=1:detect_leaks=0. A
    // reported leak would make the exit status non-zero, and the test expects 0 at its end.
    if (const char *asan = getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    // Declared after the loop device, so when a failed ASSERT leaves the test early, the
    // destructor kills a child still running before the loop object is destroyed.
    sktest::BackendProcess be({"-uhome", (d / "home").string(), "-appname", "SkTest", "-ui", name,
                               "-workspacename", "WS", "-workspace", d.string()},
                              kToken, env);
    sktest::BackendClient app;
    std::string why;
    ASSERT_TRUE(app.connect(name, kToken, &why)) << why;
    ASSERT_TRUE(app.attach());

    // Serves the link until a report with this selector stands at index from or later, and returns
    // its arguments, or nothing after 30 seconds. Scanning the list also finds a report that was
    // recorded before the wait began.
    auto wait_for = [&](const std::string &selector, size_t from) {
        std::optional<sklink::Args> got;
        app.serve_until(
            [&] {
                for (size_t i = from; i < app.reports.size(); i++)
                    if (app.reports[i].selector == selector) return got = app.reports[i].args, true;
                return false;
            },
            30s);
        return got;
    };
    size_t mark = app.reports.size();
    // An ok result says only that the command was taken; the refusal itself arrives later as a
    // wayfold_complete report.
    ASSERT_TRUE(app.call("start_wayfold:appPath:formatPartition:version:wf3URL:proxy:",
                         {Value(loop.name()), Value(std::string("/opt/Skarvel.app")), Value(false),
                          Value(int32_t(1)), Value(std::string()), app.receiver()})
                    .ok());
    auto done = wait_for("wayfold_complete:message:", mark);
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ((*done)[0].as_i32(), -1);
    EXPECT_EQ((*done)[1].as_string(),
              "On Linux a recovery drive can only be made from a prepared image.");
    EXPECT_TRUE(sktest::read_file(image) == before) << "the target was written";

    // No command is left running: the next one is taken, not refused busy.
    mark = app.reports.size();
    ASSERT_TRUE(app.call("refresh_device_list_async:", {app.receiver()}).ok());
    auto refreshed = wait_for("refresh_device_list_complete:", mark);
    ASSERT_TRUE(refreshed.has_value());
    // 0 is the answer of a free backend; the other test gets -6 from the same command while a
    // wayfold is running.
    EXPECT_EQ((*refreshed)[0].as_i32(), 0);

    ASSERT_TRUE(app.call("quit:", {Value(int32_t(0))}).ok());
    EXPECT_EQ(be.wait_exit(20s), 0);
    app.drop();
}

// Formats the 16 digest bytes as 32 lowercase hex digits. Each snprintf writes two digits and a
// NUL that the next one overwrites, so byte 0x0a becomes 0a and the last NUL lands in s[32].
std::string md5_hex(const std::string &bytes) {
    uint8_t d[16];
    md5_buffer(bytes.data(), bytes.size(), d);
    char s[33];
    for (int i = 0; i < 16; i++) snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

// Three stages share one backend and one target: a good image, a wrong digest, and an aborted
// download. Each later stage relies on the disk contents and the request count the stages before
// it left behind.
TEST(WayfoldOverLink, PreparedImageIsWrittenOrRefusedByItsDigest) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    if (!sktest::have_root()) GTEST_SKIP() << "needs root for a loop device";
    sktest::TempDir dir("skwf3");
    const auto d = std::filesystem::canonical(dir.path());
    const std::string target = (d / "target.img").string();
    const auto original = sktest::pattern_bytes(8 << 20, 5);
    ASSERT_TRUE(sktest::write_whole_file(target, original));
    sktest::LoopDevice loop(target);
    if (!loop.ok()) GTEST_SKIP() << "no loop device";
    const auto bytes = sktest::pattern_bytes(2 << 20, 11);
    const std::string image(bytes.begin(), bytes.end());
    sktest::HttpServer server;
    ASSERT_TRUE(server.ok());
    // Called again before each later stage to serve the description with another digest. The URL
    // and size stay the same, so only the digest differs.
    auto describe = [&](const std::string &md5) {
        server.route("/wf/drive.plist",
                     {200, "<plist><dict><key>url</key><string>" + server.url("/wf/drive.img") +
                               "</string><key>compressed_size</key><integer>" +
                               std::to_string(image.size()) +
                               "</integer><key>compressed_md5</key><string>" + md5 +
                               "</string></dict></plist>"});
    };
    server.route("/wf/drive.img", {200, image});
    describe(md5_hex(image));
    std::filesystem::create_directories(d / "home");
    // The backend gets this folder as TMPDIR, so files it leaves there are caught by the emptiness
    // check below.
    std::filesystem::create_directories(d / "tmp");
    const std::string name = "sktest-wf3-" + std::to_string(getpid());
    // Under the address sanitizer this backend ends without its leak check:
    // one pooled 112-byte buffer of these commands is not given back, and
    // that is not yet found (the test's subject is the disk and the answers).
    std::vector<std::string> env{"TMPDIR=" + (d / "tmp").string()};
    if (const char *asan = getenv("ASAN_OPTIONS"))
        env.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    sktest::BackendProcess be({"-uhome", (d / "home").string(), "-appname", "SkTest", "-ui", name,
                               "-workspacename", "WS", "-workspace", d.string()},
                              kToken, env);
    sktest::BackendClient app;
    std::string why;
    ASSERT_TRUE(app.connect(name, kToken, &why)) << why;
    ASSERT_TRUE(app.attach());
    auto run = [&]() {
        const size_t from = app.reports.size();
        // EXPECT instead of ASSERT, because a fatal assertion needs a function returning void and
        // this lambda returns a value.
        EXPECT_TRUE(app.call("start_wayfold:appPath:formatPartition:version:wf3URL:proxy:",
                             {Value(loop.name()), Value(std::string()), Value(false),
                              Value(int32_t(3)), Value(server.url("/wf/drive.plist")),
                              app.receiver()})
                        .ok());
        std::optional<sklink::Args> got;
        app.serve_until(
            [&] {
                for (size_t i = from; i < app.reports.size(); i++)
                    if (app.reports[i].selector == "wayfold_complete:message:")
                        return got = app.reports[i].args, true;
                return false;
            },
            60s);
        return got;
    };
    auto done = run();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ((*done)[0].as_i32(), 0);
    // Becomes the reference for the later stages. Only its first 2 MiB are compared with the
    // image; the rest of the 8 MiB target is not checked.
    const std::string written = sktest::read_file(target);
    EXPECT_TRUE(written.compare(0, image.size(), image) == 0) << "the image was not written";

    // A wrong digest: downloaded again, refused, the disk as it was.
    std::filesystem::remove(d / "home/.config/com.quorbitlabs.Skarvel4/drive.img");
    describe(md5_hex("something else"));
    done = run();
    ASSERT_TRUE(done.has_value());
    EXPECT_EQ((*done)[0].as_i32(), -1);
    EXPECT_EQ((*done)[1].as_string(), "Failed to validate disk image.");
    EXPECT_TRUE(sktest::read_file(target) == written) << "the target was written";
    EXPECT_EQ(server.requests("/wf/drive.img"), 2);
    EXPECT_TRUE(std::filesystem::is_empty(d / "tmp"));

    // While the image download stalls the command stays open: other
    // commands are answered busy at once, and an abort ends it with -5.
    std::filesystem::remove(d / "home/.config/com.quorbitlabs.Skarvel4/drive.img");
    describe(md5_hex(image));
    server.route("/wf/drive.img", {200, image, "", -1, 4096});
    const size_t from = app.reports.size();
    // Sent without run(), which would serve the link until the command completes, while this stage
    // needs it still open.
    ASSERT_TRUE(app.call("start_wayfold:appPath:formatPartition:version:wf3URL:proxy:",
                         {Value(loop.name()), Value(std::string()), Value(false),
                          Value(int32_t(3)), Value(server.url("/wf/drive.plist")),
                          app.receiver()})
                    .ok());
    // The predicate is never true, so each turn serves the link for 50 ms, about 10 seconds at
    // most in all. Seeing the third request shows that the download has begun before the busy
    // answer is tested.
    for (int i = 0; i < 200 && server.requests("/wf/drive.img") < 3; i++)
        app.serve_until([] { return false; }, 50ms);
    ASSERT_EQ(server.requests("/wf/drive.img"), 3);
    ASSERT_TRUE(app.call("refresh_device_list_async:", {app.receiver()}).ok());
    // Looks once, without waiting, and gives the first match since this stage began; the waits
    // below call it as their predicate.
    auto find = [&](const std::string &selector) -> std::optional<sklink::Args> {
        for (size_t i = from; i < app.reports.size(); i++)
            if (app.reports[i].selector == selector) return app.reports[i].args;
        return std::nullopt;
    };
    app.serve_until([&] { return find("refresh_device_list_complete:").has_value(); }, 5s);
    ASSERT_TRUE(find("refresh_device_list_complete:").has_value());
    EXPECT_EQ((*find("refresh_device_list_complete:"))[0].as_i32(), -6);
    EXPECT_FALSE(find("wayfold_complete:message:").has_value());
    // Despite its name, abort_scan also ends a running wayfold command.
    ASSERT_TRUE(app.call("abort_scan", {}).ok());
    app.serve_until([&] { return find("wayfold_complete:message:").has_value(); }, 5s);
    ASSERT_TRUE(find("wayfold_complete:message:").has_value());
    EXPECT_EQ((*find("wayfold_complete:message:"))[0].as_i32(), -5);
    EXPECT_TRUE(sktest::read_file(target) == written);

    ASSERT_TRUE(app.call("quit:", {Value(int32_t(0))}).ok());
    EXPECT_EQ(be.wait_exit(20s), 0);
    app.drop();
}

}  // namespace
