// The Typelore window's model over a scripted learning engine: the names
// made from the first sample, the size limit, the verdict's message, the
// offer to switch modules on, removal, matching, saving, and answers and
// paths that do not fit.
#include "gui/settings/gfm/auto_gfm_model.h"
#include "gui/settings/prefs/fm_prefs_changed.h"
#include "gui/core/store/sk_home_directory.h"
#include "gui/core/store/sk_user_defaults.h"
#include "VXCommon/foundation/vx_byte_value.h"
#include "tests/gui/settings/gfm/fake_agfm_engine.h"
#include "tests/gui/settings/gfm/fake_gfm_engine.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMimeData>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrl>

namespace {

using sktest::agfm_answer;
using sktest::AgfmHead;

// Stands in for the dialogs: each prompt is recorded, and the offer is answered at once with the
// value of enable.
struct ScriptedPrompts : AutoGfmPrompts {
    QStringList errors, offers;
    int folders_alerts = 0;
    bool enable = true;
    void showTypeloreError(const QString &text) override { errors << text; }
    bool offerEnableModules(const QString &message, const QString &informative) override {
        // Message and informative text are joined by a bar, so a test can compare both in one
        // string.
        offers << message + " | " + informative;
        return enable;
    }
    void showFoldersNotSupported() override { ++folders_alerts; }
};

// Formats with the same formatter as the program, so the expectations don't depend on how sizes
// are worded.
QString size_text(uint64_t v) {
    return VXSizeFormatter::stringForValue(v);
}

class AutoGfmModelTest : public ::testing::Test {
  protected:
    // Each test gets a settings file in its own temporary folder, so the counter for custom names
    // never carries over from another test.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        SKUserDefaults::Setup store;
        store.systemFile = dir.path() + "/Skarvel.conf";
        SKUserDefaults::installStandardUserDefaults(store);
    }
    // The store writes its file when it goes: before the folder does.
    void TearDown() override { SKUserDefaults::installStandardUserDefaults(SKUserDefaults::Setup{}); }
    // Not part of SetUp, because some tests first have to script the settings or the sources that
    // the model reads when it starts.
    void make() {
        model = std::make_unique<AutoGfmModel>(&engine, &prompts, &sources);
        samples = std::make_unique<AgfmSamplesModel>(model.get());
        // Warning mode logs a broken model rule and lets the test run on, where Fatal would abort
        // the program.
        tester = std::make_unique<QAbstractItemModelTester>(
            samples.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
        // Begins the first type, which the fake engine numbers 41.
        model->resetUI();
    }
    // Answers the outstanding request with every listed sample processed.
    void answerAll(AgfmHead head = {}, const char *fm = "", int32_t flags = 0) {
        QList<sktest::AgfmSampleAnswer> recs;
        for (const AutoGfmFile &f : model->samples()) recs.append({f.serial(), flags, 1000, fm});
        engine.answer(agfm_answer(head, recs));
    }
    // Only scripts the source; the model sees it after its next loadLearnedTypes.
    void withLearnedType() {
        sources.sources = {sktest::src_comm(5, SRC_COMM_ENABLED, "Old", "Typelore",
                                            "Application Support", "/h/English.lproj/old.agfm")};
    }

    QTemporaryDir dir;
    SKHomeDirectory home;
    sktest::FakeAgfmEngine engine;
    sktest::FakeGfmEngine sources;
    ScriptedPrompts prompts;
    // Declared after the engine, the sources and the prompts it points to, so it is destroyed
    // before them; the samples model and its checker go earlier still.
    std::unique_ptr<AutoGfmModel> model;
    std::unique_ptr<AgfmSamplesModel> samples;
    std::unique_ptr<QAbstractItemModelTester> tester;
};

TEST_F(AutoGfmModelTest, TheFirstSampleNamesTheType) {
    make();
    EXPECT_EQ(model->nagfm(), 41);
    EXPECT_EQ(model->message, "Drag sample files above to begin analysis.");
    model->addFiles({"/s/photo.xyz"});
    // All three names derive from the extension: "xyz" is kept as it is, raised for the folder
    // name and given a suffix for the file name.
    EXPECT_EQ(model->extension, "xyz");
    EXPECT_EQ(model->folderName, "XYZ Files");
    EXPECT_EQ(model->fileName, "xyz_file");
    EXPECT_TRUE(model->processingFiles());
    EXPECT_FALSE(model->addEnabled());
    EXPECT_TRUE(model->cancelVisible());
    // Ends the first request, so that the next sample goes out in one of its own.
    answerAll();
    model->addFiles({"/s/other.abc"});
    // Names that are already filled in are left alone, even by a sample with another extension.
    EXPECT_EQ(model->extension, "xyz");
    EXPECT_EQ(model->folderName, "XYZ Files");
    EXPECT_EQ(model->fileName, "xyz_file");
    // Each request holds whole records with the path's bytes and the serial.
    ASSERT_EQ(engine.requests.size(), 2);
    // The size of one record: the first sample was sent before and is not repeated.
    ASSERT_EQ(engine.requests[1].size(), 1028);
    AgfmSampleEntry e;
    // Copied out rather than cast, since the bytes of a QByteArray need not be aligned for the
    // struct.
    std::memcpy(&e, engine.requests[1].constData(), sizeof e);
    EXPECT_STREQ(e.path, "/s/other.abc");
    EXPECT_EQ(e.serial, model->samples().last().serial());
    EXPECT_GT(e.serial, model->samples().first().serial());
}

TEST_F(AutoGfmModelTest, ASampleWithoutExtensionGetsACustomName) {
    // Left over from earlier use. With no learned type listed, the numbering starts again at 1
    // instead of going on to 8.
    SKUserDefaults::standardUserDefaults()->setInteger(7, "AutoGFMUniqueFileID");
    make();
    model->addFiles({"/s/blob"});
    EXPECT_EQ(model->folderName, "Custom-1 Files") << "no learned type listed";
    EXPECT_EQ(model->fileName, "cust_file_1");
    EXPECT_EQ(model->extension, "");
    answerAll();

    withLearnedType();
    // With a learned type present the stored counter does matter: 4 is raised to 5, used in the
    // names and written back.
    SKUserDefaults::standardUserDefaults()->setInteger(4, "AutoGFMUniqueFileID");
    model->loadLearnedTypes();
    ASSERT_EQ(model->learnedTypes().size(), 1);
    // Clears the names given to the first sample, so the next one fills them again.
    model->resetUI();
    model->addFiles({"/s/blob2"});
    EXPECT_EQ(model->folderName, "Custom-5 Files");
    EXPECT_EQ(model->fileName, "cust_file_5");
    EXPECT_EQ(SKUserDefaults::standardUserDefaults()->integerForKey("AutoGFMUniqueFileID"), 5);
}

TEST_F(AutoGfmModelTest, AFileAlreadyListedSendsNoRecordButFillsEmptyFields) {
    make();
    model->addFiles({"/s/a.xyz"});
    answerAll();
    // Acts as the user emptying the fields by hand while the sample stays listed.
    model->folderName.clear();
    model->fileName.clear();
    model->extension.clear();
    model->addFiles({"/s/a.xyz"});
    // A request still goes out, but without any record in it.
    EXPECT_TRUE(engine.requests.last().isEmpty());
    EXPECT_EQ(model->folderName, "XYZ Files");
    EXPECT_EQ(model->extension, "xyz");
    EXPECT_EQ(model->samples().size(), 1);
}

TEST_F(AutoGfmModelTest, TheMaximumSizeFollowsTheLargestSample) {
    make();
    // With nothing typed, the limit is ten times the largest sample but no less than 10240: 1000
    // would give 10000 and is raised, while 2048 gives 20480. A typed limit is kept unless it is
    // below the largest sample, so 500 becomes 1000 and 5000 stays.
    const struct {
        QString typed;
        int64_t max;
        QString shown;
    } cases[] = {
        {"", 1000, size_text(10240)},
        {"", 2048, size_text(20480)},
        {"500", 1000, size_text(1000)},
        {"5000", 1000, size_text(5000)},
    };
    for (const auto &c : cases) {
        model->resetUI();
        model->addFiles({"/s/a.xyz"});
        // Typed after the files are added and before the answer, which is when the model settles
        // the limit.
        model->maxFileSize = c.typed;
        AgfmHead h;
        h.max_file_size = c.max;
        answerAll(h);
        EXPECT_EQ(model->maxFileSize, c.shown) << c.typed.toStdString() << " " << c.max;
    }
}

TEST_F(AutoGfmModelTest, AllFilesRecoveredMessageOnlyWithThreeSamplesDetailsCollapsedAndNoReason) {
    make();
    // The first row meets all the conditions and the next three each break one; the last shows
    // that more than three samples will do.
    const struct {
        int samples;
        bool details;
        const char *reason;
        bool shown;
    } cases[] = {{3, false, "", true}, {2, false, "", false}, {3, true, "", false},
                 {3, false, "Not enough samples.", false}, {4, false, "", true}};
    for (const auto &c : cases) {
        // Set before the answer comes, because the message is chosen when the answer is handled.
        model->setDetailsShown(c.details);
        model->resetUI();
        QStringList paths;
        for (int i = 0; i < c.samples; ++i) paths << QString("/s/%1.xyz").arg(i);
        model->addFiles(paths);
        AgfmHead h;
        h.reason = c.reason;
        answerAll(h, "File Modules/Images/XYZ");
        const bool shown = model->message.startsWith("All files can be recovered by the existing");
        EXPECT_EQ(shown, c.shown) << c.samples << c.details << c.reason;
        if (shown) {
            EXPECT_EQ(model->message,
                      "All files can be recovered by the existing \"File Modules/Images/XYZ\" "
                      "module. Check the \"Details\" button for more details.");
        }
    }
}

TEST_F(AutoGfmModelTest, TheOfferToEnableAModuleIsMadeOncePerName) {
    make();
    model->addFiles({"/s/a.xyz"});
    // Flag 1 marks the module as disabled, which is what brings up the offer.
    answerAll({}, "File Modules/Images/XYZ", 1);
    ASSERT_EQ(prompts.offers.size(), 1);
    EXPECT_TRUE(prompts.offers[0].startsWith("Enable existing file module? | One or more sample "
                                             "files could be recovered by the existing file "
                                             "module File Modules/Images/XYZ, which is currently "
                                             "disabled. Would you like to enable it now? Note:"));
    // "Enable" goes out on the next turn of the event loop.
    EXPECT_FALSE(engine.calls.join(' ').contains("enable_agfm"));
    // Scripted before the event loop runs, since the fake answers the enabling call as soon as it
    // is made.
    engine.next_answer = agfm_answer({}, {});
    QCoreApplication::processEvents();
    EXPECT_TRUE(engine.calls.contains("enable_agfm:41 fms:File Modules/Images/XYZ"));

    // The sample keeps the bare module name; "(disabled)" is added only to the displayed text.
    EXPECT_EQ(model->samples()[0].recoveredBy(), "File Modules/Images/XYZ");
    EXPECT_EQ(samples->index(0, AgfmSamplesModel::FmColumn).data().toString(),
              "File Modules/Images/XYZ (disabled)");
    // Another type, the same module: no second offer.
    model->resetUI();
    model->addFiles({"/s/b.xyz"});
    answerAll({}, "File Modules/Images/XYZ", 1);
    // The module's name is remembered beyond resetUI, so a new type does not bring the question
    // back.
    EXPECT_EQ(prompts.offers.size(), 1);
}

TEST_F(AutoGfmModelTest, RemovingTheLastSampleBeginsANewType) {
    make();
    model->addFiles({"/s/a.xyz", "/s/b.xyz"});
    answerAll();
    const int32_t first = model->samples()[0].serial();
    // Scripted first, because removal is answered at once. Only the second sample is listed, as
    // the first is about to go.
    engine.next_answer = agfm_answer({}, {{model->samples()[1].serial(), 0, 1000, ""}});
    // Takes row numbers, while the engine is sent serials.
    model->removeSamples({0});
    ASSERT_EQ(engine.removals.size(), 1);
    // Four bytes are one 32-bit serial, with nothing before or after it.
    ASSERT_EQ(engine.removals[0].size(), 4);
    int32_t sent;
    std::memcpy(&sent, engine.removals[0].constData(), 4);
    EXPECT_EQ(sent, first);
    EXPECT_EQ(model->samples().size(), 1);
    // With a sample left, the type goes on under its number.
    EXPECT_EQ(model->nagfm(), 41);

    // No sample is left to report on, so the scripted answer carries no records.
    engine.next_answer = agfm_answer({}, {});
    model->removeSamples({0});
    EXPECT_TRUE(model->samples().isEmpty());
    EXPECT_EQ(model->nagfm(), 42) << "a new serial from new_agfm";
    EXPECT_TRUE(model->showsHint());
}

TEST_F(AutoGfmModelTest, AMatchingLevelNoLongerAllowedFallsBackWithoutARequest) {
    make();
    model->addFiles({"/s/a.xyz"});
    AgfmHead h;
    // Starts from level 1, so that choosing 2 is a real change.
    h.matching = 1;
    answerAll(h);
    engine.next_answer = agfm_answer(AgfmHead{.matching = 2}, {{model->samples()[0].serial()}});
    model->chooseMatching(2);
    EXPECT_TRUE(engine.calls.contains("set_agfm_matching:41 value:2"));
    EXPECT_EQ(model->matchingItem, 2);
    // The engine already holds this level, so nothing may be sent; the count below stays at 1.
    model->chooseMatching(2);
    EXPECT_EQ(engine.calls.filter("set_agfm_matching").size(), 1) << "the level already held";

    const qsizetype before = engine.calls.size();
    AgfmHead narrowed;
    narrowed.matching = 2;
    // Withdraws the very level in use, while the answer still names it as the current one.
    narrowed.enable_matching[2] = 0;
    engine.next_answer = agfm_answer(narrowed, {{model->samples()[0].serial()}});
    // Serves only to bring in the narrowed answer; any call that is answered with one would do.
    model->enableFms({"x"});
    EXPECT_EQ(model->matchingItem, 1);
    EXPECT_FALSE(model->matchingItemEnabled(2));
    // The one added call is enable_agfm itself. Sending the fallback level as well would have made
    // it two.
    EXPECT_EQ(engine.calls.size(), before + 1) << engine.calls.join(' ').toStdString();
}

TEST_F(AutoGfmModelTest, SavingAnUnacceptableTypeDeletesIt) {
    make();
    model->addFiles({"/s/a.xyz"});
    answerAll(AgfmHead{.acceptable = 0});
    EXPECT_FALSE(model->addTypeEnabled());
    // Called directly although the button is disabled: the type is then deleted in the engine, and
    // a number of 0 means that none is held.
    model->addTypeAction();
    EXPECT_TRUE(engine.calls.contains("delete_agfm:41"));
    EXPECT_EQ(model->nagfm(), 0);
    engine.calls.clear();
    // With no type held, the action must not reach the engine at all.
    model->addTypeAction();
    EXPECT_TRUE(engine.calls.isEmpty());
}

TEST_F(AutoGfmModelTest, SavingSendsTheInfoRecordAndBeginsAgain) {
    make();
    model->addFiles({"/s/a.xyz", "/s/b.xyz"});
    answerAll(AgfmHead{.max_file_size = 4096, .use_end_pattern = 1});
    ASSERT_TRUE(model->addTypeEnabled());
    EXPECT_TRUE(model->useEndPattern);
    EXPECT_TRUE(model->useEndPatternEnabled);
    // A description of 300 bytes whose character 128 straddles the limit.
    model->description = QString(127, 'a') + QString(100, QChar(0x00E9));
    // Turned off by the user's side, while the end pattern was turned on by the answer; the record
    // has to carry both.
    model->endOnZeros = false;
    // The spy must exist before the save, as it records only what is posted from then on.
    QSignalSpy posted(FmPrefsChanged::center(), &FmPrefsChanged::posted);
    model->addTypeAction();
    ASSERT_EQ(engine.infos.size(), 1);
    // Checked with ASSERT because the copy below reads the whole struct from these bytes.
    ASSERT_EQ(engine.infos[0].size(), 472);
    AutoGfmInfo info;
    std::memcpy(&info, engine.infos[0].constData(), sizeof info);
    // The text is 127 one-byte and 100 two-byte characters, 327 bytes in all. What remains is 127
    // + 64 * 2 = 255 bytes, and the last character is whole; a cut inside it would leave invalid
    // UTF-8.
    EXPECT_EQ(std::strlen(info.title), 127u + 2 * 64) << "cut before the character that does not fit";
    EXPECT_TRUE(QString::fromUtf8(info.title).endsWith(QChar(0x00E9)));
    EXPECT_STREQ(info.folder, "XYZ Files");
    EXPECT_STREQ(info.name_template, "xyz_file");
    EXPECT_STREQ(info.extension, "xyz");
    EXPECT_EQ(info.use_end_pattern, 1);
    EXPECT_EQ(info.end_on_zeros, 0);
    // Ten times the largest sample of 4096. The model holds this limit as display text, so saving
    // has to turn it back into a plain number of bytes.
    EXPECT_EQ(info.max_file_size, 40960);
    EXPECT_TRUE(engine.calls.contains("save_agfm:41"));
    ASSERT_EQ(posted.size(), 1);
    // The notice carries the model itself as its argument.
    EXPECT_EQ(posted[0][0].value<QObject *>(), model.get());
    // A successful save goes straight on to the next type, under a new number.
    EXPECT_EQ(model->nagfm(), 42);
    EXPECT_TRUE(model->samples().isEmpty());
}

TEST_F(AutoGfmModelTest, AFailedSaveShowsTheBackendsErrorAndKeepsTheSamples) {
    make();
    model->addFiles({"/s/a.xyz", "/s/b.xyz"});
    answerAll();
    // A negative answer stands for a failed save; the message is then asked of the engine and
    // shown as it comes.
    engine.save_answer = -1;
    model->addTypeAction();
    EXPECT_EQ(prompts.errors, QStringList({"the samples could not be read"}));
    // The samples stay listed, so the user need not collect them again to retry.
    EXPECT_EQ(model->samples().size(), 2);
    // An analysis error shows it too; a cancelled one does not.
    model->addFiles({"/s/c.xyz"});
    answerAll(AgfmHead{.status = -3, .serial = 41});
    EXPECT_EQ(prompts.errors.size(), 2);
    EXPECT_TRUE(engine.calls.contains("last_agfm_error_immediate:41"));
    model->addFiles({"/s/d.xyz"});
    answerAll(AgfmHead{.status = -5});
    EXPECT_EQ(prompts.errors.size(), 2);
}

TEST_F(AutoGfmModelTest, AnAnswerOfAWrongLengthIsIgnoredAndEndsTheRequest) {
    make();
    model->addFiles({"/s/a.xyz"});
    // Leaves a known message in place, to be compared after the broken answer.
    answerAll(AgfmHead{.reason = "Looks good."});
    model->addFiles({"/s/b.xyz"});
    ASSERT_TRUE(model->processingFiles());
    // Well formed but for its length, with a new message and only one of the two samples. Had any
    // of it been used, the message would change and the second sample would disappear.
    QByteArray bad = agfm_answer(AgfmHead{.reason = "changed"}, {{model->samples()[0].serial()}});
    bad.chop(1);
    engine.answer(bad);
    // The request must end even though its answer is useless, or the window would stay busy for
    // good.
    EXPECT_FALSE(model->processingFiles());
    EXPECT_EQ(model->message, "Looks good.");
    EXPECT_EQ(model->samples().size(), 2) << "the samples keep their state";
    // The busy engine's empty answer likewise.
    model->addFiles({"/s/c.xyz"});
    engine.answer(QByteArray());
    EXPECT_FALSE(model->processingFiles());
}

TEST_F(AutoGfmModelTest, SamplesTheBackendRefusedLeaveTheList) {
    make();
    model->addFiles({"/s/a.xyz", "/s/b.xyz"});
    // Only the second sample is answered for, and its length of 77 must end up on that sample,
    // although it came second in the request.
    engine.answer(agfm_answer({}, {{model->samples()[1].serial(), 0, 77, ""}}));
    ASSERT_EQ(model->samples().size(), 1);
    EXPECT_EQ(model->samples()[0].path(), "/s/b.xyz");
    EXPECT_EQ(model->samples()[0].length(), 77);
    // The remaining sample has moved up to row 0 and counts as processed.
    EXPECT_TRUE(samples->index(0, 0).data(AgfmSamplesModel::ProcessedRole).toBool());
}

TEST_F(AutoGfmModelTest, APathTooLongForItsRecordIsRefused) {
    make();
    // 1,100 bytes in all, more than the path field of a record can hold.
    const QString longPath = "/" + QString(1099, 'p');
    model->addFiles({longPath, "/s/a.xyz"});
    EXPECT_TRUE(model->message.startsWith("The path of ")) << model->message.toStdString();
    // The refusal concerns that one path; the other file of the same call is still listed and
    // sent.
    ASSERT_EQ(model->samples().size(), 1);
    EXPECT_EQ(model->samples()[0].path(), "/s/a.xyz");
    EXPECT_EQ(engine.requests.last().size(), 1028);
    EXPECT_EQ(sktest::request_serials(engine.requests.last()),
              QList<int32_t>({model->samples()[0].serial()}));
    // 1,023 bytes still fit.
    model->addFiles({"/" + QString(1022, 'q')});
    EXPECT_EQ(engine.requests.last().size(), 1028);
}

TEST_F(AutoGfmModelTest, ADropOfFoldersOnlyIsRefused) {
    make();
    // Real files are needed here, because a drop is judged by what is on disk, while addFiles
    // takes the made-up paths of the other tests.
    QTemporaryDir drop;
    ASSERT_TRUE(QDir(drop.path()).mkdir("folder"));
    QFile f(drop.path() + "/one.xyz");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("sample");
    f.close();
    // A path that does not exist counts no more as a sample file than a folder does.
    QMimeData folders;
    folders.setUrls({QUrl::fromLocalFile(drop.path() + "/folder"),
                     QUrl::fromLocalFile(drop.path() + "/missing")});
    // Row and column -1 with an invalid parent is Qt's form for a drop on the view as a whole.
    EXPECT_FALSE(samples->dropMimeData(&folders, Qt::CopyAction, -1, -1, {}));
    EXPECT_EQ(prompts.folders_alerts, 1);
    EXPECT_TRUE(engine.requests.isEmpty());

    QMimeData mixed;
    mixed.setUrls({QUrl::fromLocalFile(drop.path() + "/folder"),
                   QUrl::fromLocalFile(drop.path() + "/one.xyz")});
    // One usable file is enough for the drop to be accepted; the folder beside it is left out.
    EXPECT_TRUE(samples->dropMimeData(&mixed, Qt::CopyAction, -1, -1, {}));
    ASSERT_EQ(model->samples().size(), 1);
    EXPECT_EQ(model->samples()[0].fileName(), "one.xyz");
}

TEST_F(AutoGfmModelTest, LearnedTypesAreTheSourcesOfApplicationSupport) {
    sources.sources = {
        sktest::src_comm(0, 3, "Built-in", "Built-in", "Application", ""),
        sktest::src_comm(4, 2 | 1, "standard", "Generic", "Bundle", "/b/standard.gfm"),
        sktest::src_comm(8, 1, "widget", "Typelore", "Application Support", "/h/widget.agfm"),
    };
    // Follows the scripted sources, because the learned types are read while the model is being
    // set up.
    make();
    // Of the three sources only the last has "Application Support" as its place, so it alone is
    // listed.
    ASSERT_EQ(model->learnedTypes().size(), 1);
    LearnedTypesModel types(model.get());
    QAbstractItemModelTester t(&types, QAbstractItemModelTester::FailureReportingMode::Warning);
    EXPECT_EQ(types.index(0, 0).data().toString(), "widget");
    EXPECT_EQ(types.index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Checked);
    // The change goes to the engine under the source's index 8, not under the table row 0.
    EXPECT_TRUE(types.setData(types.index(0, 1), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(sources.calls.contains("set_fm_source:8 enabled:0"));
    EXPECT_EQ(types.index(0, 1).data(Qt::CheckStateRole).toInt(), Qt::Unchecked);
    // Takes rows as well, and row 0 again has to become source 8.
    model->removeTypes({0});
    EXPECT_TRUE(sources.calls.contains("delete_sources_by_index:8"));
    EXPECT_TRUE(model->learnedTypes().isEmpty());
}

TEST_F(AutoGfmModelTest, TheSerialCounterOnlyGrows) {
    // Serials are compared with one another and not with fixed numbers, since earlier tests in the
    // same run may have used some up.
    const AutoGfmFile a("/x"), b("/y");
    EXPECT_GT(b.serial(), a.serial());
    AutoGfmFile c("/z");
    // A null name is taken as an empty one.
    c.setRecoveredBy(nullptr);
    EXPECT_EQ(c.recoveredBy(), "");
    // Longer than the name may be: 400 characters go in and 255 are kept.
    const std::string lng(400, 'm');
    c.setRecoveredBy(lng.c_str());
    EXPECT_EQ(c.recoveredBy().size(), 255);
}

}  // namespace
