// Preview recoveries through the backend link (the scripted fake backend):
// only for the selected file, cached when they succeeded, released when they
// leave the cache or the previewer crashes; file data within the engine's
// limits only.
#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "gui/core/helpers/previewer.h"
#include "gui/core/helpers/sk_fp_cache.h"
#include "tests/gui/core/backend/backend_fixture.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Metadata is the same for each key except the name, which is built from the key: key 7 becomes
// f7.jpg. That lets a recorded "sel" line be traced back to the key it was sent for.
struct Node : PreviewNode {
    explicit Node(int64_t k) : k(k) {}
    int64_t k;
    int64_t keyref() const override { return k; }
    bool isFolder() const override { return false; }
    bool markedBad() const override { return false; }
    bool markedGood() const override { return false; }
    int64_t dataSize() const override { return 100; }
    int32_t resourceSize() const override { return 0; }
    int64_t modifiedDate() const override { return 0; }
    QString name() const override { return QString("f%1.jpg").arg(k); }
    QString fileType() const override { return "JPEG"; }
    uint32_t typeCode() const override { return 0; }
    uint32_t creatorCode() const override { return 0; }
};

class PreviewerRecoveryTest : public sktest::FakeBackendTest {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        QDir().mkpath(tmp.path() + "/link");
        // mkpath leaves the mode to the umask, so the link directory is set to owner-only
        // explicitly.
        chmod(QFile::encodeName(tmp.path() + "/link").constData(), 0700);
        backend = started();
        Previewer::Setup s;
        s.program = SKARVEL_BINARY_DIR "/tests/sktest_stub_previewer";
        s.arguments = QStringList{
            "--record", tmp.path() + "/record", "-linkdir", tmp.path() + "/link", "--mode", "0"};
        // The registry must name the same directory as the -linkdir argument above; that is where
        // the stub and the previewer object meet.
        s.registry = sklink::Registry((tmp.path() + "/link").toStdString());
        s.cache = &cache;
        // Cache and backend are handed over as raw pointers, so both must outlive the previewer.
        s.backend = backend.get();
        previewer = std::make_unique<Previewer>(s);
        ASSERT_EQ(previewer->launch_and_connect(), 0);
    }
    void TearDown() override {
        // The previewer goes first because it still holds the raw backend pointer; only then is
        // the backend told to quit.
        previewer.reset();
        backend->quit();
        FakeBackendTest::TearDown();
    }
    // Rereads the whole record on each call, so it can serve as a polling condition. The list is
    // empty until the stub has created the file.
    QStringList stub() const {
        QFile f(tmp.path() + "/record");
        if (!f.open(QIODevice::ReadOnly)) return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    // Keeps only the commands these tests reason about, so exact comparisons and counts are not
    // upset by other backend traffic.
    QStringList backendAsked() const {
        return recorded().filter(QRegularExpression("^(preview|done|file_data) "));
    }
    // Selects the node and recovers it as the previewer asks.
    void recover(int64_t k) {
        // The selection has to come first, since a request for a key that is not selected is
        // dropped. The counter must rise before recoverFileForPreviewAsync returns and falls back
        // once the answer has been handled, so on return the recovery is over, whether it
        // succeeded or failed.
        previewer->change_node_selection(std::make_shared<Node>(k), 1);
        const int before = previewer->activePreviews();
        previewer->recoverFileForPreviewAsync(k);
        ASSERT_EQ(previewer->activePreviews(), before + 1);
        ASSERT_TRUE(until([&] { return previewer->activePreviews() == before; }));
    }

    // Members are destroyed in reverse order, which keeps the previewer the first to go even
    // without the reset in TearDown.
    QTemporaryDir tmp;
    SKFPCache cache;
    std::unique_ptr<Backend> backend;
    std::unique_ptr<Previewer> previewer;
};

TEST_F(PreviewerRecoveryTest, OnlyTheSelectedFileIsRecoveredAndItsAnswerCached) {
    previewer->change_node_selection(std::make_shared<Node>(7), 1);
    // Key 8 is refused on the spot while 7 is selected, so the zero count can be checked without
    // waiting.
    previewer->recoverFileForPreviewAsync(8);
    EXPECT_EQ(previewer->activePreviews(), 0);
    recover(7);
    EXPECT_EQ(backendAsked(), QStringList{"preview 7"});
    EXPECT_EQ(cache.filePath(7), "/fake/preview/7");
    EXPECT_EQ(previewer->previewFiles(), std::set<int64_t>{7});
    EXPECT_TRUE(until([&] { return stub().contains("call previewFileAvailable:"); }));

    // Selected again: from the cache, with no backend call.
    const int from = int(stub().size());
    // Only record lines after the mark count. The part after the bar is the path of the copy, and
    // the backend list below must still hold the single request made by recover(7).
    previewer->change_node_selection(std::make_shared<Node>(7), 1);
    ASSERT_TRUE(
        until([&] { return stub().mid(from).contains("sel 1 2216 f7.jpg|/fake/preview/7"); }, 2));
    EXPECT_EQ(backendAsked(), QStringList{"preview 7"});
}

TEST_F(PreviewerRecoveryTest, AFailedAnswerIsPassedOnButNotCached) {
    // Key 1000 is one whose recovery fails in the fake backend. The previewer still gets its call,
    // but neither the cache nor previewFiles may keep an entry.
    recover(1000);
    EXPECT_TRUE(until([&] { return stub().contains("call previewFileAvailable:"); }));
    EXPECT_FALSE(cache.isFileInCache(1000));
    EXPECT_TRUE(previewer->previewFiles().empty());
    // Asked again, it is recovered again.
    recover(1000);
    // Two identical requests show that the failure was not remembered as an answer.
    EXPECT_EQ(backendAsked(), (QStringList{"preview 1000", "preview 1000"}));
}

TEST_F(PreviewerRecoveryTest, ASixteenthCopyReleasesTheLeastRecentlyUsedOne) {
    // Each recovery finishes before the next begins, so key 1 is the least recently used when key
    // 16 arrives. The cache holds 15 copies: 16 added, one dropped.
    for (int64_t k = 1; k <= 16; k++) recover(k);
    EXPECT_EQ(cache.length(), 15);
    EXPECT_FALSE(cache.isFileInCache(1));
    // The release reaches the backend some time after the eviction, hence the wait; the count that
    // follows makes sure no other key was released with it.
    ASSERT_TRUE(until([&] { return backendAsked().contains("done 1"); }));
    EXPECT_EQ(backendAsked().filter("done ").size(), 1);
    EXPECT_EQ(previewer->previewFiles().count(1), 0u);
    EXPECT_EQ(previewer->previewFiles().size(), 15u);
}

TEST_F(PreviewerRecoveryTest, FileDataWithinTheEnginesLimitOnly) {
    // The asked flag covers two things: the backend saw the request, and the result is ok.
    struct Case {
        int64_t offset;
        int32_t length;
        bool asked;
    };
    // The limit itself passes and one byte more is refused; a negative offset or length is refused
    // as well.
    const Case cases[] = {
        {0, 100, true},
        {0, Previewer::kMaxFileDataLength, true},
        {0, Previewer::kMaxFileDataLength + 1, false},
        {-1, 10, false},
        {0, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " " + std::to_string(c.length));
        const int before = int(backendAsked().size());
        // No node is selected here, so file_data does not depend on the selection. It returns the
        // answer itself, and the backend's list can be compared right after the call.
        const sklink::Result r = previewer->file_data(7, c.offset, c.length, 0);
        EXPECT_EQ(r.ok(), c.asked);
        if (c.asked) EXPECT_EQ(r.value.as_bytes().size(), size_t(c.length));
        EXPECT_EQ(backendAsked().size(), before + (c.asked ? 1 : 0));
    }
}

TEST_F(PreviewerRecoveryTest, ACrashMarksItsPreviewsSuspectAndReleasesThem) {
    recover(7);
    // The pid has to be read before the kill, while it still names the first process.
    const pid_t first = pid_t(previewer->previewerPid());
    // The value -2 means that no signal has come yet; 0 cannot be used for that because it reports
    // a successful relaunch.
    int relaunched = -2;
    QObject::connect(previewer.get(), &Previewer::relaunched, [&](int s) { relaunched = s; });
    // The mark separates the new process's lines from the old one's, which relies on the record
    // being continued across the relaunch.
    const int from = int(stub().size());
    // SIGKILL cannot be caught, so the stub gets no chance to close the link in an orderly way.
    kill(first, SIGKILL);
    ASSERT_TRUE(until([&] { return relaunched != -2; }));
    EXPECT_EQ(relaunched, 0);
    EXPECT_TRUE(previewer->is_suspect(7));
    EXPECT_TRUE(previewer->previewFiles().empty());
    EXPECT_FALSE(cache.isFileInCache(7));
    ASSERT_TRUE(until([&] { return backendAsked().contains("done 7"); }));
    // The new previewer is told the last file again, as suspect.
    EXPECT_TRUE(until([&] { return stub().mid(from).contains("sel 1 2216 f7.jpg| suspect"); }))
        << stub().mid(from).join('\n').toStdString();
}

// The abort flag is global: a new selection raises it only while the
// command running is the previewer's own recovery, never under a user's
// command that runs with the same busy code.
TEST_F(PreviewerRecoveryTest, TheAbortFlagStopsOnlyAPreviewRecovery) {
    // The pid in the name keeps parallel runs apart. A leftover of the same name is unlinked
    // first, because O_EXCL makes shm_open fail on an existing object.
    const std::string name = "/sktest.preview.status." + std::to_string(getpid());
    shm_unlink(name.c_str());
    const int fd = shm_open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    // A new shared memory object is empty and must be given its size before it is used through a
    // mapping. The added bytes read as zero, so abort_flag starts at 0.
    ASSERT_EQ(ftruncate(fd, off_t(kBeStatusSize)), 0);
    auto *block = static_cast<BeStatus *>(
        mmap(nullptr, kBeStatusSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    // The mapping stays valid after its descriptor is closed.
    close(fd);
    ASSERT_NE(block, MAP_FAILED);
    ASSERT_TRUE(be_status_attach_named(name.c_str()));

    // The user's command runs; the preview recovery waits behind it.
    std::vector<std::string> log;
    // The scan occupies the backend, so the recovery requested next has to queue. It counts as
    // active already while it waits.
    ASSERT_TRUE(
        backend
            ->send("start_scan:type:proxy:", sktest::scan(1, 1500, sktest::recorder("user", &log)))
            .ok());
    previewer->change_node_selection(std::make_shared<Node>(600), 1);
    previewer->recoverFileForPreviewAsync(600);
    EXPECT_EQ(previewer->activePreviews(), 1);
    previewer->change_node_selection(std::make_shared<Node>(601), 1);
    // The selection has moved from 600 to 601, but the command running is the scan, so raising the
    // flag now would stop the user's work.
    EXPECT_EQ(block->abort_flag, 0);

    // Once the recovery itself runs, a new selection stops it.
    ASSERT_TRUE(until([&] { return recorded().contains("preview 600"); }));
    EXPECT_EQ(previewer->activePreviews(), 1);
    previewer->change_node_selection(std::make_shared<Node>(602), 1);
    // Read straight after the call: change_node_selection itself raises the flag, without a turn
    // of the event loop.
    EXPECT_EQ(block->abort_flag, 1);
    EXPECT_TRUE(until([&] { return previewer->activePreviews() == 0; }));
    // The scan itself completed untouched.
    EXPECT_NE(std::find(log.begin(), log.end(), "user scan_complete:n_keys: 1"), log.end());

    // Detached before the memory is unmapped, so nothing in this process stays attached to a block
    // that is gone.
    be_status_detach();
    munmap(block, kBeStatusSize);
    shm_unlink(name.c_str());
}

}  // namespace
