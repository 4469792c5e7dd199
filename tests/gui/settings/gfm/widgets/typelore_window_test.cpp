// The Typelore window over scripted engines: three analysed samples, the
// details shown, the names filled, the learned types listed; and the
// controls while a request is outstanding.
#include "gui/settings/gfm/widgets/auto_gfm.h"
#include "gui/core/base/widgets/collapsible_view.h"
#include "gui/core/base/widgets/page_registry.h"

#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/gui/settings/gfm/fake_agfm_engine.h"
#include "tests/gui/settings/gfm/fake_gfm_engine.h"
#include "tests/support/window_shots.h"
#include "ui_AutoGFM.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <QFile>
#include <QTest>

namespace {

// Answers the Typelore prompts without dialogs: error texts are collected in a list, and the offer
// to enable modules is declined.
struct QuietPrompts : AutoGfmPrompts {
    QStringList errors;
    void showTypeloreError(const QString &text) override { errors << text; }
    bool offerEnableModules(const QString &, const QString &) override { return false; }
    void showFoldersNotSupported() override {}
};

// Holds the scripted engines and the prompts that the window under test gets by pointer. The
// window is a local of the test body, so it is destroyed before these members.
class TypeloreWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const QString home = qEnvironmentVariable("HOME");
        SKUserDefaults::Setup setup;
        setup.systemFile = home + "/.config/Skarvel/Typelore.conf";
        // Settings left by an earlier test, such as the remembered state of the details, must not
        // be read back, so the file is removed before the defaults are installed.
        QFile::remove(setup.systemFile);
        SKUserDefaults::installStandardUserDefaults(setup);
        // One built-in source and two Typelore sources. The learned types table is expected to
        // list two rows, so the built-in one is left out, and Gadget Files is listed although its
        // flags are 0.
        sources.sources = {
            sktest::src_comm(0, 3, "Built-in", "Built-in", "Application", ""),
            sktest::src_comm(6, 1, "Widget Files", "Typelore", "Application Support",
                             "/h/English.lproj/Widget Files.agfm"),
            sktest::src_comm(7, 0, "Gadget Files", "Typelore", "Application Support",
                             "/h/English.lproj/Gadget Files.agfm"),
        };
    }

    // SetUp has a local string with the same name, which hides this member inside that method.
    SKHomeDirectory home;
    sktest::FakeAgfmEngine engine;
    sktest::FakeGfmEngine sources;
    QuietPrompts prompts;
};

TEST_F(TypeloreWindowTest, AnalysedSamplesWithTheDetailsShown) {
    // Has to be set before the window is built, which is expected to come up with the details
    // open.
    SKUserDefaults::standardUserDefaults()->setBool(true, "show_agfm_details");
    AutoGFM window(&engine, &sources, &prompts);
    QWidget *view = window.view();
    view->resize(760, 760);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view));
    window.show();
    Ui::AutoGFM *ui = window.ui();
    EXPECT_TRUE(window.filesTableField()->isVisible()) << "the hint over the empty table";
    EXPECT_FALSE(window.collapsibleView()->isCollapsed());
    ASSERT_EQ(ui->learnedTypesTableView->model()->rowCount(), 2);

    // The scripted engine does not answer until the test tells it to, so the request stays
    // outstanding and the busy state of the controls can be checked: adding is off, Cancel is
    // shown and the hint over the table is gone.
    window.addFiles({"/samples/one.wdg", "/samples/two.wdg", "/samples/three.wdg"});
    EXPECT_FALSE(ui->add_button->isEnabled());
    EXPECT_FALSE(ui->add_type_button->isEnabled());
    EXPECT_TRUE(ui->cancelButton->isVisible());
    EXPECT_FALSE(window.filesTableField()->isVisible());
    // The click has to send "abort" to the engine. The test still delivers an answer afterwards,
    // and the controls are checked again only after that answer.
    ui->cancelButton->click();
    EXPECT_TRUE(engine.calls.contains("abort"));

    QList<sktest::AgfmSampleAnswer> recs;
    // Builds one answer for each sample and takes the serials from the model, so that each answer
    // belongs to a sample the window really holds.
    for (const AutoGfmFile &f : window.model()->samples()) recs.append({f.serial(), 0, 48213, ""});
    // The head carries the results for the whole set: d and s go to the two bars as 72 and 55, and
    // the reason becomes the message text.
    sktest::AgfmHead h;
    h.max_file_size = 48213;
    h.d = 72;
    h.s = 55;
    h.reason = "The samples share a 16-byte start pattern; no common end pattern was found.";
    engine.answer(sktest::agfm_answer(h, recs));
    // Lets anything the answer queued be delivered before the controls are read.
    QApplication::processEvents();
    EXPECT_TRUE(ui->add_button->isEnabled());
    EXPECT_FALSE(ui->cancelButton->isVisible());
    // The names are filled from the samples' common extension: wdg gives the folder name "WDG
    // Files" and the file name "wdg_file".
    EXPECT_EQ(ui->file_extension_field->text(), "wdg");
    EXPECT_EQ(ui->folder_name_field->text(), "WDG Files");
    EXPECT_EQ(ui->file_name_field->text(), "wdg_file");
    EXPECT_EQ(ui->d_bar->value(), 72);
    EXPECT_EQ(ui->s_bar->value(), 55);
    EXPECT_TRUE(ui->message_field->text().startsWith("The samples share"));
    EXPECT_TRUE(ui->add_type_button->isEnabled());
    // Emptying the folder name turns the add-type button off.
    ui->folder_name_field->clear();
    // clear() and setText() do not emit textEdited, which Qt keeps for typing by the user, so each
    // change from code is followed by the signal.
    emit ui->folder_name_field->textEdited(QString());
    EXPECT_FALSE(ui->add_type_button->isEnabled());
    ui->folder_name_field->setText("WDG Files");
    emit ui->folder_name_field->textEdited("WDG Files");
    ui->description_field->setText("Widget documents");
    emit ui->description_field->textEdited("Widget documents");
    // The button comes back only once the folder name is filled again; the rest of the form was
    // not emptied.
    EXPECT_TRUE(ui->add_type_button->isEnabled());
    ui->file_table_view->selectRow(1);
    // Remove needs a selected sample, which the line above provides.
    EXPECT_TRUE(ui->remove_button->isEnabled());
    QTest::qWait(150);
    sktest::grab_window(view, "typelore_analysed");

    // Collapsing the details is remembered.
    ui->details_button->click();
    EXPECT_TRUE(window.collapsibleView()->isCollapsed());
    // The same key was set to true at the start of the test, so false here can only come from the
    // click.
    EXPECT_FALSE(SKUserDefaults::standardUserDefaults()->boolForKey("show_agfm_details"));

    // Going back deletes the type being learned.
    window.cancel();
    EXPECT_TRUE(engine.calls.contains("delete_agfm:41"));
}

// The step finds its page by name in the shared registry, so the test registers the page, asks for
// "learnedTypes" and checks the real type of what it gets.
TEST_F(TypeloreWindowTest, ItIsThePageOfTheLearnedTypesStep) {
    AutoGFM::registerPage();
    std::unique_ptr<SKBaseViewController> page = SKPageRegistry::shared().makePage("learnedTypes");
    ASSERT_TRUE(dynamic_cast<AutoGFM *>(page.get()));
    // The registry is shared by the whole process; clearing it keeps this registration from
    // reaching other tests.
    SKPageRegistry::shared().clear();
}

}  // namespace
