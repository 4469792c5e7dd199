/*
 * Shows the general settings and passes each change on to SKGeneralPrefsModel. The controls are
 * connected to clicked and activated, which Qt emits for user actions and not for setChecked() or
 * setCurrentIndex(), so syncWithDefaults() can fill them without writing anything back. The pane
 * also serves as the model's prompts when the caller supplies none. The two sound pop-ups share
 * one item layout, which populateSoundPopUp(), selectStoredSound() and soundChosen() all depend
 * on.
 */
#include "gui/settings/prefs/widgets/sk2_general_prefs.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/settings/prefs/widgets/sk_sound_player.h"
#include "gui/core/store/sk_user_defaults.h"
#include "ui_PrefsGeneral.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>

SK2GeneralPrefs::SK2GeneralPrefs(SKGeneralPrefsPrompts *prompts, SKSoundPlayer *player,
                                 QObject *parent)
    : VXPreferencesItemViewController(parent), ui_(std::make_unique<Ui::PrefsGeneral>()) {
    // The pane keeps its own player in own_player_, which is declared before model_ and so is
    // destroyed after the model that was given the pointer. A player passed in stays the caller's.
    if (!player) {
        auto *own = new SKQtSoundPlayer;
        own_player_.reset(own);
        player = own;
    }
    model_ = std::make_unique<SKGeneralPrefsModel>(prompts ? prompts : this, player);
    auto *view = new QWidget;
    ui_->setupUi(view);
    setView(view);
    connect(ui_->enableExpertFeaturesButton, &QCheckBox::clicked, this,
            [this](bool on) { model_->setExpertEnabled(on); });
    connect(ui_->scanCompleteSoundOutlet, &QComboBox::activated, this, [this] {
        soundChosen(ui_->scanCompleteSoundOutlet, SKGeneralPrefsModel::kScanSoundKey);
    });
    connect(ui_->recoverCompleteSoundOutlet, &QComboBox::activated, this, [this] {
        soundChosen(ui_->recoverCompleteSoundOutlet, SKGeneralPrefsModel::kRecoverSoundKey);
    });
    connect(ui_->resetAlertsButton, &QPushButton::clicked, this, [this] { model_->resetAlerts(); });
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { emit helpRequested(QStringLiteral("prefs_general")); });
    syncWithDefaults();
}

SK2GeneralPrefs::~SK2GeneralPrefs() = default;

QString SK2GeneralPrefs::label() const {
    return VXLocalizedString("General");
}

QIcon SK2GeneralPrefs::icon() const {
    return QIcon::fromTheme(QStringLiteral("preferences-desktop"));
}

// The pop-ups are filled before the stored sounds are selected, because clear() in
// populateSoundPopUp() drops the selection.
void SK2GeneralPrefs::syncWithDefaults() {
    syncButton(ui_->enableExpertFeaturesButton, SKGeneralPrefsModel::kExpertKey);
    populateSoundPopUp(ui_->scanCompleteSoundOutlet);
    populateSoundPopUp(ui_->recoverCompleteSoundOutlet);
    selectStoredSound(ui_->scanCompleteSoundOutlet, SKGeneralPrefsModel::kScanSoundKey);
    selectStoredSound(ui_->recoverCompleteSoundOutlet, SKGeneralPrefsModel::kRecoverSoundKey);
}

// Item 0 is "None", item 1 the separator, and sounds start at 2: two sounds give items 0 to 3.
// With no sounds, "None" stands alone.
void SK2GeneralPrefs::populateSoundPopUp(QComboBox *popup) {
    const QStringList names = model_->soundNames();
    popup->clear();
    popup->addItem(VXLocalizedString("None"));
    if (names.isEmpty()) return;
    popup->insertSeparator(1);
    popup->addItems(names);
}

// An empty or unlisted name falls back to item 0, "None"; the stored setting itself is not changed
// here. The first sound is found at index 2, so it passes the i > 1 test.
void SK2GeneralPrefs::selectStoredSound(QComboBox *popup, const char *key) {
    const QString stored = model_->storedSound(key);
    const int i = stored.isEmpty() ? -1 : popup->findText(stored, Qt::MatchExactly);
    popup->setCurrentIndex(i > 1 ? i : 0);
}

// "None" is sent to the model as an empty string, not as its localized text.
void SK2GeneralPrefs::soundChosen(QComboBox *popup, const char *key) {
    model_->chooseSound(key, popup->currentIndex() <= 0 ? QString() : popup->currentText());
}

// setChecked() does not emit clicked, so the model has to be told separately.
void SK2GeneralPrefs::enableExpertMode() {
    ui_->enableExpertFeaturesButton->setChecked(true);
    model_->setExpertEnabled(true);
}

void SK2GeneralPrefs::syncPopUp(QComboBox *popup, const QString &key) {
    const int value = SKUserDefaults::standardUserDefaults()->integerForKey(key);
    const int i = popup->findData(value);
    if (i >= 0) popup->setCurrentIndex(i);
}

void SK2GeneralPrefs::syncButton(QAbstractButton *button, const QString &key) {
    button->setChecked(SKUserDefaults::standardUserDefaults()->boolForKey(key));
}

void SK2GeneralPrefs::sendBoolPreference(QAbstractButton *button, const QString &key) {
    SKUserDefaults::standardUserDefaults()->setBool(button->isChecked(), key);
}

// Blocks until the box is closed, then returns whether the user asked not to see it again. The box
// owns the check box, so its state is read while the box still exists.
bool SK2GeneralPrefs::showDiscardingScansWarning() {
    QMessageBox box(QMessageBox::Warning, QString(),
                    VXLocalizedString("Scans will be discarded"), QMessageBox::Ok,
                    view() ? view()->window() : nullptr);
    box.setInformativeText(VXLocalizedString(
        "When expert mode is disabled, Skarvel will discard all scans when starting a new scan. "
        "Please be sure you have saved any scans you want to keep being starting a new scan."));
    box.setWindowModality(Qt::WindowModal);
    auto *suppress = new QCheckBox(VXLocalizedString("Do not show this message again"));
    box.setCheckBox(suppress);
    box.exec();
    return suppress->isChecked();
}
