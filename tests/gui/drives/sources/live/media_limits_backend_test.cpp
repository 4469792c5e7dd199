// The scan range panel against the real SKBackend over the real link, on an
// image file made at test time: the window set from the panel is the one
// the backend gives back, and a window the backend refuses leaves the old
// one in place.
#include "gui/core/store/sk_user_defaults.h"
#include "gui/drives/sources/media_params_link.h"
#include "gui/drives/sources/widgets/media_limits.h"
#include "tests/support/device_list_refresh.h"
#include "tests/support/partition_tools.h"
#include "tests/support/recording_app_delegate.h"
#include "ui_MediaSize.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sklink::Value;

// Takes a window from typed block numbers through the panel's Done action and the link to a
// running backend, then reads it back with paramsOf rather than trusting the panel. The Media
// object and the delegate's calls are held against the same numbers. The steps build on each
// other: the refusal in the second half is judged against the window that the first half set. The
// delegate logs the callbacks it gets, so an empty list after Done means that neither was called.
struct RecordingDelegate : MediaLimitsDelegate {
    QStringList calls;
    void mediaLimitsDidSet(MediaLimits *) override { calls << "set"; }
    void mediaLimitsDidCancel(MediaLimits *) override { calls << "cancel"; }
};

// Copies only an answer of exactly the record's size; otherwise the zeroed record is returned and
// the test goes on with a failure noted. EXPECT is used because gtest's ASSERT macros need a
// function that returns void.
MediaParamsInfo paramsOf(MediaParamsLink &link, int32_t id) {
    MediaParamsInfo r{};
    const QByteArray a = link.getMediaParams(id);
    EXPECT_EQ(a.size(), qsizetype(sizeof r));
    if (a.size() == qsizetype(sizeof r)) std::memcpy(&r, a.constData(), sizeof r);
    return r;
}

TEST(MediaLimitsBackend, WindowSetFromThePanelComesBackAndARefusedOneKeepsTheOld) {
    if (access(sktest::backend_program().c_str(), X_OK) != 0) GTEST_SKIP() << "SKBackend not built";
    QTemporaryDir tmp;
    const QString root = QDir(tmp.path()).canonicalPath();
    QDir(root).mkpath("home");
    SKUserDefaults::Setup us;
    us.systemFile = root + "/Skarvel.conf";
    SKUserDefaults::installStandardUserDefaults(us);
    const int64_t size = 8 << 20;
    const QString image = root + "/medium.img";
    ASSERT_TRUE(sktest::make_sparse_image(image.toStdString(), uint64_t(size)));

    sktest::RecordingAppDelegate app;
    SKAppDelegate::setShared(&app);
    // Clears the shared pointer on every way out, a failed ASSERT included. Declared after app and
    // before the Backend, so on leaving the Backend goes first, then the pointer is cleared, and
    // only then is app destroyed.
    struct Unset {
        ~Unset() { SKAppDelegate::setShared(nullptr); }
    } unset;
    BackendSettings s;
    s.path = QString::fromStdString(sktest::backend_program());
    // The process id keeps the name distinct when several test processes run at once.
    s.uiName = QString("sktest.sources.%1").arg(getpid());
    s.userHome = root + "/home";
    s.workspace = root;
    s.arguments = {"Skarvel"};
    Backend b(s);
    ASSERT_TRUE(b.start(false, nullptr));
    ASSERT_EQ(b.sendInt("add_file_scan_target:", {Value(image.toStdString())}), 0);
    MediaList &list = *MediaList::sharedList();
    ASSERT_TRUE(sktest::refresh_media_list(b, list));
    MediaPtr medium;
    for (const MediaPtr &m : list.media())
        if (m->file() == image) medium = m;
    ASSERT_TRUE(medium);

    BackendMediaParamsLink link(&b);
    const MediaParamsInfo before = paramsOf(link, medium->media_id());
    // The block numbers below are divisions by this size, so a zero must stop the test here.
    ASSERT_GT(before.block_size, 0);
    const int64_t bs = before.block_size;
    // The end is exclusive: end minus start is the full 8 MiB, 8388608 bytes.
    ASSERT_EQ(before.orig_end - before.orig_start, size);

    MediaLimits panel(&link);
    RecordingDelegate delegate;
    panel.setDelegate(&delegate);
    // Index 1 is decimal. The type helper writes base ten through QString::number; read as hex,
    // "100" would become 256.
    panel.ui()->hex_dec_buttons_outlet->setCurrentIndex(1);
    panel.hex_dec_action();
    panel.setMedia(medium);
    EXPECT_EQ(panel.ui()->media_name_outlet->text(),
              QString::fromUtf8(before.name, qsizetype(strnlen(before.name, sizeof before.name))));
    auto type = [&](MediaLimitsState::Field f, int64_t v) {
        panel.field(f)->setText(QString::number(v));
        panel.takeField(f);
    };
    // Both ends count from the original start, in the backend's own block size. With 512-byte
    // blocks and a start of 0, blocks 8 and 100 are bytes 4096 and 51200, well inside the image.
    const int64_t startBlock = before.orig_start / bs + 8;
    const int64_t endBlock = before.orig_start / bs + 100;
    type(MediaLimitsState::kStartBlock, startBlock);
    type(MediaLimitsState::kEndBlock, endBlock);
    panel.done_action();
    EXPECT_EQ(panel.message(), "");
    EXPECT_EQ(delegate.calls, QStringList{"set"});
    MediaParamsInfo after = paramsOf(link, medium->media_id());
    EXPECT_EQ(after.effective_start, startBlock * bs);
    EXPECT_EQ(after.effective_end, endBlock * bs);
    // Narrowing the window must leave the medium's original limits alone, since revert and the
    // range check depend on them.
    EXPECT_EQ(after.orig_start, before.orig_start);
    EXPECT_EQ(after.orig_end, before.orig_end);
    EXPECT_EQ(medium->start(), startBlock * bs);
    EXPECT_EQ(medium->stop(), endBlock * bs);

    // Past the medium's end behind the panel's back: the backend refuses
    // it, the panel says so, and the window stays.
    panel.setMedia(medium);
    // This end is valid in itself, so the panel's own check lets it through and the refusal has to
    // come from the backend.
    type(MediaLimitsState::kEndBlock, endBlock + 10);
    panel.setRecordHookForTesting(
        [&](MediaParamsInfo &r) { r.effective_end = before.orig_end + 8 * bs; });
    // Drops the "set" of the first Done, so that the list shows only what the refused one calls.
    delegate.calls.clear();
    panel.done_action();
    EXPECT_EQ(panel.message(), "The drive/volume refused this range; nothing was changed.");
    EXPECT_TRUE(delegate.calls.isEmpty());
    // Neither the typed end, ten blocks further on, nor the hook's value may reach the medium.
    EXPECT_EQ(medium->stop(), endBlock * bs);
    after = paramsOf(link, medium->media_id());
    EXPECT_EQ(after.effective_start, startBlock * bs);
    EXPECT_EQ(after.effective_end, endBlock * bs);
    // And the backend's own answer to such a record.
    MediaParamsInfo past = after;
    // One block past the end is already too much. This record goes straight to the link, so
    // neither the panel's check nor the hook plays a part.
    past.effective_end = before.orig_end + bs;
    EXPECT_EQ(link.setMediaParams(QByteArray(reinterpret_cast<const char *>(&past), sizeof past)),
              -12);
    EXPECT_TRUE(b.quit(0));
}

}  // namespace
