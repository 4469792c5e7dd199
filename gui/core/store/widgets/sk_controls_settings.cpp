/*
 * Adapts the controls library's settings hook to the application's store by forwarding its reads
 * and writes, with setValue's arguments swapped.
 */
#include "gui/core/store/widgets/sk_controls_settings.h"

#include "gui/core/store/sk_user_defaults.h"

SKUserDefaults *SKControlsSettings::store() const {
    return store_ ? store_ : SKUserDefaults::standardUserDefaults();
}

QVariant SKControlsSettings::value(const QString &key) const {
    return store()->objectForKey(key);
}

void SKControlsSettings::setValue(const QString &key, const QVariant &value) {
    store()->setObject(value, key);
}

void SKInstallControlsSettings() {
    // Static, because the controls keep using the pointer after this function returns.
    static SKControlsSettings settings;
    VXSetControlsSettings(&settings);
}
