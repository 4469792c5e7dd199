/*
 * Answers what the application has to know about the machine and the user's settings around its
 * start: which system it runs on, whether a backend of this user is alive, whether a certain
 * library is mapped and which workspace to use. The functions stand alone, apart from the
 * process-wide root prefix that is put before each path the environment tests look up. Failures
 * are reported as false or an empty result.
 */
#include "gui/shell/app/startup_checks.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "gui/core/store/recovery_environment.h"
#include "platform/link/registry.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace SKStartup {
namespace {

QString g_root;

bool exists(const char *path) {
    struct stat st{};
    return stat((g_root + path).toUtf8().constData(), &st) == 0;
}

}  // namespace

void setRootPrefix(const QString &root) {
    // Set before the call below, because recoveryEnvironment() already has to look under the new
    // prefix. An empty prefix passes -1 instead of an answer.
    g_root = root;
    // The settings layer asks the same question; both follow the prefix.
    sk_set_recovery_environment_for_testing(root.isEmpty() ? -1 : recoveryEnvironment() ? 1 : 0);
}

QString rootPrefix() { return g_root; }

bool recoveryEnvironment() { return exists("/etc/rc.cdrom") && exists("/etc/rc.install"); }

bool runningFromRecoveryDisk() {
    return exists("/.com.quorbitlabs.recoverydisk") && exists("/System/Library/CoreServices");
}

bool backendNameHeld(const QString &name) {
    const sklink::Registry reg = sklink::Registry::user();
    std::string path, why;
    if (!reg.socket_path(name.toStdString(), &path, &why)) return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero has to fit as well, so a path of exactly the array's size is refused.
    if (path.size() >= sizeof addr.sun_path) return false;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // A file left by a dead server refuses the connection.
    const bool live = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
    close(fd);
    return live;
}

bool enableCoreDumps() {
    VXLog("Coredumps enabled");
    rlimit lim{RLIM_INFINITY, RLIM_INFINITY};
    if (setrlimit(RLIMIT_CORE, &lim) == 0) return true;
    // Without the right to raise the hard limit, the soft one goes to it.
    if (getrlimit(RLIMIT_CORE, &lim) != 0) return false;
    lim.rlim_cur = lim.rlim_max;
    return setrlimit(RLIMIT_CORE, &lim) == 0;
}

// The first matching line wins. For "libfoo" and a line ending in "/usr/lib/libfoo.so.1.2", the
// path starts at the first slash, the file name matches through "libfoo.", ".so." is found at 6
// and the version is read from 10: "1.2". "libfoobar.so" does not match.
LoadedLibrary loadedLibrary(const QString &library, const QString &mapsText) {
    if (library.isEmpty()) return {};
    for (const QString &line : mapsText.split('\n')) {
        const qsizetype slash = line.indexOf('/');
        if (slash < 0) continue;
        const QString path = line.mid(slash).trimmed();
        const QString file = QFileInfo(path).fileName();
        if (file != library && !file.startsWith(library + '.')) continue;
        LoadedLibrary found{path, {}};
        const qsizetype so = file.indexOf(".so.");
        if (so >= 0) found.version = file.mid(so + 4);
        return found;
    }
    return {};
}

QString currentMaps() {
    QFile f("/proc/self/maps");
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(f.readAll());
}

// A stored empty string is logged like a relative path; an unset or null setting falls back
// silently. An absolute path is tidied: "/data//a/../b" becomes "/data/b".
QString workspaceArgument(const QVariant &setting, const QString &defaultLocation) {
    const QString value = setting.toString();
    if (!value.isEmpty() && QDir::isAbsolutePath(value)) return QDir::cleanPath(value);
    if (setting.isValid() && !setting.isNull())
        VXLog("The workspace setting \"%s\" is not an absolute path; using %s",
              value.toUtf8().constData(), defaultLocation.toUtf8().constData());
    return defaultLocation;
}

bool restartIntoRecoveryDisk(const QString &wholeDiskPath) {
    VXLog("Restarting into the recovery drive %s is not available on this system",
          wholeDiskPath.toUtf8().constData());
    return false;
}

}  // namespace SKStartup
