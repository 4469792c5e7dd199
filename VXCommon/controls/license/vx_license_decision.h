// Whether the licence has to be asked for: its acceptance is kept per short
// version, so a new version asks again.
#pragma once

#include <QString>

class VXControlsSettings;

namespace VXLicenseDecision {

QString acceptedKey(const QString &shortVersion);
bool isAccepted(const VXControlsSettings &store, const QString &shortVersion);
void recordAcceptance(VXControlsSettings &store, const QString &shortVersion);

}  // namespace VXLicenseDecision
