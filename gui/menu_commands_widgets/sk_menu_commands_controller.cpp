/*
 * Connects the menu commands with the panels, windows and help pages they open. install() binds
 * command names to handlers; some go straight on to commands_ or prefs_, the rest are handled
 * here. Handlers reach the application through optional callbacks in host_, tested before use, so
 * a missing one skips its effect or brings in a built-in dialog or window. The RAID and limits
 * panels report back through this object as their delegate, and finishing or cancelling either
 * leads back to step 3. Panels, inspector and help viewer are created on first use and then kept.
 */
#include "gui/menu_commands_widgets/sk_menu_commands_controller.h"

#include "VXCommon/controls/text_prompt/vx_text_input_alert.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/expert_widgets/node_inspector.h"
#include "gui/expert_widgets/vx_display_block_controller.h"
#include "gui/helpers/sk_help_viewer.h"
#include "gui/menu_commands/menu_selection.h"
#include "gui/menu_commands_widgets/sk_preferences_commands.h"
#include "gui/menu_commands_widgets/vx_about_controller.h"
#include "gui/settings/sk_home_directory.h"
#include "gui/sources_widgets/sk_drives_detail_view_controller.h"

#include <QFileDialog>

namespace {

// The panels' titles.
const QColor kPanelTitleColor = QColor::fromRgbF(118 / 255.0, 133 / 255.0, 156 / 255.0, 1.0);

}  // namespace

// The hooks are filled from host_ once, here. The two fallback choosers hold this, which works
// because commands_ is owned by this object; they ask for the main window when the dialog opens,
// not now.
SKMenuCommandsController::SKMenuCommandsController(Host host, QObject *parent)
    : QObject(parent), host_(std::move(host)) {
    SKMenuCommands::Hooks h;
    h.backend = host_.backend;
    h.browserRefresh = host_.browserRefresh;
    h.rescanForDevices = host_.rescanForDevices;
    h.alert = host_.alert;
    h.chooseDefinitionFile = host_.chooseDefinitionFile
                                 ? host_.chooseDefinitionFile
                                 : std::function<QString()>([this] {
                                       return choose(VXLocalizedString("Choose a File Modules file to load"), true);
                                   });
    h.chooseTargetFile = host_.chooseTargetFile ? host_.chooseTargetFile : std::function<QString()>([this] {
        return choose(VXLocalizedString("Choose a file to add as a scan target"), false);
    });
    commands_ = std::make_unique<SKMenuCommands>(std::move(h));
    prefs_ = std::make_unique<SKPreferencesCommands>(host_.expert);
}

// The viewer exists only if a page was shown without the host's own loadURLInHelpViewer, hence the
// test.
SKMenuCommandsController::~SKMenuCommandsController() {
    if (helpViewer_) helpViewer_->quit();
}

// The strings are the keys under which the caller finds its actions, so renaming one cuts the
// command off. Most lambdas hold a bare this: the actions must not fire once the controller is
// destroyed.
void SKMenuCommandsController::install(const SetAction &set) {
    set("unmark_all_files", [this] { commands_->unmark_all_files(); });
    set("newBlockNumWindowMenuAction", [this] { newBlockNumWindowMenuAction(); });
    set("load_gfm_file_action", [this] { commands_->load_gfm_file_action(); });
    set("add_file_action", [this] { commands_->add_file_action(); });
    set("add_raid_set_action", [this] { add_raid_set_action(); });
    set("media_limits_action", [this] { media_limits_action(); });
    set("showHelpMenuAction", [this] { showHelpMenuAction(); });
    set("showPreferencesMenuAction", [this] { prefs_->showPreferencesMenuAction(); });
    set("showAboutWindow", [] { AboutController::sharedAbout().showWindow(); });
    set("connectToServerMenuAction", [] {});
    set("show_node_inspector_action", [this] { show_node_inspector_action(); });
}

QString SKMenuCommandsController::choose(const QString &message, bool definitions) {
    QWidget *parent = host_.mainWindow ? host_.mainWindow() : nullptr;
    QFileDialog panel(parent, message);
    panel.setFileMode(QFileDialog::ExistingFile);
    panel.setWindowModality(Qt::WindowModal);
    // Only definition files get a filter and a starting folder; a scan target may be a file of any
    // kind.
    if (definitions) {
        panel.setNameFilter(VXLocalizedString("File Modules (*.gfm)"));
        panel.setDirectory(SKHomeDirectory::sharedInstance()->location());
    }
    // Cancelling gives a null QString, which is the only sign the caller gets that nothing was
    // chosen.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return QString();
    return panel.selectedFiles().first();
}

void SKMenuCommandsController::newBlockNumWindowMenuAction() {
    const MediaPtr src = host_.source ? host_.source() : nullptr;
    if (!src) return;
    const std::optional<QString> answer =
        host_.blockNumber ? host_.blockNumber()
                          : VXTextInputAlert::doAlert(VXLocalizedString("Block #:"), "0", VXLocalizedString("OK"),
                                                      VXLocalizedString("Cancel"), nullptr,
                                                      host_.mainWindow ? host_.mainWindow() : nullptr);
    // No value means the prompt was cancelled. Confirmed text, even when empty, goes on to
    // sk_block_offset, which judges it against the medium's start.
    if (!answer) return;
    const SKBlockOffset at = sk_block_offset(*answer, src->start());
    // This tests whether there is an offset, not its value, so offset 0 still opens a window.
    // Without one, refusal holds the text to show.
    if (!at.offset) {
        if (host_.alert) host_.alert(VXLocalizedString("Couldn't show the block."), at.refusal);
        return;
    }
    if (host_.openBlockWindow) {
        host_.openBlockWindow(src, *at.offset);
        return;
    }
    // The window deletes itself when closed; the list forgets it then.
    auto *w = new VXDisplayBlockController;
    // Null entries are swept only when another window opens, so until then the list may hold some
    // and its readers must test for them.
    blockWindows_.removeAll(nullptr);
    blockWindows_ << w;
    w->set_media(src, *at.offset);
    w->show();
}

void SKMenuCommandsController::show_node_inspector_action() {
    const QList<CatItem::Ptr> items = host_.selectedItems ? host_.selectedItems() : QList<CatItem::Ptr>{};
    if (!inspector_) inspector_ = std::make_unique<NodeInspector>();
    // The inspector shows one node at most: with none or several selected it is loaded with null,
    // which also replaces the node it showed before.
    inspector_->load_catitem(items.size() == 1 ? items.first() : nullptr);
    inspector_->show();
    inspector_->raise();
}

// Title and delegate are set once, but analyze() runs on each call, so a kept panel starts again
// with the current selection.
void SKMenuCommandsController::add_raid_set_action() {
    if (!raid_) {
        raid_ = std::make_unique<RAIDConfig>();
        raid_->setDelegate(this);
        raid_->setTitle(VXLocalizedString("Add RAID Set"), kPanelTitleColor);
    }
    raid_->analyze();
}

// Registers a set made of the selected media before the user has confirmed anything, then fills
// the panel with its info. The set's name ties the steps together: raidConfigDidAdd finishes it
// and raidConfigDidCancel withdraws it under that same name.
void SKMenuCommandsController::raidConfigDidAnalyze(RAIDConfig *c) {
    SKDrivesDetailViewController *list = host_.sources ? host_.sources() : nullptr;
    const MediaArray devices = list ? list->selectedMedia().value_or(MediaArray{}) : MediaArray{};
    QList<int32_t> ids;
    for (const MediaPtr &m : devices) ids << m->media_id();
    const QString name = commands_->addRAIDSet(ids);
    const RaidSetInfo info = commands_->raidInfo(name);
    c->setDevices(devices, &info, name);
    // The selection may be reset only now, after devices and ids were taken from it.
    if (list) list->selectMedia(nullptr);
    if (host_.selectStep)
        host_.selectStep(4, VXLocalizedString("Make any necessary changes to the drive/volume ordering, RAID type or "
                                              "stripe size, and click Continue."));
}

// Shared end of the add and cancel paths. Multiple selection is switched off again before the
// sources step is shown.
void SKMenuCommandsController::backToSources() {
    if (SKDrivesDetailViewController *list = host_.sources ? host_.sources() : nullptr)
        list->setAllowsMultipleSelection(false);
    if (host_.selectStep) host_.selectStep(3, QString());
}

// The info is read back from the panel, since the user may have changed order, type or stripe size
// since raidConfigDidAnalyze filled it in.
void SKMenuCommandsController::raidConfigDidAdd(RAIDConfig *c) {
    RaidSetInfo info{};
    c->get_info(&info);
    commands_->finishRaidConfig(c->name(), info);
    backToSources();
}

void SKMenuCommandsController::raidConfigDidCancel(RAIDConfig *c) {
    commands_->raidConfigCancelled(c->name());
    backToSources();
}

void SKMenuCommandsController::media_limits_action() {
    if (!limits_) {
        limits_ = std::make_unique<MediaLimits>();
        limits_->setTitle(VXLocalizedString("Set Drive/Volume Parameters"), kPanelTitleColor);
        limits_->setDelegate(this);
    }
    // The medium is set on every call because the panel is kept between uses; without a source it
    // gets null instead of the previous medium. The panel is brought up by the step change, not by
    // a show() here.
    limits_->setMedia(host_.source ? host_.source() : nullptr);
    if (host_.selectStep) host_.selectStep(5, QString());
}

// The list's selection is reset before the rescan is asked for. Cancelling changes only the step:
// selection and devices stay as they are.
void SKMenuCommandsController::mediaLimitsDidSet(MediaLimits *) {
    if (SKDrivesDetailViewController *list = host_.sources ? host_.sources() : nullptr) list->selectMedia(nullptr);
    if (host_.selectStep) host_.selectStep(3, QString());
    if (host_.rescanForDevices) host_.rescanForDevices();
}

void SKMenuCommandsController::mediaLimitsDidCancel(MediaLimits *) {
    if (host_.selectStep) host_.selectStep(3, QString());
}

void SKMenuCommandsController::showHelpForCurrentStep() {
    // A host without a step callback is looked up as step 999. An empty anchor means there is no
    // page for the step.
    const QString anchor = sk_help_anchor_for_step(host_.step ? host_.step() : 999);
    if (anchor.isEmpty()) {
        VXLog("Help file not yet implemented.");
        return;
    }
    displayHelpForKey(anchor);
}

// The index is loaded at the first lookup, so helpIndexPath_ has to be set before that. A failed
// load is logged and the index object kept, so later lookups do not read the file again.
void SKMenuCommandsController::displayHelpForKey(const QString &key) {
    if (!helpIndex_) {
        helpIndex_ = std::make_unique<SKHelpIndex>();
        const QString path = helpIndexPath_.isEmpty() ? SKHelpIndex::defaultPath() : helpIndexPath_;
        if (!helpIndex_->load(path)) VXLog("The help index %s cannot be read", qPrintable(path));
    }
    loadURLInHelpViewer(helpIndex_->urlFor(key));
}

// A host callback replaces the built-in viewer entirely. Otherwise the viewer is made once, and
// helpViewerSetup counts only at that moment.
void SKMenuCommandsController::loadURLInHelpViewer(const QUrl &url) {
    if (host_.loadURLInHelpViewer) {
        host_.loadURLInHelpViewer(url);
        return;
    }
    if (!helpViewer_)
        helpViewer_ = host_.helpViewerSetup ? std::make_unique<SKHelpViewer>(*host_.helpViewerSetup)
                                            : std::make_unique<SKHelpViewer>();
    helpViewer_->loadURL(url);
}

// The link must match exactly; other links are ignored.
void SKMenuCommandsController::statusBarDidClickLink(const QUrl &url) {
    if (url.toString() == "sk3:skc" && host_.showSKC) host_.showSKC();
}
