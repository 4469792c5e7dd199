#include "VXCommon/support/vx_crash_reports.h"

#include "VXCommon/support/vx_support_utils.h"

#include <QSettings>
#include <QVariantMap>

#include <sys/stat.h>

VXCrashReports::VXCrashReports(QSettings *defaults) : defaults_(defaults) {
    if (!defaults_) return;
    for (const QVariant &v : defaults_->value(kReportsKey).toList()) {
        const QVariantMap m = v.toMap();
        const QString path = m.value("VXReportPath").toString();
        const QDateTime date = m.value("VXReportDate").toDateTime();
        if (!path.isEmpty() && date.isValid()) existing_.push_back({path, date});
    }
}

bool VXCrashReports::isNewReport(const VXCrashReport &report, const QDateTime &now) const {
    if (report.date.secsTo(now) > kMaxAgeSeconds) return false;
    return !existing_.contains(report);
}

QList<VXCrashReport> VXCrashReports::loadCrashReports(const QStringList &processes,
                                                      const QStringList &folders,
                                                      const QDateTime &now) const {
    QList<VXCrashReport> found;
    for (const QString &path : VXSupportUtils::crashReportsForProcesses(processes, folders)) {
        struct stat st;
        if (lstat(path.toLocal8Bit().constData(), &st) != 0) continue;
        const VXCrashReport r{path, QDateTime::fromSecsSinceEpoch(st.st_mtime, Qt::UTC)};
        if (isNewReport(r, now)) found.push_back(r);
    }
    return found;
}

void VXCrashReports::recordOffered(const QList<VXCrashReport> &reports) {
    for (const VXCrashReport &r : reports)
        if (!existing_.contains(r)) existing_.push_back(r);
    if (!defaults_) return;
    QVariantList list;
    for (const VXCrashReport &r : existing_)
        list.push_back(QVariantMap{{"VXReportPath", r.path}, {"VXReportDate", r.date}});
    defaults_->setValue(kReportsKey, list);
    defaults_->sync();
}

QString VXCrashReports::storedEmail() const {
    return defaults_ ? defaults_->value(kEmailKey).toString() : QString();
}

void VXCrashReports::storeEmail(const QString &email) {
    if (!defaults_) return;
    defaults_->setValue(kEmailKey, email);
    defaults_->sync();
}
