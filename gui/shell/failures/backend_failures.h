// What the application tells the user when its backend cannot start, dies,
// stops answering or needs root, and what it keeps to carry on afterwards:
// the alerts' texts and buttons, the administrator launcher's exit codes,
// the source kept by its device path across a restart, and the engine's
// error texts.
#pragma once

#include "gui/core/backend/engine_messages.h"
#include "gui/drives/media/media.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

struct SKFailureAlert {
    int style = 2;  // critical
    QString message, info;
    QStringList buttons;
};

enum class SKBackendFailure {
    launchFailed,    // the executable could not be started
    connectFailed,   // it never registered or refused the link
    died,            // the connection ended without a quit
    timedOut,        // a call got no answer in time
    adminDismissed,  // the administrator launcher's dialog was dismissed
    adminDenied,     // the launcher refused the rights
    adminFailed,     // any other launcher exit before the backend registered
};

// The alert for a failure; detail fills the launch failure's "%@: %@"
// (what was run, why it failed) and the launcher's other exit code.
SKFailureAlert sk_failure_alert(SKBackendFailure failure, const QString &what = {},
                                const QString &why = {});
// The question before a source that only root can read.
SKFailureAlert sk_rights_question(const QString &sourceName);

// How the administrator launcher ended (a wait status) before its backend
// registered: 126 dismissed, 127 refused, anything else a failure.
SKBackendFailure sk_launcher_failure(int waitStatus);

// A source remembered by what outlives a backend: the device path (medium
// ids are handed out anew by each backend) or, for an image, its file.
class SKKeptSource {
  public:
    SKKeptSource() = default;
    static SKKeptSource of(const MediaPtr &m);
    bool empty() const { return dev_.isEmpty() && file_.isEmpty(); }
    const QString &dev() const { return dev_; }
    const QString &file() const { return file_; }
    // The medium of the list (a drive or one of its volumes) that is this
    // source; nothing when it has gone.
    MediaPtr findIn(const MediaArray &list) const;

  private:
    QString dev_, file_;
};
