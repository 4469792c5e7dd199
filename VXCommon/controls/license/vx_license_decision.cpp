/*
 * Keeps licence acceptance as one boolean per short version; reader and writer share acceptedKey,
 * so both use the same entry.
 */
#include "VXCommon/controls/license/vx_license_decision.h"

#include "VXCommon/controls/windows/vx_settings_hook.h"

namespace VXLicenseDecision {

QString acceptedKey(const QString &shortVersion) {
    // "1.2" gives "VXLicenseAccepted1.2".
    return "VXLicenseAccepted" + shortVersion;
}

bool isAccepted(const VXControlsSettings &store, const QString &shortVersion) {
    const QVariant v = store.value(acceptedKey(shortVersion));
    return v.isValid() && v.toBool();
}

void recordAcceptance(VXControlsSettings &store, const QString &shortVersion) {
    store.setValue(acceptedKey(shortVersion), true);
}

}  // namespace VXLicenseDecision
