/*
 * Fills a form with the sources view and the conflicts view, both given the same engine pointer,
 * and ties two popups to integers in the user defaults. The popups are set from the store once, at
 * construction. After that a choice by the user is written straight back by storeTag.
 */
#include "gui/settings/gfm/widgets/expert_prefs.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/settings/gfm/widgets/fm_conflicts.h"
#include "gui/settings/gfm/widgets/gfm_file_controller.h"
#include "gui/settings/prefs/widgets/sk2_general_prefs.h"
#include "gui/core/store/sk_user_defaults.h"
#include "ui_PrefsExpert.h"

#include <QComboBox>

ExpertPrefs::ExpertPrefs(GfmEngine *engine, GfmSourcesPrompts *prompts, QObject *parent)
    : VXPreferencesItemViewController(parent), ui_(std::make_unique<Ui::PrefsExpert>()),
      engine_(engine) {
    auto *view = new QWidget;
    ui_->setupUi(view);
    setView(view);
    gfm_file_control_ = new GFMFileController(engine, prompts);
    ui_->sourcesLayout->addWidget(gfm_file_control_);
    fm_conflicts_control_ = new FM_Conflicts(engine);
    ui_->conflictsLayout->addWidget(fm_conflicts_control_);

    QComboBox *scans = ui_->scan_retention_popup;
    // The second argument is what gets stored, not the text or the position. "Kept" is 2 here but
    // 1 in the marks popup, so the numbers must not change once saved.
    scans->addItem(VXLocalizedString("Ask what to do"), 0);
    scans->addItem(VXLocalizedString("Deleted"), 1);
    scans->addItem(VXLocalizedString("Kept"), 2);
    QComboBox *marks = ui_->marked_nodes_retention_popup;
    marks->addItem(VXLocalizedString("Cleared"), 0);
    marks->addItem(VXLocalizedString("Kept"), 1);
    SK2GeneralPrefs::syncPopUp(scans, QStringLiteral("SKQuittingAction"));
    SK2GeneralPrefs::syncPopUp(marks, QStringLiteral("SKQuittingMarkedNodesActionKey"));
    connect(scans, &QComboBox::activated, this, [this, scans] { storeTag(scans, "SKQuittingAction"); });
    connect(marks, &QComboBox::activated, this,
            [this, marks] { storeTag(marks, "SKQuittingMarkedNodesActionKey"); });
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { emit helpRequested(QStringLiteral("expert_prefs")); });
}

ExpertPrefs::~ExpertPrefs() = default;

QString ExpertPrefs::label() const {
    return VXLocalizedString("Expert");
}

QIcon ExpertPrefs::icon() const {
    return QIcon::fromTheme(QStringLiteral("applications-engineering"));
}

bool ExpertPrefs::validateToolbarItem() const {
    // A null engine means the shared one, looked up at each call.
    return !(engine_ ? engine_ : gfm_shared_engine())->busy();
}

void ExpertPrefs::storeTag(QComboBox *popup, const char *key) {
    // With nothing selected, currentData() would convert to 0 and be saved as a real choice, "Ask
    // what to do" for scans.
    if (popup->currentIndex() < 0) return;
    SKUserDefaults::standardUserDefaults()->setInteger(popup->currentData().toInt(), key);
}
