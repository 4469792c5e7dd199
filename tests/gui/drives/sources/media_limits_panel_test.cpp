// The scan range panel over a recording backend link: what it shows, what
// Done sends, what it refuses, and the base that outlives a restart.
#include "gui/core/store/sk_user_defaults.h"
#include "gui/drives/sources/media_params_link.h"
#include "gui/drives/sources/widgets/media_limits.h"
#include "ui_MediaSize.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>

namespace {

struct RecordingLink : MediaParamsLink {
    QByteArray answer;
    int32_t setAnswer = 0;
    std::vector<MediaParamsInfo> sent;
    QByteArray getMediaParams(int32_t) override { return answer; }
    int32_t setMediaParams(const QByteArray &record) override {
        MediaParamsInfo r{};
        EXPECT_EQ(record.size(), qsizetype(sizeof r));
        // The smaller of the two sizes bounds the copy, so a record of the wrong length fails the
        // check above without reading or writing out of bounds.
        std::memcpy(&r, record.constData(), std::min<size_t>(sizeof r, size_t(record.size())));
        // Kept before the answer is given, so a refused record is counted too.
        sent.push_back(r);
        return setAnswer;
    }
};

// Done that succeeds logs "set" and Cancel logs "cancel"; a refusal shows as an empty list.
struct RecordingDelegate : MediaLimitsDelegate {
    QStringList calls;
    void mediaLimitsDidSet(MediaLimits *) override { calls << "set"; }
    void mediaLimitsDidCancel(MediaLimits *) override { calls << "cancel"; }
};

// Builds the raw bytes of a parameter record; the four offsets are in bytes, not blocks. The
// spare, id and type fields get non-zero values so that a panel which rebuilt the record instead
// of returning it would be caught. QByteArray copies the bytes, so the local struct may go out of
// scope.
QByteArray record(int32_t blockSize, int64_t origStart, int64_t origEnd, int64_t effStart,
                  int64_t effEnd) {
    MediaParamsInfo r{};
    std::strcpy(r.name, "Volume");
    std::strcpy(r.dev, "/dev/sdz1");
    r.spare = 0x5a5a5a5a;
    r.block_size = blockSize;
    r.id = 42;
    r.orig_fs_ttype = 0x31;
    r.orig_start = origStart;
    r.orig_end = origEnd;
    r.effective_start = effStart;
    r.effective_end = effEnd;
    return QByteArray(reinterpret_cast<const char *>(&r), sizeof r);
}

class MediaLimitsPanel : public ::testing::Test {
  protected:
    void SetUp() override { install(); }
    // Separate from SetUp so that a test can call it again and get a new store over the same file.
    // The directory belongs to the fixture, which gtest creates anew for each test, so no setting
    // leaks from one test to the next.
    void install() {
        SKUserDefaults::Setup s;
        s.systemFile = dir.path() + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(s);
    }
    // Gives a new object on each call, with a window of bytes 0 to 51200. Where the loaded record
    // has a narrower window, these values also show that loading alone does not write to the
    // medium.
    MediaPtr medium() {
        auto m = std::make_shared<Media>();
        m->setMediaID(42);
        m->setStart(0);
        m->setStop(512 * 100);
        return m;
    }
    // Setting the text is only half of an edit: takeField makes the panel parse it and rewrite the
    // fields that depend on it.
    void type(MediaLimits &p, MediaLimitsState::Field f, const QString &text) {
        p.field(f)->setText(text);
        p.takeField(f);
    }
    QTemporaryDir dir;
    RecordingLink link;
    RecordingDelegate delegate;
};

TEST_F(MediaLimitsPanel, DoneSendsTheWholeRecordAndSetsTheMedium) {
    MediaLimits p(&link);
    p.setDelegate(&delegate);
    // A block size of 0 is given on purpose: the panel works with 512 instead, and the record it
    // sends carries 512.
    link.answer = record(0, 0, 512 * 100, 0, 512 * 100);
    const MediaPtr m = medium();
    p.setMedia(m);
    EXPECT_EQ(p.ui()->media_name_outlet->text(), "Volume");
    p.ui()->hex_dec_buttons_outlet->setCurrentIndex(1);
    p.hex_dec_action();
    // Byte 1000 lies inside block 1, so the start moves up to the next boundary: block 2, byte
    // 1024. The typed field is rewritten as well.
    type(p, MediaLimitsState::kStartByte, "1000");
    EXPECT_EQ(p.field(MediaLimitsState::kStartBlock)->text(), "2");
    EXPECT_EQ(p.field(MediaLimitsState::kStartByte)->text(), "1024");
    type(p, MediaLimitsState::kEndBlock, "50");
    p.done_action();
    ASSERT_EQ(link.sent.size(), 1u);
    const MediaParamsInfo &r = link.sent[0];
    EXPECT_EQ(r.block_size, 512);
    EXPECT_EQ(r.effective_start, 1024);
    EXPECT_EQ(r.effective_end, 512 * 50);
    // The rest goes back as it came.
    EXPECT_EQ(r.spare, 0x5a5a5a5a);
    EXPECT_EQ(r.id, 42);
    EXPECT_EQ(r.orig_fs_ttype, 0x31);
    EXPECT_STREQ(r.dev, "/dev/sdz1");
    EXPECT_EQ(m->start(), 1024);
    EXPECT_EQ(m->stop(), 512 * 50);
    EXPECT_EQ(delegate.calls, QStringList{"set"});
}

TEST_F(MediaLimitsPanel, EndAndLengthModesSendTheSameEnd) {
    // The window is blocks 10 to 60, so its length is 50. Both modes must send byte 30720: 60 ×
    // 512 directly, or (10 + 50) × 512 from the length.
    link.answer = record(512, 0, 512 * 100, 512 * 10, 512 * 60);
    for (int mode : {1, 0}) {
        MediaLimits p(&link);
        p.ui()->hex_dec_buttons_outlet->setCurrentIndex(1);
        p.hex_dec_action();
        // Index 1 is end mode, 0 length mode. It is chosen before setMedia, so the record is
        // loaded straight into that mode with no conversion by end_length_action.
        p.ui()->end_length_popup_outlet->setCurrentIndex(mode);
        p.setMedia(medium());
        // Opened in length mode: the length.
        EXPECT_EQ(p.field(MediaLimitsState::kEndBlock)->text(), mode ? "60" : "50");
        p.done_action();
    }
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ(link.sent[0].effective_end, link.sent[1].effective_end);
    // Switching back and forth shows end − start, then the end again.
    MediaLimits p(&link);
    p.ui()->hex_dec_buttons_outlet->setCurrentIndex(1);
    p.hex_dec_action();
    p.setMedia(medium());
    p.ui()->end_length_popup_outlet->setCurrentIndex(0);
    // The action converts the value held, it does not only relabel it: 60 − 10 gives 50, and
    // switching back gives 50 + 10 = 60.
    p.end_length_action();
    EXPECT_EQ(p.field(MediaLimitsState::kEndBlock)->text(), "50");
    EXPECT_EQ(p.ui()->end_box_outlet->title(), "Scan Length");
    EXPECT_EQ(p.ui()->orig_end_label->text(), "Length");
    p.ui()->end_length_popup_outlet->setCurrentIndex(1);
    p.end_length_action();
    EXPECT_EQ(p.field(MediaLimitsState::kEndBlock)->text(), "60");
    EXPECT_EQ(p.ui()->end_block_label_outlet->text(), "Block #");
}

TEST_F(MediaLimitsPanel, BaseChangeRewritesValuesAndTipsAndSurvivesARestart) {
    link.answer = record(512, 0, 0x20000, 0x400, 0x10000);
    {
        MediaLimits p(&link);
        // Nothing is stored yet in the new directory, so this is the default base.
        EXPECT_TRUE(p.displayingHex());
        p.setMedia(medium());
        EXPECT_EQ(p.field(MediaLimitsState::kStartByte)->text(), "400");
        EXPECT_EQ(p.field(MediaLimitsState::kEndByte)->toolTip(), "Original: 20000");
        // Block 255 lies beyond the end at block 128 and is still taken: the order of start and
        // end is judged at Done, not while typing.
        type(p, MediaLimitsState::kStartBlock, "ff");
        EXPECT_EQ(p.field(MediaLimitsState::kStartBlock)->text(), "ff");
        EXPECT_EQ(p.state().startBlock(), 255);
        p.ui()->hex_dec_buttons_outlet->setCurrentIndex(1);
        p.hex_dec_action();
        // Both arrays follow the Field enum's order: start block, start byte, end block, end byte.
        // 255 × 512 is 130560, and 0x10000 is byte 65536 or block 128. Reordering the enum breaks
        // the loop below.
        const QString values[] = {"255", "130560", "128", "65536"};
        const QString tips[] = {"Original: 0", "Original: 0", "Original: 256", "Original: 131072"};
        for (int f = 0; f < 4; f++) {
            EXPECT_EQ(p.field(MediaLimitsState::Field(f))->text(), values[f]) << f;
            EXPECT_EQ(p.field(MediaLimitsState::Field(f))->toolTip(), tips[f]) << f;
        }
    }
    install();  // a new store over the same file: the next run
    // No medium is set here: the base comes from the store when the panel is constructed.
    MediaLimits again(&link);
    EXPECT_FALSE(again.displayingHex());
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->integerForKey("MediaParamsDisplayFormat"), 1);
}

TEST_F(MediaLimitsPanel, EmptyAnswerShowsZeroToZero) {
    MediaLimits p(&link);
    // An empty answer is not a whole record, so the panel falls back to a zero one instead of
    // keeping older values.
    link.answer.clear();
    p.setMedia(medium());
    EXPECT_EQ(p.ui()->media_name_outlet->text(), "");
    EXPECT_EQ(p.field(MediaLimitsState::kStartByte)->text(), "0");
    EXPECT_EQ(p.field(MediaLimitsState::kEndByte)->text(), "0");
    // Nothing to send for a medium the backend does not know.
    p.done_action();
    EXPECT_TRUE(link.sent.empty());
    EXPECT_FALSE(p.message().isEmpty());
}

TEST_F(MediaLimitsPanel, RefusedRangesSendNothingAndChangeNothing) {
    struct Case {
        // All these numbers are accepted when typed and refused at Done. In the last case
        // 18014398509481984 is 2^54; times 512 that is 2^63, one more than a signed 64-bit byte
        // offset can hold.
        const char *what;
        const char *startBlock, *endBlock;  // decimal
    } cases[] = {
        {"empty", "10", "10"},
        {"inverted", "20", "10"},
        {"past the original end", "0", "101"},
        {"before the original start", "-1", "10"},
        {"bytes beyond 64 bits", "0", "18014398509481984"},
    };
    // The loaded window, blocks 5 to 80, is valid, so each refusal is due to the typed values. It
    // also differs from the medium's 0 to 100, which shows a stray write either way.
    link.answer = record(512, 0, 512 * 100, 512 * 5, 512 * 80);
    for (const Case &c : cases) {
        MediaLimits p(&link);
        // The delegate is new for each case, but the link is shared: one record sent by an earlier
        // case would fail the later ones too.
        RecordingDelegate d;
        p.setDelegate(&d);
        p.ui()->hex_dec_buttons_outlet->setCurrentIndex(1);
        p.hex_dec_action();
        const MediaPtr m = medium();
        p.setMedia(m);
        type(p, MediaLimitsState::kStartBlock, c.startBlock);
        type(p, MediaLimitsState::kEndBlock, c.endBlock);
        p.done_action();
        EXPECT_TRUE(link.sent.empty()) << c.what;
        EXPECT_FALSE(p.message().isEmpty()) << c.what;
        EXPECT_TRUE(d.calls.isEmpty()) << c.what;
        EXPECT_EQ(m->start(), 0) << c.what;
        EXPECT_EQ(m->stop(), 512 * 100) << c.what;
    }
}

TEST_F(MediaLimitsPanel, BackendRefusalKeepsTheOldWindow) {
    MediaLimits p(&link);
    p.setDelegate(&delegate);
    link.answer = record(512, 0, 512 * 100, 0, 512 * 100);
    // Blocks 0 to 50 pass the panel's own check, so the record does go out and the link's negative
    // answer is what refuses it.
    link.setAnswer = -12;
    const MediaPtr m = medium();
    p.setMedia(m);
    p.ui()->hex_dec_buttons_outlet->setCurrentIndex(1);
    p.hex_dec_action();
    type(p, MediaLimitsState::kEndBlock, "50");
    p.done_action();
    EXPECT_EQ(link.sent.size(), 1u);
    EXPECT_EQ(p.message(), "The drive/volume refused this range; nothing was changed.");
    // The medium may be updated only after the link has accepted the record.
    EXPECT_EQ(m->stop(), 512 * 100);
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(MediaLimitsPanel, OriginalsRevertAndCancel) {
    MediaLimits p(&link);
    p.setDelegate(&delegate);
    // Original limits are blocks 2 and 90, the window 10 to 60, so revert has to move both ends.
    link.answer = record(512, 1024, 512 * 90, 512 * 10, 512 * 60);
    p.setMedia(medium());
    p.revert_action();
    EXPECT_EQ(p.state().startBlock(), 2);
    EXPECT_EQ(p.state().endBlock(), 90);
    // Cancel drops the reverted values: nothing is sent even though they differ from the loaded
    // window.
    p.cancel_action();
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(delegate.calls, QStringList{"cancel"});
}

}  // namespace
