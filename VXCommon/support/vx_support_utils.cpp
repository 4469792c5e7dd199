/*
 * Reads facts about the machine and the application's processes from system tools, /proc and the
 * crash folders, and returns them as plain text or lists. The functions share no changing state,
 * so the steps of a support log can call them from worker threads. A source that cannot be read
 * generally yields an empty or null result, not an error, and sampleProcess relies on
 * processIdsNamed to find its targets.
 */
#include "VXCommon/support/vx_support_utils.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_process.h"
#include "VXCommon/foundation/vx_task.h"
#include "platform/crash/crash_handler.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

namespace VXSupportUtils {

namespace {

// Bounds of the crash-report walk: a folder tree of any shape ends.
constexpr int kMaxDepth = 8;
// Counts entries over all folders of one search together, not per folder.
constexpr int kMaxEntries = 20000;
// Samples of at most this many processes of one name.
constexpr int kMaxSampledProcesses = 4;

// Ends a non-empty body with exactly one added line end if it lacks one, then adds a blank line.
// "x" and "x\n" therefore give the same section, and an empty body leaves just the title and the
// blank line.
QString section(const QString &title, const QString &body) {
    return "=== " + title + " ===\n" + body + (body.endsWith('\n') || body.isEmpty() ? "" : "\n") +
           "\n";
}

QString tool(const QString &path, const QStringList &args) {
    return VXTask::outputStringForTaskAtPath(path, args);
}

QString readFile(const QString &path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    // Reads at most 1 << 20 = 1048576 bytes; the rest of a longer file is ignored.
    return QString::fromUtf8(f.read(1 << 20));
}

}  // namespace

QString bundleInfo() {
    VXBundle &b = VXBundle::mainBundle();
    return QString("Name = %1\nCFBundleVersion = %2\nCFBundleShortVersion = %3\nVXBuildIdentifier = %4")
        .arg(b.humanReadableName(), b.versionString(), b.marketingVersionString(),
             b.quorbitBuildIdentifier());
}

QString systemLog() {
    return tool("/usr/bin/journalctl", {"-b", "--no-pager"});
}

QString filterLines(const QString &log, const QStringList &names) {
    // Empty names are dropped because every line contains the empty string, so a single one would
    // let the whole log through.
    QStringList wanted;
    for (const QString &n : names)
        if (!n.isEmpty()) wanted << n;
    if (wanted.isEmpty()) return {};
    QString out;
    for (QStringView line : QStringView(log).split(u'\n')) {
        for (const QString &n : wanted)
            if (line.contains(n, Qt::CaseInsensitive)) {
                out += line;
                out += '\n';
                // One match is enough; going on would repeat a line that names two of the
                // processes.
                break;
            }
    }
    return out;
}

QString systemLogForProcesses(const QStringList &names) {
    return filterLines(systemLog(), names);
}

QString systemProfile(bool shortForm) {
    QString out;
    out += section("uname -a", tool("/usr/bin/uname", {"-a"}));
    out += section("/etc/os-release", readFile("/etc/os-release"));
    if (shortForm) {
        out += section("lscpu", tool("/usr/bin/lscpu", {}));
        out += section("lsblk", tool("/usr/bin/lsblk", {"-o", "NAME,SIZE,TYPE,FSTYPE,MODEL,TRAN"}));
    } else {
        out += section("lscpu -J", tool("/usr/bin/lscpu", {"-J"}));
        out += section("lsblk -J", tool("/usr/bin/lsblk", {"-J"}));
    }
    return out;
}

// Walks /proc, where a folder with a numeric name is a process. Processes can end during the walk,
// so a failed read just means no match.
QList<int> processIdsNamed(const QString &name) {
    QList<int> pids;
    if (name.isEmpty()) return pids;
    const uid_t me = getuid();
    const QStringList entries = QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &e : entries) {
        bool ok = false;
        const int pid = e.toInt(&ok);
        if (!ok || pid <= 0) continue;
        const QString dir = "/proc/" + e;
        struct stat st;
        // Skips processes of other users, and those that ended after the folder was listed.
        if (stat(dir.toLocal8Bit().constData(), &st) != 0 || st.st_uid != me) continue;
        // The kernel keeps 15 characters of the command name.
        QFile comm(dir + "/comm");
        QString cname;
        if (comm.open(QIODevice::ReadOnly)) cname = QString::fromUtf8(comm.read(64)).trimmed();
        const QString exe = QFileInfo(QFile::symLinkTarget(dir + "/exe")).fileName();
        // Either name is enough. For a name of 20 characters the command name is compared with its
        // first 15, while the executable's file name must match in full.
        if (exe == name || (!cname.isEmpty() && cname == name.left(15))) pids << pid;
    }
    return pids;
}

QString sampleProcess(const QString &name) {
    const QString eu = "/usr/bin/eu-stack";
    if (!QFileInfo(eu).isExecutable()) return {};
    QString out;
    int n = 0;
    for (int pid : processIdsNamed(name)) {
        // Counts attempts, not successes: of six processes the first four are tried, even if some
        // of them give no sample.
        if (n++ >= kMaxSampledProcesses) break;
        int status = -1;
        QByteArray text;
        if (!VXTask::runTaskAtPath(eu, {"-p", QString::number(pid)}, {}, &status, &text)) continue;
        // The exit status goes into the heading, so output from a run that ended with an error is
        // kept and can be recognized.
        out += QString("Process %1 (%2), status %3\n").arg(name).arg(pid).arg(status);
        out += QString::fromUtf8(text);
        out += '\n';
    }
    return out.isEmpty() ? QString() : out;
}

QStringList crashReportFolders() {
    return {QString::fromStdString(crash_reports_folder(QDir::homePath().toStdString())),
            "/var/crash"};
}

// Searches each folder depth first. The path below the folder is matched, not just the file name,
// so "Foo/1.crash" is found for "foo", while the folder's own path does not count.
QStringList crashReportsForProcesses(const QStringList &names, const QStringList &folders) {
    namespace fs = std::filesystem;
    QStringList found;
    int entries = 0;
    for (const QString &folder : folders) {
        const fs::path root = folder.toStdString();
        // A std::function, because a lambda held in an auto variable could not call itself by name
        // here.
        std::function<void(const fs::path &, const QString &, int)> walk =
            [&](const fs::path &dir, const QString &rel, int depth) {
                // With an error code, a missing or unreadable folder ends its loop instead of
                // throwing.
                std::error_code ec;
                fs::directory_iterator it(dir, ec), end;
                for (; !ec && it != end; it.increment(ec)) {
                    // This leaves one level only, but the count stays above the limit, so the
                    // callers' levels stop at their next entry too.
                    if (++entries > kMaxEntries) return;
                    const QString name = QString::fromStdString(it->path().filename().string());
                    const QString relPath = rel.isEmpty() ? name : rel + "/" + name;
                    if (relPath.startsWith('.') || name.startsWith('.')) continue;
                    // Looks at the entry itself and not at a link's target. A link is thus neither
                    // a regular file nor a directory here, and cannot lead the walk out of the
                    // folder or in a circle.
                    const fs::file_status st = it->symlink_status(ec);
                    if (ec) {
                        // The loop condition tests the same error code; left set, one unreadable
                        // entry would end the whole folder.
                        ec.clear();
                        continue;
                    }
                    if (name.endsWith(".crash")) {
                        if (!fs::is_regular_file(st)) continue;
                        for (const QString &n : names)
                            if (!n.isEmpty() && relPath.contains(n, Qt::CaseInsensitive)) {
                                found << QString::fromStdString(it->path().string());
                                break;
                            }
                        continue;
                    }
                    // The root has depth 0 and folders are entered from depths 0 to 7, so files up
                    // to eight folders below the root are found.
                    if (fs::is_directory(st) && depth < kMaxDepth)
                        walk(it->path(), relPath, depth + 1);
                }
            };
        walk(root, QString(), 0);
    }
    return found;
}

bool isURLExecutable(const QString &path) {
    return access(path.toLocal8Bit().constData(), X_OK) == 0;
}

QStringList installerExecutablesAndBundles() {
    return {};
}

QString processName() {
    const std::string exe = VX::executable_path();
    return QFileInfo(QString::fromStdString(exe)).fileName();
}

// The running program comes first, then the helpers by name without their last suffix: "a.b.c"
// gives "a.b". A helper with the same name as an earlier entry is not repeated.
QStringList allProcessNames() {
    QStringList names{processName()};
    const QDir helpers(VXBundle::mainBundle().quorbitHelpersPath());
    for (const QFileInfo &fi : helpers.entryInfoList(QDir::Files | QDir::Executable, QDir::Name)) {
        const QString base = fi.completeBaseName();
        if (!base.isEmpty() && !names.contains(base)) names << base;
    }
    return names;
}

QString userEmail() {
    return {};
}

}  // namespace VXSupportUtils
