// The crash reports the crash reporter offers: found in the crash folders,
// written during the last day and not offered before. The offered ones and
// the address last entered live in the user's settings.
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

class QSettings;

struct VXCrashReport {
    QString path;    // "VXReportPath"
    QDateTime date;  // "VXReportDate": the file's modification time
    bool operator==(const VXCrashReport &o) const { return path == o.path && date == o.date; }
};

class VXCrashReports {
  public:
    static constexpr const char *kReportsKey = "VXCrashReporter_Reports";
    static constexpr const char *kEmailKey = "VXCrashReporter_Email";
    static constexpr qint64 kMaxAgeSeconds = 86400;

    // defaults is not owned and outlives this object.
    explicit VXCrashReports(QSettings *defaults);

    const QList<VXCrashReport> &existingCrashReports() const { return existing_; }
    // Not offered before and at most a day old at now.
    bool isNewReport(const VXCrashReport &report, const QDateTime &now) const;
    // The new reports of those processes below folders; a file whose
    // attributes cannot be read is passed over. Safe on any thread.
    QList<VXCrashReport> loadCrashReports(const QStringList &processes, const QStringList &folders,
                                          const QDateTime &now) const;
    // Adds the reports to the offered ones and stores the whole list.
    void recordOffered(const QList<VXCrashReport> &reports);

    QString storedEmail() const;
    void storeEmail(const QString &email);

  private:
    QSettings *defaults_;
    QList<VXCrashReport> existing_;
};
