// The clone-target list's new-image entry: its save dialog offers the
// source's name, cancelling leaves no target, OK names the file, and a
// folder on the cloned medium keeps the dialog open.
#include "gui/shell/source_choice/widgets/source_choice_controller.h"

#include "gui/drives/sources/drive_list_model.h"
#include "tests/support/recording_app_delegate.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMainWindow>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers for the application: the controller asks it for the source medium and for the window its
// dialogs belong to.
class Delegate : public sktest::RecordingAppDelegate {
  public:
    MediaPtr source;
    QMainWindow window;
    std::shared_ptr<Media> src_media() const override { return source; }
    QWidget *mainWindow() override { return &window; }
};

// Hands the list's questions to the controller, as the application does.
class ListDelegate : public SKDrivesDetailDelegate {
  public:
    // Used without a null check in the three handlers below, so it must be set before the list
    // gets this relay as its delegate.
    SKSourceChoiceController *c = nullptr;
    void drivesDetailControllerMediaNeedsUpdating(SKDrivesDetailViewController *l) override {
        c->mediaNeedsUpdating(l);
    }
    void drivesDetailControllerMediaSelectionDidChange(SKDrivesDetailViewController *l) override {
        c->selectionDidChange(l);
    }
    std::optional<bool> drivesDetailControllerShouldSelectMedia(SKDrivesDetailViewController *l,
                                                                const Media &m) override {
        return c->shouldSelect(l, m);
    }
};

class ImageDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        SKAppDelegate::setShared(&app);
        auto src = std::make_shared<Media>();
        src->setFile(tmp.path() + "/medium.img");
        src->setMediaID(3);
        app.source = src;
        SKSourceChoiceController::Host h;
        // Keeps message and detail as one "message|detail" string and returns at once, so no test
        // waits for a click.
        h.alert = [this](const QString &m, const QString &i, const QStringList &) {
            alerts << m + "|" + i;
            return 0;
        };
        choice = std::make_unique<SKSourceChoiceController>(std::move(h));
        SKSystemFacts f;
        f.isStartupDisk = [](const Media &) { return false; };
        choice->setFacts(f);
        relay.c = choice.get();
        list.setDelegate(&relay);
        choice->setCloneTargetList(&list);
        // With no drives passed in, the list holds nothing but the new-image entry, so back() is
        // that entry.
        list.setMedia(sk_clone_target_list({}));
        image = list.media().back();
    }
    // The shared pointer refers to a member of this fixture and must be cleared before the fixture
    // is destroyed.
    void TearDown() override { SKAppDelegate::setShared(nullptr); }

    // The selection travels from the list through the relay to the controller, which opens the
    // dialog before selectMedia() returns. The result may be null, so callers assert it first.
    SKImageSaveDialog *openDialog() {
        list.selectMedia(image);
        return choice->imageDialog();
    }

    // Members are destroyed in reverse order: the controller goes before the list it was given,
    // and the list before the relay it reports to.
    QTemporaryDir tmp;
    Delegate app;
    ListDelegate relay;
    SKDrivesDetailViewController list;
    std::unique_ptr<SKSourceChoiceController> choice;
    MediaPtr image;
    QStringList alerts;
};

TEST_F(ImageDialog, CancellingLeavesNoCloneTarget) {
    SKImageSaveDialog *d = openDialog();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowModality(), Qt::WindowModal);
    EXPECT_EQ(d->nameFilters(), QStringList{"*.img"});
    auto *name = d->findChild<QLineEdit *>("fileNameEdit");
    ASSERT_NE(name, nullptr);
    // The source's extension is kept, so "medium.img" becomes "medium.img Clone.img".
    EXPECT_EQ(name->text(), "medium.img Clone.img");
    // The entry already counts as the target while the dialog is open; cancelling has to take that
    // back, along with the list's selection.
    EXPECT_EQ(choice->cloneDestination(), image);
    d->reject();
    QApplication::processEvents();
    EXPECT_EQ(choice->cloneDestination(), nullptr);
    EXPECT_FALSE(list.selectedMedia().has_value());
    EXPECT_FALSE(image->is_file());
}

TEST_F(ImageDialog, OKNamesTheImageFile) {
    SKImageSaveDialog *d = openDialog();
    ASSERT_NE(d, nullptr);
    QDir(tmp.path()).mkpath("out");
    const QString path = tmp.path() + "/out/copy.img";
    d->selectFile(path);
    d->accept();
    QApplication::processEvents();
    EXPECT_TRUE(alerts.isEmpty()) << alerts.join("\n").toStdString();
    EXPECT_EQ(choice->cloneDestination(), image);
    // The entry turns into a file medium at OK; after a cancel or a refusal is_file() stays false.
    EXPECT_TRUE(image->is_file());
    EXPECT_EQ(image->file(), path);
}

TEST_F(ImageDialog, ARefusedFolderKeepsTheDialogOpen) {
    SKImageSaveDialog *d = openDialog();
    ASSERT_NE(d, nullptr);
    // Turns null if the dialog is deleted, which lets the test check that d is still valid before
    // using it again.
    QPointer<SKImageSaveDialog> alive = d;
    // A "folder" that is a plain file is no place to write, for root too.
    QFile plain(tmp.path() + "/plain");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    d->selectFile(tmp.path() + "/plain/copy.img");
    // Makes sure the dialog really holds the bad path, so that the refusal below is about this
    // folder and not some other one.
    ASSERT_EQ(d->selectedFiles().value(0), tmp.path() + "/plain/copy.img");
    d->accept();
    QApplication::processEvents();
    ASSERT_EQ(alerts.size(), 1);
    EXPECT_TRUE(alerts[0].startsWith("Invalid location. ")) << alerts[0].toStdString();
    EXPECT_TRUE(alerts[0].endsWith("|Please choose another location."));
    ASSERT_TRUE(alive);
    EXPECT_TRUE(d->isVisible());
    EXPECT_FALSE(image->is_file());
    d->reject();
}

}  // namespace
