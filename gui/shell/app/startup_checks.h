// The environment tests and checks the application makes before it starts
// SKBackend: the recovery system, another copy, a live backend of this user,
// an incompatible library, core files, and the workspace passed to the
// backend.
#pragma once

#include <QString>
#include <QVariant>

namespace SKStartup {

// Tests move "/" of the environment tests elsewhere; "" restores it.
void setRootPrefix(const QString &root);
QString rootPrefix();
// The bootable recovery system: "/etc/rc.cdrom" and "/etc/rc.install".
bool recoveryEnvironment();
// Running from the recovery drive: "/.com.quorbitlabs.recoverydisk" and
// "/System/Library/CoreServices".
bool runningFromRecoveryDisk();

// A live server answers on the name in this user's registry folder (a
// process of that name may be another user's and does not count).
bool backendNameHeld(const QString &name);

// Core files of any size (Control held at start-up); logs "Coredumps enabled".
bool enableCoreDumps();

// The loaded library whose file name is `library` or starts with
// `library` followed by "."; its path and the version that follows ".so."
// in the name. Empty path when none is loaded (or `library` is empty).
struct LoadedLibrary {
    QString path;
    QString version;
};
LoadedLibrary loadedLibrary(const QString &library, const QString &mapsText);
QString currentMaps();

// The -workspace argument: the setting when it is an absolute path, the
// default otherwise (logged when a value was there).
QString workspaceArgument(const QVariant &setting, const QString &defaultLocation);

// No Linux form: logged, answers false.
bool restartIntoRecoveryDisk(const QString &wholeDiskPath);

}  // namespace SKStartup
