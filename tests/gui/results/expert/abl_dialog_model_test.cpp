// The allocation-block dialog's logic over a scripted engine: the rows it
// fills from the backend's layouts, the bases, what a change sends, and
// which selections make it edit another file system.
#include "gui/results/expert/abl_dialog_model.h"
#include "gui/results/expert/expert_notices.h"
#include "tests/gui/results/expert/abl_records.h"
#include "tests/gui/results/expert/fake_expert_engine.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

namespace {

// Each test scripts the engine's answer, calls the model as the dialog would, and then checks the
// rows and the commands kept in engine.sent. No window is involved. The answer has to be set
// before the call that refills the rows, because the model reads it at that moment. Change notices
// go through the one shared ExpertNotices object, so a spy counts only what is posted after it was
// made.
constexpr int64_t kFs = int64_t(0x0200010000000000ull);

CatItem::Ptr node(uint64_t keyref) {
    NodeInfo ni{};
    ni.keyref = int64_t(keyref);
    return CatItem::withNodeInfo(ni, nullptr);
}

// Builds n candidates followed by the user's record, which comes last. For n = 3 the candidates
// are 512 bytes at 0, 1024 at 0x1000 and 2048 at 0x2000, and the user's is 8192 at 0x7e00.
QByteArray candidates(int n) {
    QByteArray d;
    // Only index 1 gets class 3, the class whose row can be edited, so a list of fewer than two
    // candidates has no editable row.
    for (int i = 0; i < n; i++) d += sktest::abl_record(i == 1 ? 3 : 1, 512 << i, 0x1000 * i);
    return d + sktest::abl_record(0, 8192, 0x7e00);  // the user's record
}

class AblDialogTest : public ::testing::Test {
  protected:
    // Declared before the model, which keeps a pointer to it, so the engine is built first and
    // destroyed last.
    sktest::FakeExpertEngine engine;
    AblDialogModel model{kFs, &engine};
};

TEST_F(AblDialogTest, OnlyTheUserRecordClearsAndDisablesEveryRow) {
    engine.abl_answer = candidates(3);
    model.init_from_backend();
    // Makes sure the rows were filled once; otherwise finding them clear below would prove
    // nothing.
    ASSERT_TRUE(model.rows()[2].inUse);
    engine.abl_answer = candidates(0);
    model.init_from_backend();
    for (const auto &r : model.rows()) {
        EXPECT_FALSE(r.inUse);
        EXPECT_TRUE(r.blockSize.isEmpty());
        EXPECT_FALSE(r.editable);
        EXPECT_FALSE(r.selectable);
        EXPECT_FALSE(r.selected);
    }
    EXPECT_EQ(model.userBlockSize(), "8192");
    // No base was chosen in this test, so offsets start out in hexadecimal while block sizes start
    // out in decimal.
    EXPECT_EQ(model.userOffset(), "7e00");
}

TEST_F(AblDialogTest, TenCandidatesFillTheEightRows) {
    // Two candidates more than there are rows: the ones at index 8 and 9 have no row, and the
    // user's record after them must still be found.
    engine.abl_answer = candidates(10);
    engine.current_set = 1;
    model.init_from_backend();
    for (int i = 0; i < 8; i++) {
        EXPECT_TRUE(model.rows()[size_t(i)].inUse) << i;
        EXPECT_EQ(model.rows()[size_t(i)].blockSize, QString::number(512 << i));
        EXPECT_EQ(model.rows()[size_t(i)].selected, i == 1);
        EXPECT_EQ(model.rows()[size_t(i)].editable, i == 1);  // class 3 only
    }
    EXPECT_FALSE(model.userSelected());
    // 99 stands for the user's own layout and not for a row, so it selects the user's record.
    engine.current_set = 99;
    model.init_from_backend();
    EXPECT_TRUE(model.userSelected());
}

TEST_F(AblDialogTest, NoAnswerObjectChangesNothingAndAnEmptyOneClearsTheRows) {
    engine.abl_answer = candidates(2);
    model.init_from_backend();
    engine.abl_answer = std::nullopt;
    model.init_from_backend();
    EXPECT_TRUE(model.rows()[0].inUse);
    // Still 1 after two fills: without an answer the model stops before it asks which set is
    // current.
    EXPECT_EQ(engine.count("current_abl_set"), 1);
    engine.abl_answer = QByteArray();  // no file system for the keyref
    model.init_from_backend();
    EXPECT_FALSE(model.rows()[0].inUse);
    EXPECT_EQ(model.userBlockSize(), "8192");  // the user fields stay
}

TEST_F(AblDialogTest, HexadecimalOffsetsShowAndReadWithLlx) {
    engine.abl_answer = candidates(2);
    // Nothing has filled the rows so far; setting a base fetches the layouts again, so no
    // init_from_backend is needed here.
    model.setOffsetBase(16);
    EXPECT_EQ(model.rows()[1].offset, "1000");
    model.offsetChanged("1f400");
    // 1f400 read in base 16 is 128000. The command carries set 99, the user's, since a typed
    // offset belongs to that layout.
    EXPECT_EQ(engine.sent.last(), QString("set_abl_offset 99 128000 %1").arg(kFs));
    EXPECT_EQ(model.stepperValue(), 0x1f400);
    model.setOffsetBase(10);
    EXPECT_EQ(model.rows()[1].offset, "4096");
    model.setBlockSizeBase(16);
    EXPECT_EQ(model.rows()[1].blockSize, "400");
    const struct {
        const char *text;
        int base;
        int64_t value;
    } kReads[] = {
        {"7e00", 16, 0x7e00}, {"7e00", 10, 7}, {"zz", 16, 0}, {"", 10, 0}, {" 42", 10, 42}};
    for (const auto &r : kReads)
        EXPECT_EQ(AblDialogModel::readOffset(r.text, r.base), r.value) << r.text;
}

TEST_F(AblDialogTest, TheSameBlockSizeTypedAgainSendsNothing) {
    QSignalSpy notices(ExpertNotices::shared(), &ExpertNotices::ablChanged);
    model.blockSizeChanged("4096");
    model.blockSizeChanged("4096");
    EXPECT_EQ(engine.count("set_abl_block_size"), 1);
    EXPECT_EQ(notices.count(), 1);
    // The value differs from the 4096 sent last, so this makes the second command, and the text
    // after it reads as the same 0 and adds none.
    model.blockSizeChanged("0");         // back to the first value: sent
    model.blockSizeChanged("nonsense");  // reads as 0: the same
    EXPECT_EQ(engine.count("set_abl_block_size"), 2);
}

TEST_F(AblDialogTest, ChoosingALayoutSendsItsSetAndTellsTheViewers) {
    engine.abl_answer = candidates(3);
    model.init_from_backend();
    QSignalSpy notices(ExpertNotices::shared(), &ExpertNotices::ablChanged);
    model.selectCandidate(2);
    EXPECT_TRUE(engine.sent.contains(QString("set_abl_set 2 %1").arg(kFs)));
    model.selectUser();
    EXPECT_TRUE(engine.sent.contains(QString("set_abl_set 99 %1").arg(kFs)));
    EXPECT_EQ(notices.count(), 2);
    // Three candidates fill the rows 0 to 2, so row 5 is unused and choosing it must leave the
    // count at two.
    model.selectCandidate(5);  // no candidate there
    EXPECT_EQ(engine.count("set_abl_set"), 2);
}

// The top byte of a keyref tells the scan, the next 16 bits the file system, and the low 40 bits
// the node. In 0x0201010000000000 the middle part is 0x0101, which is 257, while kFs has 1 there.
TEST_F(AblDialogTest, AnotherFileOfTheSameFileSystemKeepsTheDialog) {
    engine.abl_answer = candidates(1);
    const struct {
        uint64_t keyref;
        bool refills;
    } kCases[] = {
        {0x0200010000004321ull, false},  // same scan, same file system
        {0x0300010000000000ull, true},   // another scan
        {0x0201010000000000ull, true},   // file system 257
    };
    for (const auto &c : kCases) {
        // A fresh model for each case, so that a keyref taken over in one case doesn't become the
        // starting point of the next.
        AblDialogModel m(kFs, &engine);
        // Cleared after the model is made, so that only what the selection change asks is counted.
        engine.sent.clear();
        m.nodeSelectionChanged(node(c.keyref));
        EXPECT_EQ(engine.count("abl_info"), c.refills ? 1 : 0) << std::hex << c.keyref;
        EXPECT_EQ(m.keyref(), c.refills ? int64_t(c.keyref) : kFs);
    }
    engine.sent.clear();
    // A null node must be accepted and leaves the dialog as it was.
    model.nodeSelectionChanged(nullptr);
    EXPECT_TRUE(engine.sent.isEmpty());
}

TEST_F(AblDialogTest, WhileBusyNothingIsAskedOrSent) {
    engine.abl_answer = candidates(2);
    model.init_from_backend();
    engine.is_busy = true;
    engine.sent.clear();
    QSignalSpy notices(ExpertNotices::shared(), &ExpertNotices::ablChanged);
    model.init_from_backend();
    model.selectCandidate(1);
    model.selectUser();
    model.blockSizeChanged("2048");
    model.offsetChanged("200");
    // This keyref is of another scan and would refill the rows if the engine were free.
    model.nodeSelectionChanged(node(0x0300010000000000ull));
    EXPECT_TRUE(engine.sent.isEmpty()) << engine.sent.join(", ").toStdString();
    EXPECT_EQ(notices.count(), 0);
    EXPECT_TRUE(model.engineBusy());
    EXPECT_TRUE(model.rows()[1].inUse);  // what is shown stays
    // The typed value is sent once the engine is free.
    engine.is_busy = false;
    // The same text as the attempt made while busy. It is sent now, so a value held back must not
    // be remembered as already sent.
    model.blockSizeChanged("2048");
    EXPECT_EQ(engine.count("set_abl_block_size"), 1);
}

}  // namespace
