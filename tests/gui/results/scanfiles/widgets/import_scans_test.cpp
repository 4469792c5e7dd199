// The import window over given counts: the message and Load follow the
// selection and the room of the location.
#include "gui/core/extensions/sk_extensions.h"
#include "gui/results/scanfiles/widgets/import_scans_controller.h"
#include "ui_ImportScans.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QItemSelectionModel>

#include <cstring>

namespace {

// Drives the import window through its widgets, with callbacks in place of a saved file and a
// workspace. counts() bundles them into an ImportSource: the scans read from the path, how many
// scans the workspace holds and how much room is free. The tests build a controller from such a
// source, change the selection through the table's selection model where they need one, and read
// back the message, the buttons, selectedScans() and the result.
ScanList fileScans() {
    ScanList out;
    for (int i = 0; i < 3; i++) {
        ScanInfo r;
        // Clears the fields that are not set below, so that no indeterminate bytes reach Scan.
        memset(&r, 0, sizeof r);
        r.slot = i + 1;
        r.keyref = 100 + i;
        r.state = 2;
        r.space = 1000;
        snprintf(r.media_name, sizeof r.media_name, "Disk %d", i);
        out.append(std::make_shared<Scan>(&r));
    }
    return out;
}

// The callback keeps the bare pointer asked, so the string must live at least as long as any copy
// of the source that may still be called.
ImportSource counts(int32_t held, int64_t free, QString *asked = nullptr) {
    ImportSource s;
    s.scansFromFile = [asked](const QString &p) {
        if (asked) *asked = p;
        return fileScans();
    };
    s.workspaceScans = [held] { return held; };
    s.workspaceFree = [free] { return free; };
    return s;
}

// Clears first and then adds one row at a time, so rows are selected in the order given. An empty
// list leaves nothing selected.
void selectRows(ImportScansController &c, std::initializer_list<int> rows) {
    QItemSelectionModel *sel = c.ui()->table_view->selectionModel();
    sel->clearSelection();
    for (int r : rows)
        sel->select(c.ui()->table_view->model()->index(r, 0),
                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

}  // namespace

TEST(ImportScansController, MessageAndLoadFollowTheSelection) {
    // The expected text below comes from the same formatter, so this separate check pins that a
    // shortage of 1 really reads as "1 ".
    EXPECT_TRUE(SKExtensions::stringWithFormattedSize(1).startsWith("1 "));
    const QString original = "Select the scans to load into the temporary storage location.";
    struct Case {
        const char *what;
        int32_t held;
        int64_t free;
        std::initializer_list<int> rows;
        QString message;
        bool done;
    };
    // Two rows need 1000 + 1000 = 2000, so kMargin + 2000 just fits and kMargin + 1999 fails by 1.
    // With 14 held there is room for 1 more, which puts the limit at 15; 16 held is already past
    // it, and the message then gives no number.
    const Case cases[] = {
        {"nothing selected", 0, 1 << 20, {}, original, false},
        {"fits exactly", 0, ImportRoom::kMargin + 2000, {0, 2}, original, true},
        {"one byte short", 0, ImportRoom::kMargin + 1999, {0, 2},
         "The temporary storage location has inadequate space by " + SKExtensions::stringWithFormattedSize(1) +
             ".",
         false},
        {"14 held, two selected", 14, 1 << 20, {0, 1},
         "The temporary storage location can only hold 1 more scans.", false},
        {"16 held", 16, 1 << 20, {1}, "The temporary storage location cannot hold any more scans.", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        QString asked;
        ImportScansController w("/f/saved.skscan", counts(c.held, c.free, &asked));
        QAbstractItemModelTester tester(w.ui()->table_view->model(),
                                        QAbstractItemModelTester::FailureReportingMode::Fatal);
        EXPECT_EQ(asked, "/f/saved.skscan");
        EXPECT_EQ(w.ui()->table_view->model()->rowCount(), 3);
        selectRows(w, c.rows);
        EXPECT_EQ(w.ui()->message_text->text(), c.message);
        EXPECT_EQ(w.ui()->done_button->isEnabled(), c.done);
        // The selection is reported even when it does not fit; only the button holds it back.
        EXPECT_EQ(w.selectedScans().size(), qsizetype(c.rows.size()));
    }
}

TEST(ImportScansController, LoadEndsWithOneAndGivesTheSelectionInRowOrder) {
    ImportScansController w("/f/saved.skscan", counts(0, 1 << 20));
    // Selected backwards, so that row order (100, 102) can be told from the order of selection.
    selectRows(w, {2, 0});
    const ScanList chosen = w.selectedScans();
    ASSERT_EQ(chosen.size(), 2);
    EXPECT_EQ(chosen[0]->keyref(), 100);
    EXPECT_EQ(chosen[1]->keyref(), 102);
    // A click on a disabled button does nothing, so the result of 1 also shows that Load was
    // enabled.
    w.ui()->done_button->click();
    EXPECT_EQ(w.result(), 1);
    EXPECT_EQ(w.file(), "/f/saved.skscan");
}

TEST(ImportScansController, AFileTheBackendCannotReadOffersNothing) {
    // Room and count are ample here, so a disabled Load can only come from the empty list.
    ImportSource s = counts(0, 1 << 20);
    s.scansFromFile = [](const QString &) { return ScanList{}; };
    ImportScansController w("/f/x.skscan", s);
    EXPECT_EQ(w.ui()->table_view->model()->rowCount(), 0);
    EXPECT_FALSE(w.ui()->done_button->isEnabled());
    w.ui()->cancel_button->click();
    EXPECT_EQ(w.result(), 0);
}
