// The licence: the once-per-version decision, the prompt around the viewer,
// the shipped text, a missing file, and the link viewer's field.
#include "VXCommon/controls/license/vx_license_decision.h"
#include "VXCommon/controls/license/vx_license_viewer.h"
#include "VXCommon/controls/windows/vx_settings_hook.h"
#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <string>
#include <vector>

namespace {

// The path is joined by literal concatenation, so SKARVEL_SOURCE_DIR must expand to a string
// literal.
const QString kShipped = QStringLiteral(SKARVEL_SOURCE_DIR "/share/skarvel/License.txt");

// An install tree whose Info dictionary has the given version and licence.
struct Bundle {
    // The tree is deleted with this member, so a Bundle has to outlive the use of paths taken from
    // it.
    QTemporaryDir dir;
    // Just the Info file is written, not the licence itself, so a test that expects a licence path
    // shows that the path is built without the file being there.
    explicit Bundle(const QString &version, const QString &licenseFile = "License.txt") {
        QDir().mkpath(dir.path() + "/share/skarvel");
        QFile f(dir.path() + "/share/skarvel/Info.plist");
        // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used
        // in a constructor.
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        QString body =
            "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict>"
            "<key>CFBundleName</key><string>Skarvel</string>"
            "<key>CFBundleShortVersionString</key><string>" +
            version + "</string>";
        // A null name leaves the key out altogether, which is different from writing an empty
        // value.
        if (!licenseFile.isNull())
            body += "<key>VXLicenseFile</key><string>" + licenseFile + "</string>";
        body += "</dict></plist>";
        f.write(body.toUtf8());
    }
    VXBundle bundle() const { return VXBundle(dir.path()); }
};

// Replaces the modal viewer with a canned answer and records each path, so shown.size() is the
// number of prompts.
struct Controller : VXLicenseController {
    using VXLicenseController::VXLicenseController;
    bool answer = false;
    std::vector<QString> shown;
    bool runViewer(const QString &path) override {
        shown.push_back(path);
        return answer;
    }
};

TEST(LicenseDecision, KeyedByTheShortVersion) {
    VXMemorySettings store;
    EXPECT_EQ(VXLicenseDecision::acceptedKey("4.1"), "VXLicenseAccepted4.1");
    EXPECT_FALSE(VXLicenseDecision::isAccepted(store, "4.1"));
    VXLicenseDecision::recordAcceptance(store, "4.1");
    EXPECT_TRUE(VXLicenseDecision::isAccepted(store, "4.1"));
    EXPECT_FALSE(VXLicenseDecision::isAccepted(store, "4.2"));
    // The stored value decides, not the presence of the key: an explicit false still counts as not
    // accepted.
    store.setValue("VXLicenseAccepted4.2", false);
    EXPECT_FALSE(VXLicenseDecision::isAccepted(store, "4.2"));
}

// One store serves both versions. A refusal writes nothing, so the question comes back; an
// acceptance writes the key of that version and silences the prompt for 4.1, but not for 4.2.
TEST(LicenseController, AskOncePerVersion) {
    VXMemorySettings store;
    Bundle b41("4.1");
    VXBundle bundle = b41.bundle();
    Controller c(&store, &bundle);
    c.answer = false;
    EXPECT_FALSE(c.performAgreementCheck());  // declined: asked again next time
    EXPECT_FALSE(store.value("VXLicenseAccepted4.1").isValid());
    c.answer = true;
    EXPECT_TRUE(c.performAgreementCheck());
    EXPECT_EQ(store.value("VXLicenseAccepted4.1").toBool(), true);
    ASSERT_EQ(c.shown.size(), 2u);
    EXPECT_EQ(c.shown[0], b41.dir.path() + "/share/skarvel/License.txt");
    // With the answer set to false, a true result can come just from the store, not from the
    // viewer.
    c.answer = false;
    EXPECT_TRUE(c.performAgreementCheck());  // accepted: no prompt
    EXPECT_EQ(c.shown.size(), 2u);

    Bundle b42("4.2");
    VXBundle next = b42.bundle();
    Controller c2(&store, &next);
    EXPECT_FALSE(c2.performAgreementCheck());
    EXPECT_EQ(c2.shown.size(), 1u);
}

// A missing key, a name with path separators and the bare ".." each give an empty path. The store
// may be null here because no decision is read or written.
TEST(LicenseController, OnlyAPlainFileNameInTheResources) {
    struct Case {
        QString name;
        bool found;
    } cases[] = {
        {"License.txt", true}, {QString(), false}, {"../../etc/passwd", false}, {"..", false}};
    for (const Case &c : cases) {
        Bundle b("4.1", c.name);
        VXBundle bundle = b.bundle();
        VXLicenseController controller(nullptr, &bundle);
        EXPECT_EQ(!controller.licensePath().isEmpty(), c.found) << c.name.toStdString();
    }
}

struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        VXSetLogSink([this](const char *l) { lines.emplace_back(l); });
    }
    ~LogCapture() { VXSetLogSink({}); }
};

TEST(LicenseViewer, TheShippedTextWithAgreeEnabled) {
    VXLicenseViewer viewer;
    viewer.setLicense(kShipped);
    QFile f(kShipped);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(viewer.textView()->toPlainText(), QString::fromUtf8(f.readAll()));
    // Guards the comparison above against passing on two empty texts.
    EXPECT_TRUE(viewer.textView()->toPlainText().contains("without warranty"));
    // Tag 1 is the agree button and tag 0 the decline button.
    ASSERT_NE(viewer.buttonWithTag(1), nullptr);
    EXPECT_TRUE(viewer.buttonWithTag(1)->isEnabled());
}

TEST(LicenseViewer, AMissingFileLeavesOnlyDecline) {
    Bundle b("4.1");
    // The main bundle is shared by the whole process. Its root must be put back at the end, or
    // later tests would look into a deleted directory; the checks between are EXPECTs, which do
    // not return early.
    const QString original = VXBundle::mainBundle().root();
    VXBundle::setMainBundleRoot(b.dir.path());
    for (const QString &path : {QString(), b.dir.path() + "/share/skarvel/Missing.txt"}) {
        // A fresh capture per path, so the count of one log line applies to each path separately.
        LogCapture log;
        VXLicenseViewer viewer;
        viewer.setLicense(path);
        EXPECT_EQ(viewer.textView()->toPlainText(),
                  "A license could not be found. Please reinstall Skarvel.");
        EXPECT_FALSE(viewer.buttonWithTag(1)->isEnabled());
        EXPECT_TRUE(viewer.buttonWithTag(0)->isEnabled());
        EXPECT_EQ(log.lines.size(), 1u);
    }
    VXBundle::setMainBundleRoot(original);
}

// Clicks the button with tag once the modal run has started.
void clickLater(int tag) {
    // A zero timer cannot fire before an event loop runs, so this must be called ahead of the
    // modal run, whose loop then delivers the click. The cast also accepts the link viewer, which
    // is derived from the licence viewer.
    QTimer::singleShot(0, [tag] {
        auto *viewer = qobject_cast<VXLicenseViewer *>(QApplication::activeModalWidget());
        ASSERT_NE(viewer, nullptr);
        viewer->buttonWithTag(tag)->click();
    });
}

TEST(LicenseViewer, AgreeAndDeclineEndTheModalRun) {
    clickLater(1);
    EXPECT_TRUE(VXLicenseViewer::runModalForLicense(kShipped));
    clickLater(0);
    EXPECT_FALSE(VXLicenseViewer::runModalForLicense(kShipped));
    clickLater(0);
    EXPECT_FALSE(VXLicenseLinkViewer::runModalWithHandler({}));
}

// Sends a press without a release: the link field acts on the press.
void click(QWidget *w) {
    const QPointF p(w->width() / 2.0, w->height() / 2.0);
    QMouseEvent e(QEvent::MouseButtonPress, p, w->mapToGlobal(p), Qt::LeftButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

TEST(LicenseLinkViewer, TheFieldIsALinkThatCallsItsHandler) {
    std::vector<QUrl> opened;
    VXLicenseLinkViewer viewer([&](const QUrl &u) { opened.push_back(u); });
    VXLicenseLinkField *field = viewer.linkField();
    ASSERT_NE(field, nullptr);
    EXPECT_FALSE(viewer.textView()->toPlainText().isEmpty());
    EXPECT_EQ(field->palette().color(QPalette::WindowText), QColor(Qt::blue));
    EXPECT_TRUE(field->font().underline());
    EXPECT_EQ(field->cursor().shape(), Qt::PointingHandCursor);
    click(field);
    ASSERT_EQ(opened.size(), 1u);
    // The handler gets the field's visible text as a URL, so that text must itself parse as a
    // valid one.
    EXPECT_EQ(opened[0], QUrl(field->text()));
    EXPECT_TRUE(opened[0].isValid());
    field->setLinkHandler({});
    click(field);  // no handler: nothing happens
    EXPECT_EQ(opened.size(), 1u);
}

}  // namespace
