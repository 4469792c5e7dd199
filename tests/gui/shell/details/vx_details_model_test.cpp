// The details panel's rows: which values become rows, their order, the
// model's contract over changing refreshes, and a block written by another
// process.
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/backend/status_block.h"
#include "gui/shell/details/vx_details_model.h"
#include "tests/support/status_block_file.h"

#include <QAbstractItemModelTester>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string>

namespace {

// Tests which label and value pairs the details model turns into rows, in what order, and what a
// failing source does to them. Rows come from lists given to setRows, from a source called by
// refresh, or from a status block shared with a forked writer. Log lines are caught through one
// process-wide sink, which is installed on construction and cleared on destruction.
struct LogLines {
    std::mutex m;
    std::string text;
    LogLines() {
        VXSetLogSink([this](const char *line) {
            std::lock_guard<std::mutex> l(m);
            text += line;
            text += "\n";
        });
    }
    ~LogLines() { VXSetLogSink({}); }
};

QList<std::pair<QString, double>> rowsOf(const VXDetailsModel &m) {
    QList<std::pair<QString, double>> out;
    for (const auto &r : m.rows()) out.push_back({r.label, r.value});
    return out;
}

TEST(DetailsModel, OnlyNumbersThatAreNotZeroBecomeRowsAndTheRestIsLogged) {
    LogLines log;
    VXDetailsModel m;
    m.setRows({"JPEG", "Zero", "Broken"}, {"12", "0", "abc"});
    EXPECT_EQ(rowsOf(m), (QList<std::pair<QString, double>>{{"JPEG", 12}}));
    EXPECT_NE(log.text.find("VXDetailsPanelController: invalid number: abc"), std::string::npos);
    EXPECT_EQ(log.text.find("invalid number: 0"), std::string::npos);

    // Zero is dropped silently, bad text is dropped and logged. 0.5 counts as 0, and 4294967296 is
    // 2^32, whose low 32 bits are 0, while 2^64 - 1 has them all set and stays. Spellings such as
    // 007 or 1.50 are refused although they could be read as numbers.
    struct Case {
        const char *value;
        bool row;
        bool logged;
    } cases[] = {
        {"7", true, false},          {"-3", true, false},     {"1.5", true, false},
        {"0.5", false, false},       {"4294967296", false, false},  // 0 as a 32-bit count
        {"18446744073709551615", true, false},
        {"007", false, true},        {"1.50", false, true},   {"", false, true},
        {" 5", false, true},         {"1e3", false, true},    {"nan", false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        // Takes the sink away from log above and does not give it back, so the checks on log have
        // to come before this loop.
        LogLines l;
        m.setRows({"X"}, {c.value});
        EXPECT_EQ(m.rowCount(), c.row ? 1 : 0);
        EXPECT_EQ(l.text.find("invalid number") != std::string::npos, c.logged);
    }
    // More labels than values, or the other way: the shorter list counts.
    m.setRows({"A", "B", "C"}, {"1", "2"});
    EXPECT_EQ(m.rowCount(), 2);
    m.setRows({"A"}, {"1", "2"});
    EXPECT_EQ(m.rowCount(), 1);
}

TEST(DetailsModel, RowsComeLargestFirstAndTheModelKeepsItsContract) {
    VXDetailsModel m;
    // Fatal mode aborts on the first broken model rule. Growing from 3 to 5 rows and shrinking to
    // 1 and 0 below puts row insertion and removal under the tester's eye.
    QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);
    m.setRows({"a", "b", "c"}, {"5", "300", "40"});
    EXPECT_EQ(rowsOf(m),
              (QList<std::pair<QString, double>>{{"b", 300}, {"c", 40}, {"a", 5}}));
    EXPECT_EQ(m.data(m.index(0, 1)).toString(), "300");
    EXPECT_EQ(m.data(m.index(0, 0)).toString(), "b");
    EXPECT_FALSE(m.flags(m.index(0, 0)) & Qt::ItemIsSelectable);
    m.setRows({"a", "b", "c", "d", "e"}, {"1", "2", "3", "4", "5"});
    EXPECT_EQ(m.rowCount(), 5);
    EXPECT_EQ(m.rows().front().label, "e");
    m.setRows({"a"}, {"9"});
    EXPECT_EQ(m.rowCount(), 1);
    m.setRows({}, {});
    EXPECT_EQ(m.rowCount(), 0);
}

TEST(DetailsModel, ASourceThatCannotAnswerKeepsTheRows) {
    VXDetailsModel m;
    bool answer = true;
    m.setSource([&](QStringList *l, QStringList *v) {
        *l = {"x"};
        *v = {"3"};
        return answer;
    });
    EXPECT_TRUE(m.refresh());
    EXPECT_EQ(m.rowCount(), 1);
    answer = false;
    // The lists are emptied too, so a model that ignored the false answer would drop to 0 rows.
    m.setSource([&](QStringList *l, QStringList *v) {
        l->clear();
        v->clear();
        return false;
    });
    EXPECT_FALSE(m.refresh());
    EXPECT_EQ(m.rowCount(), 1);
}

TEST(DetailsModel, RowsFromABlockThatAnotherProcessWrites) {
    sktest::StatusBlockFile file;
    BeStatus *b = file.get();
    ASSERT_NE(b, nullptr);
    ASSERT_TRUE(be_status_attach_named(file.name()));
    pid_t writer = fork();
    // The child never leaves this block: it writes until it is killed and runs none of the test
    // code below.
    if (writer == 0) {
        strcpy(b->display_group[0], "Scan");
        strcpy(b->display_format[0], "%lu");
        const char *names[] = {"PDF documents", "JPEG images", "Folders", "Empty"};
        const uint32_t values[] = {5, 300, 40, 0};
        for (uint32_t round = 0;; round++) {
            // The count rises before and after each round of writes, so a reader can tell a
            // half-written block from a finished one.
            __atomic_add_fetch(&b->update_cnt, 1, __ATOMIC_ACQ_REL);
            for (int i = 0; i < 4; i++) {
                sktest::StatusBlockFile::add_var(b, i, names[i], kDvU4, 0, 0).u.u4 = values[i];
            }
            b->max_display_vars = 4;
            __atomic_add_fetch(&b->update_cnt, 1, __ATOMIC_ACQ_REL);
            usleep(1000);
        }
    }
    VXDetailsModel m;  // reads the shared status block
    bool read = false;
    // At most 500 tries with 2 ms between them, about a second of sleeping. Four variables give
    // three rows because Empty is 0.
    for (int i = 0; i < 500 && !read; i++) {
        read = m.refresh() && m.rowCount() == 3;
        if (!read) usleep(2000);
    }
    // The writer is ended and the block detached before the assertion, which on failure would
    // leave the test with the child still running.
    kill(writer, SIGKILL);
    waitpid(writer, nullptr, 0);
    be_status_detach();
    ASSERT_TRUE(read);
    EXPECT_EQ(rowsOf(m), (QList<std::pair<QString, double>>{
                             {"JPEG images", 300}, {"Folders", 40}, {"PDF documents", 5}}));
}

}  // namespace
