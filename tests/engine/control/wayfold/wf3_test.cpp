// The recovery drive from a prepared image: the description and address
// rules, then the whole command in-process against a loopback HTTP server
// and a loop device, with the staged vxdiskimager or a scripted stand-in.
#include "engine/control/wayfold/wayfold.h"
#include "engine/control/wayfold/wf3.h"

#include "engine/foundation/codec/codec.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "tests/engine/control/engine/engine_fixture.h"
#include "tests/support/http_server.h"
#include "tests/support/loop_device.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace sktest {
namespace {

using namespace std::chrono_literals;

// Every download failure ends with status -1, so the tests tell a lost description from a lost
// image by comparing this exact text.
const char *kPlistFailed =
    "Failed to download a required file. Please check your internet connection.";
const char *kImageFailed =
    "Failed to download the disk image. Please check your internet connection.";

// Gives 32 lower-case digits. The case matters: the command compares digests as text, and the
// "upper-case digest" test below expects the same digits in capitals to be refused.
std::string md5_hex(const std::string &bytes) {
    uint8_t d[16];
    md5_buffer(bytes.data(), bytes.size(), d);
    char s[33];
    // A size of 3 leaves room for two digits and a NUL, which the next pass overwrites. The last
    // pass, i = 15, writes at s + 30, so its NUL lands in s[32], the end of the array.
    for (int i = 0; i < 16; i++) snprintf(s + 2 * i, 3, "%02x", d[i]);
    return s;
}

// The arguments are whole XML elements, so a test can pass a value of the wrong type. An empty
// argument drops the key along with its value, which is how the missing-key cases are made.
std::string description(const std::string &url, const std::string &size_node,
                        const std::string &md5_node) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>" +
           (url.empty() ? "" : "<key>url</key>" + url) +
           (size_node.empty() ? "" : "<key>compressed_size</key>" + size_node) +
           (md5_node.empty() ? "" : "<key>compressed_md5</key>" + md5_node) + "</dict></plist>\n";
}

// The size is taken from the image, while the address and digest are passed in separately. A test
// can therefore make one of them wrong and keep the rest of the description valid.
std::string good_description(const std::string &url, const std::string &image,
                             const std::string &md5) {
    return description("<string>" + url + "</string>",
                       "<integer>" + std::to_string(image.size()) + "</integer>",
                       "<string>" + md5 + "</string>");
}

// ---- Description and addresses ----

TEST(Wf3Rules, AddressPolicy) {
    // An accepted address yields the last path component, percent-decoded, without query or
    // fragment: "/a/b%20c.img?x=1#f" gives "b c.img". Dot components are refused in plain and in
    // encoded form, and so are encoded slashes and NULs, since the result becomes a file name.
    struct Case {
        const char *url;
        const char *file;  // nullptr: refused
    } cases[] = {
        {"https://images.example/drive/rescue.img", "rescue.img"},
        {"https://images.example:8443/a/b%20c.img?x=1#f", "b c.img"},
        {"http://127.0.0.1:8080/d.plist", "d.plist"},
        {"http://[::1]/d.plist", "d.plist"},
        {"ftp://127.0.0.1/d.plist", nullptr},
        {"file:///etc/passwd", nullptr},
        {"http://images.example/d.plist", nullptr},  // plain text only on loopback
        {"http://127.0.0.1.example/d.plist", nullptr},
        {"http://127.0.0.1:80x/d.plist", nullptr},
        {"https://user@images.example/d.plist", nullptr},
        {"https://images.example/a/../d.plist", nullptr},
        {"https://images.example/a/%2e%2e/d.plist", nullptr},
        {"https://images.example/a/..", nullptr},
        {"https://images.example/a/", nullptr},
        {"https://images.example/.hidden", nullptr},
        {"https://images.example/a%2fb", nullptr},
        {"https://images.example/a%00b", nullptr},
        {"https://images.example/a%zz", nullptr},
        {"https://images.example/a%2", nullptr},
        {"https://images.example", nullptr},
        {"https://images.example/a b", nullptr},
        {"", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        // The marker shows that a refused address leaves the output string as it was.
        std::string name = "untouched";
        EXPECT_EQ(wf3_check_url(c.url, &name), c.file ? 0 : -1);
        EXPECT_EQ(name, c.file ? c.file : "untouched");
    }
    // The longest name accepted is 255 characters. 256 are refused, and dropping one with
    // substr(1) makes the same address pass. The output pointer may be null when just the verdict
    // is wanted.
    const std::string long_name(256, 'a');
    EXPECT_EQ(wf3_check_url("https://h/" + long_name, nullptr), -1);
    EXPECT_EQ(wf3_check_url("https://h/" + long_name.substr(1), nullptr), 0);
}

TEST(Wf3Rules, DescriptionFields) {
    const std::string url = "<string>https://h/i.img</string>";
    const std::string md5 = "<string>0123456789abcdef0123456789abcdef</string>";
    // Two kinds of refusal are kept apart: kWf3BadPlist when the text is no dictionary or lacks a
    // key, kWf3BadObjects when a key is there but its value has the wrong type, is out of range or
    // is a refused address. A real number passes if it is whole: 4096 does, 4096.5 does not.
    struct Case {
        std::string text;
        int result;
    } cases[] = {
        {description(url, "<integer>4096</integer>", md5), 0},
        {description(url, "<real>4096</real>", md5), 0},
        {description("", "<integer>4096</integer>", md5), kWf3BadPlist},
        {description(url, "", md5), kWf3BadPlist},
        {description(url, "<integer>4096</integer>", ""), kWf3BadPlist},
        {"<plist><array/></plist>", kWf3BadPlist},
        {"not a list", kWf3BadPlist},
        {description("<integer>1</integer>", "<integer>4096</integer>", md5), kWf3BadObjects},
        {description(url, "<string>4096</string>", md5), kWf3BadObjects},
        {description(url, "<integer>4096</integer>", "<data>AA==</data>"), kWf3BadObjects},
        {description(url, "<integer>0</integer>", md5), kWf3BadObjects},
        {description(url, "<integer>-5</integer>", md5), kWf3BadObjects},
        {description(url, "<real>4096.5</real>", md5), kWf3BadObjects},
        {description("<string>file:///dev/sda</string>", "<integer>4096</integer>", md5),
         kWf3BadObjects},
        {description("<string>https://h/..</string>", "<integer>4096</integer>", md5),
         kWf3BadObjects},
        // A NUL inside a string is read, not trusted to end it.
        {description(std::string("<string>https://h/i.img\0/x</string>", 35),
                     "<integer>4096</integer>", md5),
         kWf3BadObjects},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        Wf3Description d;
        // The length is passed explicitly, so the case with a NUL inside its address reaches the
        // parser whole. Its std::string is built with a count of 35 for the same reason; without
        // it the literal would end at the NUL.
        EXPECT_EQ(wf3_read_description(reinterpret_cast<const uint8_t *>(c.text.data()),
                                       c.text.size(), &d),
                  c.result);
        if (c.result == 0) {
            EXPECT_EQ(d.url, "https://h/i.img");
            EXPECT_EQ(d.compressed_size, 4096);
            EXPECT_EQ(d.compressed_md5, "0123456789abcdef0123456789abcdef");
        }
    }
    // Past 1 MiB nothing is read.
    std::string big = description(url, "<integer>4096</integer>", md5);
    // Spaces before the dictionary keep the text well-formed, so its size is the one thing that
    // can get it refused. The result is longer than the limit by the length of the original
    // description.
    big.insert(big.find("<dict>"), kWf3MaxDescription, ' ');
    Wf3Description d;
    EXPECT_EQ(wf3_read_description(reinterpret_cast<const uint8_t *>(big.data()), big.size(), &d),
              kWf3BadPlist);
}

// ---- The command ----

constexpr uid_t kUser = 65534;

// Runs the real command as root on behalf of an ordinary user. Every test begins with a valid
// description, a matching image and a patterned disk, and then changes just the part it is about.
// The environment variables, hooks and folders set here belong to the whole process, so TearDown
// has to put them back.
class Wf3Command : public EngineTest {
  protected:
    void SetUp() override {
        // Without root nothing has been set up yet and loop_ stays null, which is what TearDown
        // looks at.
        if (!have_root()) GTEST_SKIP() << "needs root for a loop device";
        EngineTest::SetUp();
        ASSERT_TRUE(server_.ok());
        // The real user owns the home; everything above it can be walked.
        chmod(base_.path().c_str(), 0755);
        // The workspace too is made as the real user: without its folder the
        // engine falls back to /var/tmp, which tests running beside this
        // one share.
        for (const std::string &dir : {home_, location_})
            ASSERT_EQ(run_quiet("chown -R " + std::to_string(kUser) + ":" +
                                std::to_string(kUser) + " '" + dir + "'"),
                      0);
        // be_init_real_user() has to run again after each change of this variable, here and in
        // TearDown. The ownership check on the kept image relies on this uid.
        setenv("PKEXEC_UID", std::to_string(kUser).c_str(), 1);
        be_init_real_user();
        // A temporary folder of the test's own: expect_no_leftovers() demands that it be empty,
        // which would fail if other programs put files there.
        tmp_ = (base_.path() / "tmp").string();
        std::filesystem::create_directories(tmp_);
        // An empty string stands for "was not set", and TearDown then removes the variable instead
        // of restoring it.
        old_tmp_ = getenv("TMPDIR") ? getenv("TMPDIR") : "";
        setenv("TMPDIR", tmp_.c_str(), 1);
        // Waits that go through this hook return at once, which keeps retries from slowing the
        // tests.
        wf_set_sleep_hook([](unsigned) {});
        // The target: a disk with one partition, a pattern everywhere else.
        target_ = (base_.path() / "target.img").string();
        // 8 MiB, or 8388608 bytes: the drive size the too-large cases below are measured against.
        ASSERT_TRUE(write_whole_file(target_, pattern_bytes(8 << 20, 9)));
        // With 512-byte sectors the partition starts at 1 MiB and is 4 MiB long. The partition and
        // busy-volume checks need it.
        ASSERT_EQ(run_quiet("sgdisk -n 1:2048:+4M '" + target_ + "'"), 0);
        loop_ = std::make_unique<LoopDevice>(target_);
        if (!loop_->ok()) GTEST_SKIP() << "no loop device";
        image_ = std::string(reinterpret_cast<const char *>(pattern_bytes(3 << 20, 4).data()),
                             3 << 20);
        // The image is 3 MiB, or 3145728 bytes, the number several log checks expect. It fits the
        // 8 MiB drive with room to spare.
        const auto bytes = pattern_bytes(3 << 20, 4);
        image_.assign(bytes.begin(), bytes.end());
        server_.route("/img/rescue.img", {200, image_});
        serve_description(good_description(server_.url("/img/rescue.img"), image_,
                                           md5_hex(image_)));
        wf_set_helpers_dir(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers");
        start();
    }
    void TearDown() override {
        if (!loop_) return;
        wf_set_helpers_dir(nullptr);
        wf_set_sleep_hook(nullptr);
        // The stall limit outlives a test, and AbortDuringAStalledDownload raises it to 30.
        wf3_set_stall_seconds(10);
        unsetenv("PKEXEC_UID");
        be_init_real_user();
        if (old_tmp_.empty())
            unsetenv("TMPDIR");
        else
            setenv("TMPDIR", old_tmp_.c_str(), 1);
        bestatus()->abort_flag = 0;
        EngineTest::TearDown();
        loop_.reset();
    }
    // Replaces whatever the route held before, so a test can call it again to change the answer. A
    // status such as 404 makes the description itself fail to arrive.
    void serve_description(const std::string &text, int status = 200) {
        server_.route("/wf/rescue.plist", {status, text});
    }
    std::string description_url() { return server_.url("/wf/rescue.plist"); }
    std::filesystem::path kept() { return std::filesystem::path(home_) / kWf3ImageFolder; }

    // The starting values of 1 match no result the tests expect, so a run that never completes
    // fails its status check as well.
    struct Done {
        int answer = 1, status = 1;
        std::string message;
        double seconds = 0;
    };
    // The command and its one completion.
    Done wayfold(const std::string &name, const std::string &url,
                 const std::function<void()> &meanwhile = {}) {
        // Calls recorded by an earlier run must go first, or their completion would be taken for
        // this one's.
        control_.clear();
        MemBuf *n = membuf_new(), *a = membuf_new(), *u = membuf_new();
        membuf_append_str(n, name.c_str());
        membuf_append_str(u, url.c_str());
        Done d;
        const auto t0 = std::chrono::steady_clock::now();
        // The answer says whether the command was started; the outcome comes later in the
        // completion message. The two are stored apart because the download goes on after this
        // call has returned.
        d.answer = link_->call([&](ScanEngine &e) { return e.start_wayfold(n, a, 0, 3, u); });
        bool meanwhile_ran = false;
        std::vector<RecordedCall> got;
        // A completion that never comes ends the wait after 60 seconds and then fails the count
        // below, instead of hanging the test.
        const auto deadline = t0 + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            // A call drains the inbox: completions arrive meanwhile.
            link_->call([](ScanEngine &) { return 0; });
            // calls() is read from its beginning on each pass, so the list is emptied to avoid
            // counting the same completion twice.
            got.clear();
            for (const RecordedCall &c : control_.calls())
                if (c.selector == "wayfold_complete:message:") got.push_back(c);
            if (!got.empty()) break;
            // Runs at most once, on the test's own thread, after a first pass has found no
            // completion. The loop does not poll while it runs, so it may wait for a certain
            // moment of the download. If the command ends before that first pass, it is not run.
            if (meanwhile && !meanwhile_ran) {
                meanwhile_ran = true;
                meanwhile();
            }
            std::this_thread::sleep_for(5ms);
        }
        d.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        // One completion, the frame closed and the engine idle.
        link_->call([](ScanEngine &) { return 0; });
        // Counted afresh after one more drain, so that a second completion arriving just behind
        // the first is noticed.
        got.clear();
        for (const RecordedCall &c : control_.calls())
            if (c.selector == "wayfold_complete:message:") got.push_back(c);
        EXPECT_EQ(got.size(), 1u);
        if (!got.empty()) {
            d.status = int(got[0].number);
            d.message = got[0].texts.at(0);
        }
        // A depth of zero means that the command's frame was closed on this path too, failures and
        // aborts included.
        EXPECT_EQ(link_->call([](ScanEngine &) { return fe_cmd_depth(); }), 0);
        return d;
    }
    // Reads through O_DIRECT so that the bytes come from the device and not from cached pages.
    // That needs an aligned buffer and a length in whole blocks: the 3 MiB asked for here are 768
    // blocks of 4096. A short read returns a shorter string, which then fails the comparison.
    std::string device_start(size_t n) {
        std::string out(n, '\0');
        const int fd = open(loop_->path().c_str(), O_RDONLY | O_DIRECT);
        if (fd < 0) return {};
        void *buf = nullptr;
        if (posix_memalign(&buf, 4096, n) != 0) return {};
        const ssize_t r = pread(fd, buf, n, 0);
        close(fd);
        out.assign(static_cast<char *>(buf), r > 0 ? size_t(r) : 0);
        free(buf);
        return out;
    }
    // Nothing of a download is left: no description, no partial image.
    void expect_no_leftovers() {
        EXPECT_TRUE(std::filesystem::is_empty(tmp_)) << "a description file stayed";
        // A command refused early may never have made the folder, and that counts as nothing left.
        if (!std::filesystem::exists(kept())) return;
        for (const auto &e : std::filesystem::directory_iterator(kept())) {
            // A leading dot marks an unfinished download. A complete image under its plain name
            // may stay, since the next run reuses it.
            EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
        }
    }

    HttpServer server_;
    std::unique_ptr<LoopDevice> loop_;
    std::string target_, image_, tmp_, old_tmp_;
};

TEST_F(Wf3Command, DownloadsVerifiesWritesAndReusesTheImage) {
    Done d = wayfold(loop_->name(), description_url());
    EXPECT_EQ(d.answer, 0);  // the download runs after the command returned
    EXPECT_EQ(d.status, 0);
    // A run without an error text reports "(nil)". Aborts and failures of the imager do so too, so
    // there the status has to tell them apart.
    EXPECT_EQ(d.message, "(nil)");
    EXPECT_TRUE(device_start(image_.size()) == image_) << "the disk does not hold the image";
    EXPECT_TRUE(log_.has("WF3: file doesn't exist."));
    EXPECT_TRUE(log_.has("WF3: writing is step 2 of 2"));
    EXPECT_TRUE(log_.has("WF3: file matches."));
    // lstat does not follow links, so a link to a proper file would fail the S_ISREG check.
    struct stat st {};
    ASSERT_EQ(lstat((kept() / "rescue.img").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The process runs as root, yet the image must belong to the user whose home it is kept in.
    EXPECT_EQ(st.st_uid, kUser);
    EXPECT_EQ(st.st_size, off_t(image_.size()));
    EXPECT_EQ(server_.requests("/img/rescue.img"), 1);
    expect_no_leftovers();

    // The kept image is reused: writing is the only step.
    ASSERT_EQ(run_quiet("dd if=/dev/zero of=" + loop_->path() + " bs=1M count=4 oflag=direct"), 0);
    // The 4 MiB of zeros cover the whole 3 MiB image from the first run, so a match afterwards can
    // come only from a second write.
    d = wayfold(loop_->name(), description_url());
    EXPECT_EQ(d.status, 0);
    EXPECT_EQ(server_.requests("/img/rescue.img"), 1);
    // The description is fetched anew on each run, which lets a changed size or digest be noticed;
    // the image is still at one request.
    EXPECT_EQ(server_.requests("/wf/rescue.plist"), 2);
    EXPECT_TRUE(log_.has("WF3: writing is step 1 of 1"));
    EXPECT_TRUE(device_start(image_.size()) == image_);
    expect_no_leftovers();
}

TEST_F(Wf3Command, FailuresLeaveTheDiskAlone) {
    // A copy of the whole backing file, partition table and unused space included, so a stray
    // write anywhere shows.
    const std::string before = read_file(target_);
    const std::string good = md5_hex(image_);
    const std::string img_url = server_.url("/img/rescue.img");
    const std::string size = "<integer>" + std::to_string(image_.size()) + "</integer>";
    // prepare runs after the loop has restored the good routes, so it states just what differs. An
    // empty one changes nothing.
    struct Case {
        const char *what;
        std::function<void()> prepare;
        std::string name, url;
        int status;
        const char *message, *log;
    };
    const std::string disk = loop_->name();
    // Status -15 stands for an argument refused before anything is fetched, as with the nil URL
    // here. The other cases get further and end with -1, told apart by message and log line.
    std::vector<Case> cases = {
        {"nil URL", {}, disk, "", -15, "Invalid URL.", "WF3: nil URL"},
        {"404 description", [&] { serve_description("gone", 404); }, disk, description_url(), -1,
         kPlistFailed, "WF3: Failed to download plist"},
        {"missing key",
         [&] { serve_description(description("<string>" + img_url + "</string>", size, "")); },
         disk, description_url(), -1, "Invalid plist.", "WF3: bad plist"},
        {"wrong type",
         [&] {
             serve_description(description("<string>" + img_url + "</string>",
                                           "<string>big</string>", "<string>" + good + "</string>"));
         },
         disk, description_url(), -1, "Invalid plist.", "WF3: bad plist objects"},
        {"upper-case digest",
         [&] {
             // The digits are right and only their case differs. The image is downloaded in full
             // and then refused.
             std::string upper = good;
             for (char &c : upper) c = char(toupper(c));
             serve_description(good_description(img_url, image_, upper));
         },
         disk, description_url(), -1, "Failed to validate disk image.", "WF3: md5 mismatch."},
        {"wrong digest",
         [&] { serve_description(good_description(img_url, image_, md5_hex("other"))); }, disk,
         description_url(), -1, "Failed to validate disk image.", "WF3: md5 mismatch."},
        {"404 image",
         [&] { serve_description(good_description(server_.url("/img/none.img"), image_, good)); },
         disk, description_url(), -1, kImageFailed, "WF3: Failed to download disk image"},
        {"body cut short",
         [&] {
             // The server announces all 3145728 bytes but sends the first 1048576 and stops. The
             // transfer itself must report the loss, before any digest is compared.
             server_.route("/img/rescue.img",
                           {200, image_.substr(0, 1 << 20), "", (long long)image_.size()});
         },
         disk, description_url(), -1, kImageFailed, "Download error: Transferred a partial file"},
        {"longer than announced in the description",
         [&] { server_.route("/img/rescue.img", {200, image_ + "tail"}); }, disk,
         description_url(), -1, kImageFailed, "Download error: more than the 3145728 bytes"},
        // Sizes the drive (8 MiB) cannot take: refused before the image is
        // asked for.
        {"10^12 bytes",
         [&] {
             serve_description(description("<string>" + img_url + "</string>",
                                           "<integer>1000000000000</integer>",
                                           "<string>" + good + "</string>"));
         },
         disk, description_url(), -1, "The disk image is larger than the drive.",
         "WF3: the image of 1000000000000 bytes is larger than the drive (8388608 bytes)"},
        {"a byte more than the drive",
         [&] {
             // One more than the drive's 8388608 bytes, the smallest size that must be refused.
             serve_description(description("<string>" + img_url + "</string>",
                                           "<integer>8388609</integer>",
                                           "<string>" + good + "</string>"));
         },
         disk, description_url(), -1, "The disk image is larger than the drive.",
         "WF3: the image of 8388609 bytes is larger than the drive"},
        {"no vxdiskimager",
         [&] { wf_set_helpers_dir((base_.path() / "nohelpers").c_str()); }, disk,
         description_url(), -1, "Binary not found.", "WF3: vxdiskimager binary not found."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // An image kept by an earlier case would be reused, and the download this case is about
        // would not take place.
        std::filesystem::remove_all(kept());
        server_.route("/img/rescue.img", {200, image_});
        serve_description(good_description(img_url, image_, good));
        if (c.prepare) c.prepare();
        // The server's counts run on through all cases, so each case compares against the count at
        // its own start.
        const int image_requests = server_.requests("/img/rescue.img");
        Done d = wayfold(c.name, c.url);
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.message, c.message);
        EXPECT_TRUE(log_.has(c.log)) << log_.text();
        EXPECT_TRUE(read_file(target_) == before) << "the disk was written";
        expect_no_leftovers();
        if (std::string(c.what) == "upper-case digest") {
            EXPECT_EQ(server_.requests("/img/rescue.img"), image_requests + 1);
        }
        if (std::string(c.what).find("than the drive") != std::string::npos ||
            std::string(c.what) == "10^12 bytes") {
            // The size in the description is enough to refuse the image, so no bytes of it are
            // requested.
            EXPECT_EQ(server_.requests("/img/rescue.img"), image_requests) << "the image was asked for";
        }
        if (std::string(c.what) == "wrong digest" || std::string(c.what) == "upper-case digest") {
            // An image that fails its digest is removed; it must not be found under its final name
            // by the next run.
            EXPECT_FALSE(std::filesystem::exists(kept() / "rescue.img"));
        }
        // Undoes the "no vxdiskimager" case, which points the command at a folder that does not
        // exist.
        wf_set_helpers_dir(SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers");
    }

    // A partition, and a disk whose volume cannot be unmounted.
    ASSERT_EQ(run_quiet("partx -a " + loop_->path()), 0);
    const std::string part = loop_->path() + "p1";
    ASSERT_EQ(run_quiet("mkfs.ext2 -q -F " + part), 0);
    // Taken after formatting, since mkfs has changed the disk and the earlier copy no longer
    // applies.
    const std::string formatted = read_file(target_);
    // The command takes whole disks. A partition's name is refused as an argument, hence -15 and
    // not -1.
    Done d = wayfold(loop_->name() + "p1", description_url());
    EXPECT_EQ(d.status, -15);
    EXPECT_EQ(d.message, "Invalid partition.");
    EXPECT_TRUE(log_.has("WF3: cannot use partition " + loop_->name() + "p1"));
    const std::string mnt = (base_.path() / "mnt").string();
    std::filesystem::create_directory(mnt);
    {
        // The inner block ends the mount before the disk is read again below.
        Mount mount(part, mnt);
        ASSERT_TRUE(mount.ok());
        // An open file keeps the volume busy, so unmounting fails on every try.
        const int busy = open((mnt + "/held").c_str(), O_CREAT | O_RDWR, 0600);
        ASSERT_GE(busy, 0);
        const int requests = server_.requests();
        // The image's folder may not lie on the disk to be erased.
        be_set_user_home(mnt.c_str());
        // Both runs end with the same message for different reasons. With the home on the target
        // disk the command gives -12; with the home put back, the next run tries to unmount, fails
        // three times and gives -1.
        d = wayfold(loop_->name(), description_url());
        be_set_user_home(home_.c_str());
        EXPECT_EQ(d.status, -12);
        EXPECT_EQ(d.message, "Can't unmount drive.");
        d = wayfold(loop_->name(), description_url());
        close(busy);
        EXPECT_EQ(d.status, -1);
        EXPECT_EQ(d.message, "Can't unmount drive.");
        EXPECT_TRUE(log_.has("WF3: diskutil unmountDisk failed after 3 tries"));
        // The count covers all routes: neither run asked even for the description, so the disk is
        // dealt with before the network.
        EXPECT_EQ(server_.requests(), requests);
    }
    run_quiet("sync");
    // Compares the 1048576 bytes before the partition. The mounted file system was written to by
    // creating the file, so its own blocks may differ.
    EXPECT_TRUE(read_file(target_).substr(0, 2048 * 512) == formatted.substr(0, 2048 * 512));
    expect_no_leftovers();
}

TEST_F(Wf3Command, RefusedAddressesAndPlantedLinksAreNeverFetched) {
    const std::string before = read_file(target_);
    for (const std::string &url : std::vector<std::string>{"ftp://127.0.0.1:" + std::to_string(server_.port()) + "/wf/rescue.plist",
          "file://" + target_, "http://192.0.2.1/wf/rescue.plist",
          server_.url("/wf/../wf/rescue.plist")}) {
        SCOPED_TRACE(url);
        Done d = wayfold(loop_->name(), url);
        EXPECT_EQ(d.status, -15);
        EXPECT_EQ(d.message, "Invalid URL.");
    }
    // Counts requests for any path, so this also shows that no refused address was tried first and
    // rejected later.
    EXPECT_EQ(server_.requests(), 0);

    // A redirect is checked as the first address was.
    server_.route("/wf/moved.plist",
                  {302, "", "ftp://127.0.0.1:" + std::to_string(server_.port()) + "/x.plist"});
    // The first address is a good one, so this ends as a failed download with -1, not as an
    // invalid argument with -15.
    Done d = wayfold(loop_->name(), server_.url("/wf/moved.plist"));
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.message, kPlistFailed);
    EXPECT_TRUE(log_.has("Download error: redirect to a refused address"));
    // The one request is for the redirect itself.
    EXPECT_EQ(server_.requests(), 1);
    // A redirect to an allowed address is followed.
    server_.route("/wf/moved.plist", {301, "", description_url()});
    d = wayfold(loop_->name(), server_.url("/wf/moved.plist"));
    EXPECT_EQ(d.status, 0);
    // The successful run kept its image here, and the link needs that name.
    std::filesystem::remove(kept() / "rescue.img");

    // A link at the image's name, to the target disk itself: never read or
    // written through, and no image is fetched.
    ASSERT_EQ(run_quiet("dd if=/dev/zero of=" + loop_->path() + " bs=1M count=4 oflag=direct"), 0);
    // Zeros throughout the first 4 MiB: had the image been written by way of the link, its pattern
    // would show up here.
    const std::string zeroed = read_file(target_);
    std::filesystem::create_symlink(loop_->path(), kept() / "rescue.img");
    const int image_requests = server_.requests("/img/rescue.img");
    d = wayfold(loop_->name(), description_url());
    EXPECT_EQ(d.status, -1);
    // The link counts as an existing file that does not pass validation. It is neither replaced
    // nor removed, and no download is tried in its place.
    EXPECT_EQ(d.message, "Failed to validate disk image.");
    EXPECT_TRUE(std::filesystem::is_symlink(kept() / "rescue.img"));
    EXPECT_EQ(server_.requests("/img/rescue.img"), image_requests);
    EXPECT_TRUE(read_file(target_) == zeroed);
    (void)before;
    expect_no_leftovers();
}

// The image's folder on a volume with less room than the image: refused
// before the image is asked for, nothing left there.
TEST_F(Wf3Command, NoRoomForTheImageIsRefusedBeforeItIsAsked) {
    const std::string small = (base_.path() / "small.img").string();
    // A 2 MiB volume cannot hold the 3 MiB image. Formatting with -m 0 reserves no blocks for
    // root, so the shortage comes from the size alone.
    ASSERT_TRUE(write_whole_file(small, std::vector<uint8_t>(2 << 20, 0)));
    ASSERT_EQ(run_quiet("mkfs.ext2 -q -F -m 0 '" + small + "'"), 0);
    LoopDevice volume(small);
    if (!volume.ok()) GTEST_SKIP() << "no second loop device";
    std::filesystem::create_directories(kept());
    ASSERT_EQ(run_quiet("chown -R " + std::to_string(kUser) + " '" + home_ + "'"), 0);
    Mount mount(volume.path(), kept().string());
    ASSERT_TRUE(mount.ok());
    // Mounting hides the folder prepared above behind the root directory of the new volume, so
    // owner and mode have to be set once more.
    ASSERT_EQ(chown(kept().c_str(), kUser, kUser), 0);
    ASSERT_EQ(chmod(kept().c_str(), 0700), 0);
    const std::string before = read_file(target_);
    const int requests = server_.requests("/img/rescue.img");
    Done d = wayfold(loop_->name(), description_url());
    EXPECT_EQ(d.status, -1);
    EXPECT_EQ(d.message, "Not enough free space for the disk image.");
    EXPECT_TRUE(log_.has("bytes free in " + kept().string() + ", the image needs 3145728"))
        << log_.text();
    // The free space is compared with the size in the description, before the image is requested.
    EXPECT_EQ(server_.requests("/img/rescue.img"), requests);
    EXPECT_TRUE(read_file(target_) == before);
    expect_no_leftovers();
}

TEST_F(Wf3Command, AbortDuringAStalledDownload) {
    // The stall limit is well above the 2 seconds allowed below, so a quick end can only be the
    // abort's doing and not a timeout.
    wf3_set_stall_seconds(30);
    // The server stops after 100000 bytes of the image and leaves the connection open.
    server_.route("/img/rescue.img", {200, image_, "", -1, 100000});
    const std::string before = read_file(target_);
    std::chrono::steady_clock::time_point aborted;
    Done d = wayfold(loop_->name(), description_url(), [&] {
        // Waits up to 5 seconds (500 times 10 ms) for the image to be requested; the pause after
        // it gives the first 100000 bytes time to arrive.
        for (int i = 0; i < 500 && server_.requests("/img/rescue.img") == 0; i++)
            std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);
        // Step 1 of 2, its progress from the bytes received so far; the
        // engine thread answers meanwhile.
        const WF3Progress p{100000, int64_t(image_.size()), 1, 2};
        int64_t progress = 0, max = 0;
        // The expected value comes from the engine's own function, fed with 100000 of 3145728
        // bytes in step 1 of 2. The check is therefore that the status shows the bytes received,
        // whatever the scale.
        wf_block_progress(&p, &progress, &max);
        EXPECT_EQ(bestatus()->progress, progress);
        EXPECT_EQ(bestatus()->max_progress, kWfBlockMax);
        EXPECT_STREQ(bestatus()->summary_fmt, "Downloading...");
        // The engine thread must answer within half a second while the transfer hangs, so the
        // download may not block it.
        const auto t0 = std::chrono::steady_clock::now();
        link_->call([](ScanEngine &) { return 0; });
        EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
        aborted = std::chrono::steady_clock::now();
        bestatus()->abort_flag = 1;
    });
    const auto ended = std::chrono::steady_clock::now();
    // The flag is shared by the whole process and would otherwise abort the next command.
    bestatus()->abort_flag = 0;
    EXPECT_EQ(d.status, -5);
    EXPECT_EQ(d.message, "(nil)");
    EXPECT_LT(ended - aborted, 2s);
    // A partial download never appears under the final name, where a later run would take it for a
    // kept image.
    EXPECT_FALSE(std::filesystem::exists(kept() / "rescue.img"));
    EXPECT_TRUE(read_file(target_) == before);
    expect_no_leftovers();
}

// The imager's command line and how its failures end the command.
TEST_F(Wf3Command, ImagerRunsAndFailures) {
    const auto helpers = base_.path() / "helpers";
    std::filesystem::create_directories(helpers);
    const std::string argv_file = (helpers / "argv").string();
    const std::string mode_file = (helpers / "mode").string();
    const std::string abort_file = (helpers / "abort-now").string();
    {
        std::ofstream s(helpers / "vxdiskimager");
        s << "#!/bin/sh\n"
             "printf '%s\\n' \"$@\" > '" << argv_file << "'\n"
             "mode=$(cat '" << mode_file << "')\n"
             "echo PROGRESS,50.5\n"
             "case $mode in\n"
             " error) echo ERROR,-1,disk went away; sleep 5;;\n"
             " exit1) exit 1;;\n"
             " abort) touch '" << abort_file << "'; sleep 0.5; echo PROGRESS,60.0; sleep 5;;\n"
             "esac\n"
             "echo PROGRESS,100.0\n";
    }
    chmod((helpers / "vxdiskimager").c_str(), 0755);
    wf_set_helpers_dir(helpers.c_str());
    // An ERROR line and a plain exit status of 1 both end up as -1. In the "ok" case nothing is
    // written to the disk, so its success rests on the script's exit and the "file matches" line
    // on the downloaded image.
    struct Case {
        const char *mode;
        int status;
        const char *log;
    } cases[] = {
        {"ok", 0, "WF3: file matches."},
        {"error", -1, "WF3: vxdiskimager exit status: -1"},
        {"exit1", -1, "WF3: vxdiskimager exit status: -1"},
        {"abort", -5, "WF3: vxdiskimager aborted by user"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mode);
        // The temporary stream closes at the end of the statement, so the mode is in the file
        // before the script reads it.
        std::ofstream(mode_file) << c.mode;
        // A marker left by an earlier run would let the abort come before the imager has started.
        std::filesystem::remove(abort_file);
        Done d = wayfold(loop_->name(), description_url(), [&] {
            if (std::string(c.mode) != "abort") return;
            // The script creates the marker once it is running, so the abort hits the imager and
            // not the download. The script then sends one more progress line and sleeps on, which
            // leaves the command time to notice the flag.
            for (int i = 0; i < 500 && !std::filesystem::exists(abort_file); i++)
                std::this_thread::sleep_for(10ms);
            bestatus()->abort_flag = 1;
        });
        bestatus()->abort_flag = 0;
        EXPECT_EQ(d.status, c.status);
        EXPECT_EQ(d.message, "(nil)");
        EXPECT_TRUE(log_.has(c.log)) << log_.text();
    }
    const std::string ws = location_ + "/SkarvelWorkspace";
    // Each run overwrites the file, so these are the arguments of the last one. One argument per
    // line also shows that no path was split or joined.
    EXPECT_EQ(read_file(argv_file), "imagedisk\n--file\n" + (kept() / "rescue.img").string() +
                                        "\n--disk\n" + loop_->path() + "\n--workspace\n" + ws +
                                        "\n");
    // A failed or aborted imager leaves the verified image in place, so the three later runs need
    // no download.
    EXPECT_EQ(server_.requests("/img/rescue.img"), 1);  // one download, then reused
}

}  // namespace
}  // namespace sktest
