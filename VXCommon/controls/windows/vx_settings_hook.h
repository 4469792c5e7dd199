// Where the controls keep what outlives a run: HUD window frames and the
// accepted licence versions. The application points it at its settings
// store with VXSetControlsSettings at start-up; until then (and after
// VXSetControlsSettings(nullptr)) a QSettings of the application is used.
// Tests give it a VXMemorySettings.
#pragma once

#include <QHash>
#include <QString>
#include <QVariant>

class VXControlsSettings {
  public:
    virtual ~VXControlsSettings() = default;
    // A null QVariant when the key has no value.
    virtual QVariant value(const QString &key) const = 0;
    virtual void setValue(const QString &key, const QVariant &value) = 0;
};

class VXMemorySettings : public VXControlsSettings {
  public:
    QVariant value(const QString &key) const override { return values_.value(key); }
    void setValue(const QString &key, const QVariant &v) override { values_.insert(key, v); }

  private:
    QHash<QString, QVariant> values_;
};

// The store in use; never null. The caller keeps ownership of what it sets.
VXControlsSettings &VXControlsSettingsStore();
void VXSetControlsSettings(VXControlsSettings *store);
