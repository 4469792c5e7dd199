// What a support log collects about the application and the machine: the
// profile (uname, os-release, lscpu, lsblk), the journal of this boot, stack
// samples of the application's processes (eu-stack), crash reports, and
// the names of the application's programs. Tools run without a shell, by
// absolute path; a missing tool gives an empty section.
#pragma once

#include <QString>
#include <QStringList>

namespace VXSupportUtils {

QString bundleInfo();
// The journal of this boot, whole; "" without journalctl.
QString systemLog();
// Its lines that name one of the processes, any case.
QString systemLogForProcesses(const QStringList &names);
// The lines of log that name one of names, any case (what the above filters).
QString filterLines(const QString &log, const QStringList &names);
// The short profile as text, or the full one (JSON from lscpu and lsblk).
QString systemProfile(bool shortForm);
// A stack sample of each of this user's processes of that name (the
// kernel's command name or the executable's file name), from eu-stack's
// output; null when no process or no sample.
QString sampleProcess(const QString &name);
// This user's process ids of that name.
QList<int> processIdsNamed(const QString &name);

// Where crash reports are looked for: the user's DiagnosticReports folder,
// then the system's crash folder.
QStringList crashReportFolders();
// The ".crash" files below folders whose path below the folder holds one of
// names, any case; hidden entries and links are passed over. Empty: none.
QStringList crashReportsForProcesses(const QStringList &names,
                                     const QStringList &folders = crashReportFolders());

bool isURLExecutable(const QString &path);
// No bill of materials is installed: always empty.
QStringList installerExecutablesAndBundles();
// The running program's name and those of the programs in the helpers folder.
QStringList allProcessNames();
// The running program's file name.
QString processName();
// The system keeps no address of its user: always null.
QString userEmail();

}  // namespace VXSupportUtils
