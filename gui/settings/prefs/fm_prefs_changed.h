// The application notification "fm_prefs_changed": the scan-engine panel,
// the definition-file sources list and the conflicts list post it after a
// change of the engine's registry, and each reloads on a post from any
// sender but itself:
//
//   FmPrefsChanged::post(this);
//   connect(FmPrefsChanged::center(), &FmPrefsChanged::posted, this,
//           [this](QObject *sender) { if (sender != this) reload(); });
#pragma once

#include <QObject>

class FmPrefsChanged : public QObject {
    Q_OBJECT
  public:
    static FmPrefsChanged *center();
    static void post(QObject *sender) { emit center()->posted(sender); }

  signals:
    void posted(QObject *sender);
};
