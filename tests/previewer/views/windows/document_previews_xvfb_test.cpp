// Each document family through the preview view in a real window: the view
// holds the words its writer put in, and its screenshot shows them.
#include "previewer/views/skfp_preview_view.h"
#include "tests/previewer/documents/samples.h"
#include "tests/support/window_shots.h"

#include <QScrollArea>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace {

// Counts the calls and keeps no widget; the test takes the view from visibleView() instead.
struct Delegate : SKFPPreviewDelegate {
    int succeeded = 0, failed = 0;
    void previewSucceeded(QWidget *) override { ++succeeded; }
    void previewFailed(QWidget *) override { ++failed; }
};

TEST(DocumentPreviewsWindow, EachFamilyShowsItsWords) {
    const auto &dir = sktest::preview_samples();
    const struct {
        const char *file;
        const char *word;
    } families[] = {
        {"sample.rtf", "Sierra tango"},       {"sample.odt", "India juliet"},
        {"sample.docx", "Quarterly ledger alpha"}, {"sample.xlsx", "charlie"},
        {"sample.xls", "golf"},               {"sample.doc", "Bravo97 charlie words"},
        {"sample.ppt", "Echo97 slide one"},   {"sample.pptx", "Lima mike"},
        {"sample.eml", "Xray caf\u00e9 body"}, {"sample.webarchive", "Echo web caf\u00e9"},
    };
    for (const auto &f : families) {
        // Puts the file's name into each failure message, as the loop runs the same checks for ten
        // files.
        SCOPED_TRACE(f.file);
        // Made anew for each file, so its counts start at zero, and declared before the view so
        // that it outlives it.
        Delegate d;
        SKFPPreView view;
        view.setWindowTitle(f.file);
        view.resize(420, 300);
        // The converters and the delegate are in place before startPreview, which has to finish
        // its work and report before it returns: the count is checked straight after it.
        view.setConverters(sktest::system_converters());
        view.setDelegate(&d);
        view.show();
        // A window that is not yet on the screen has nothing to grab, so a failure here ends the
        // test.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        view.setPreviewPath(QString::fromStdString((dir / f.file).string()));
        view.startPreview();
        ASSERT_EQ(1, d.succeeded);
        auto *scroll = qobject_cast<QScrollArea *>(view.visibleView());
        auto *edit = scroll ? qobject_cast<QTextEdit *>(scroll->widget()) : nullptr;
        ASSERT_NE(nullptr, edit);
        // The words are taken as UTF-8, which matters for the two that contain an accented letter.
        EXPECT_TRUE(edit->toPlainText().contains(QString::fromUtf8(f.word)));
        // Lets the event loop paint the new text before the picture is taken.
        QTest::qWait(200);
        // The part after the last dot names the picture, so sample.docx gives
        // previewer_document_docx and no two families share a name.
        const QString ext = QString::fromUtf8(f.file).section('.', -1);
        const QImage img = sktest::grab_window(&view, "previewer_document_" + ext);
        ASSERT_FALSE(img.isNull());
        // Text drawn: light and dark pixels both, not one flat colour.
        int light = 0, dark = 0;
        // Values from 90 to 170, such as the soft edges of letters, count as neither. On a page of
        // one flat shade at least one count stays at zero. The dark limit is low because a few
        // short words cover little of a window of 420 by 300, which is 126,000 pixels.
        for (int y = 0; y < img.height(); y++)
            for (int x = 0; x < img.width(); x++) {
                const int l = sktest::lightness(img.pixel(x, y));
                light += l > 170;
                dark += l < 90;
            }
        EXPECT_GT(light, 200);
        EXPECT_GT(dark, 40);
    }
}

}  // namespace
