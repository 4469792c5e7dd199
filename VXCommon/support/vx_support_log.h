// Collects the support log in the background (one step per part, run side
// by side), writes it into one XAR archive and posts it to the maker's
// support-log service. Used from the main thread; the status handler and
// the collecting callback are called there, in order: state 1 (collecting)
// one or more times, 2 (sending) one or more times, then exactly one of 3
// (accepted) and 4 (failed). Every failure, also one before sending, ends
// in 4.
#pragma once

#include "VXCommon/net/vx_multipart.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>

class VXSupportLogStoreProtocol;

// One window of the application, as the screenshots see it.
struct VXAppWindow {
    const void *window = nullptr;
    QString title;
    bool visible = false;
    std::function<QByteArray()> png;  // called only for a window that is taken
};
using VXWindowSource = std::function<QList<VXAppWindow>()>;

enum VXSupportLogState : unsigned {
    VXSupportLogCollecting = 1,
    VXSupportLogSending = 2,
    VXSupportLogSent = 3,
    VXSupportLogFailed = 4,
};

using VXSupportLogStatusHandler = std::function<void(const QString &status, unsigned state)>;
using VXSupportLogStep = std::function<void(VXSupportLogStoreProtocol &store)>;

class VXSupportLog : public QObject {
    Q_OBJECT

  public:
    static constexpr const char *kServicePath = "/resources/supportlogs/api.php";
    // The service's address (scheme, host and port), a setting; empty: no
    // log is ever sent. Every log without an address of its own uses it.
    static void setDefaultServiceAddress(const QString &address);
    static QString defaultServiceAddress();
    // The window screenshots are taken from (the widgets layer sets it).
    static void setDefaultWindowSource(VXWindowSource source);
    // "/" and ":" of a title become "-".
    static QString screenshotName(const QString &title);

    explicit VXSupportLog(QObject *parent = nullptr);

    QString userEmail;
    QString userComment;
    bool useFullSystemProfile = false;
    bool useFullSystemLog = false;
    bool includeAppScreenshots = false;
    QList<const void *> windowsToExcludeFromScreenshots;
    // An extra step of the owner; it runs on a worker thread.
    VXSupportLogStep handler;
    QSet<QString> &ancillaryProcesses() { return ancillaryProcesses_; }
    void setServiceAddress(const QString &address) { serviceAddress_ = address; }
    QString serviceAddress() const;
    void setWindowSource(VXWindowSource source) { windowSource_ = std::move(source); }
    // Where archives are made (tests); empty: the temporary folder.
    void setTemporaryFolder(const QString &folder) { tempFolder_ = folder; }

    void addCrashReport(const QString &path);
    const QSet<QString> &crashReports() const { return crashReports_; }

    // Collects and sends. A null handler collects nothing (false).
    bool submitWithHandler(VXSupportLogStatusHandler statusHandler);
    // The collecting half; callback gets the upload dictionary, or is not
    // called when the archive could not be made (the handler then hears 4).
    bool generatePostDictionary(VXSupportLogStatusHandler statusHandler,
                                std::function<void(const VXUploadDictionary &)> callback);

    // The Info.xml document of a submission.
    static QByteArray infoXml(bool isCrashReport, const QString &email, const QString &comment,
                              const QDateTime &date);

  private:
    QSet<QString> ancillaryProcesses_;
    QSet<QString> crashReports_;
    QStringList crashReportOrder_;
    QString serviceAddress_;
    QString tempFolder_;
    VXWindowSource windowSource_;
};
