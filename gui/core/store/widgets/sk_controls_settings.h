// The controls library keeps HUD window frames and accepted licence versions
// through a hook of its own; the application points that hook at its
// settings store here, at start-up, so the recovery environment's settings
// file holds them too.
#pragma once

#include "VXCommon/controls/windows/vx_settings_hook.h"

class SKUserDefaults;

class SKControlsSettings : public VXControlsSettings {
  public:
    // store: nullptr for the shared store, looked up at each call (tests
    // replace it).
    explicit SKControlsSettings(SKUserDefaults *store = nullptr) : store_(store) {}
    QVariant value(const QString &key) const override;
    void setValue(const QString &key, const QVariant &value) override;

  private:
    SKUserDefaults *store() const;
    SKUserDefaults *store_;
};

// Points the controls at the shared settings store for the rest of the run.
void SKInstallControlsSettings();
