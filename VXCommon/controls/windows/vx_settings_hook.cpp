/*
 * Chooses between the store the application set and a QSettings-backed fallback built on first
 * use.
 */
#include "VXCommon/controls/windows/vx_settings_hook.h"

#include <QSettings>

namespace {

class QSettingsStore : public VXControlsSettings {
  public:
    QVariant value(const QString &key) const override { return QSettings().value(key); }
    void setValue(const QString &key, const QVariant &v) override { QSettings().setValue(key, v); }
};

VXControlsSettings *g_store = nullptr;

}  // namespace

VXControlsSettings &VXControlsSettingsStore() {
    static QSettingsStore fallback;
    return g_store ? *g_store : fallback;
}

// Only the pointer is kept, so the store must stay alive until it is replaced.
void VXSetControlsSettings(VXControlsSettings *store) {
    g_store = store;
}
