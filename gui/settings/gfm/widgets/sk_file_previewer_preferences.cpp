/*
 * Binds four check boxes and a size field to keys of the user defaults store, in both directions.
 * A user's action writes its key; a change of an observed key, from here or elsewhere, calls
 * syncWithDefaults, which refreshes all the controls. This does not loop, because the controls are
 * connected by signals that setChecked and setValue do not emit.
 */
#include "gui/settings/gfm/widgets/sk_file_previewer_preferences.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/helpers/previewer.h"
#include "gui/core/store/sk_user_defaults.h"
#include "ui_SKFilePreviewerPreferenceView.h"

#include <QCheckBox>
#include <QSpinBox>

namespace {

constexpr qint64 kMegabyte = 1 << 20;

// Pairs a check box of the generated form with its key, so the constructor and syncWithDefaults
// work from one table. A new row also needs its key in the map from previewerSettings, or the box
// shows as unchecked.
struct BoxKey {
    QCheckBox *Ui::SKFilePreviewerPreferenceView::*box;
    const char *key;
};
const BoxKey kBoxes[] = {
    {&Ui::SKFilePreviewerPreferenceView::alwaysOnTopButton, "SKFPAlwaysOnTop"},
    {&Ui::SKFilePreviewerPreferenceView::opaqueButton, "SKFPOpaque"},
    {&Ui::SKFilePreviewerPreferenceView::autoSwitchToHexButton, "SKFPAutoSwitchToHex"},
    {&Ui::SKFilePreviewerPreferenceView::autoplayButton, "SKFPAutoplay"},
};

}  // namespace

SKFilePreviewerPreferences::SKFilePreviewerPreferences(QObject *parent)
    : VXPreferencesItemViewController(parent),
      ui_(std::make_unique<Ui::SKFilePreviewerPreferenceView>()) {
    auto *view = new QWidget;
    ui_->setupUi(view);
    setView(view);
    SKUserDefaults *store = SKUserDefaults::standardUserDefaults();
    for (const BoxKey &b : kBoxes) {
        QCheckBox *box = ui_.get()->*b.box;
        const QString key = QString::fromLatin1(b.key);
        connect(box, &QCheckBox::clicked, this,
                [key](bool on) { SKUserDefaults::standardUserDefaults()->setBool(on, key); });
        store->observe(key, this, [this] { syncWithDefaults(); });
    }
    // editingFinished also comes when the field merely loses focus, so an equal value is not
    // stored again. The store holds bytes: 5 in the field becomes 5 * 1048576 = 5242880.
    connect(ui_->maxFileSizeField, &QSpinBox::editingFinished, this, [this] {
        const qint64 bytes = qint64(ui_->maxFileSizeField->value()) * kMegabyte;
        SKUserDefaults *s = SKUserDefaults::standardUserDefaults();
        if (s->objectForKey("SKFPMaxFileSize").toLongLong() != bytes)
            s->setObject(bytes, "SKFPMaxFileSize");
    });
    store->observe("SKFPMaxFileSize", this, [this] { syncWithDefaults(); });
    connect(ui_->helpButton, &QPushButton::clicked, this,
            [this] { emit helpRequested(QStringLiteral("prefs_preview")); });
    syncWithDefaults();
}

SKFilePreviewerPreferences::~SKFilePreviewerPreferences() = default;

QString SKFilePreviewerPreferences::label() const {
    return VXLocalizedString("Preview");
}

QIcon SKFilePreviewerPreferences::icon() const {
    return QIcon::fromTheme(QStringLiteral("document-print-preview"));
}

void SKFilePreviewerPreferences::syncWithDefaults() {
    // The values the previewer is sent, defaults included.
    const QVariantMap m = Previewer::previewerSettings(*SKUserDefaults::standardUserDefaults());
    for (const BoxKey &b : kBoxes) (ui_.get()->*b.box)->setChecked(m.value(b.key).toBool());
    const quint64 bytes = m.value("SKFPMaxFileSize").toULongLong();
    // Rounds up, so a small non-zero limit shows as 1 rather than 0: 1500000 bytes gives 2548575 /
    // 1048576 = 2.
    const quint64 mb = (bytes + kMegabyte - 1) / kMegabyte;
    // The value is capped in 64 bits before the cast, so a huge limit shows the field's maximum
    // instead of overflowing int.
    ui_->maxFileSizeField->setValue(int(qMin<quint64>(mb, quint64(ui_->maxFileSizeField->maximum()))));
}
