// The backend commands of scan files and a scan's medium. The shared
// Backend proxy answers them in the application; tests give their own.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>

class ScanFileBackend {
  public:
    using Completion = std::function<void(int32_t result)>;
    virtual ~ScanFileBackend();

    // Queued commands: the completion runs once with the backend's result,
    // or with -6 when the command could not be sent.
    virtual void saveScanFile(const QString &path, const QByteArray &keyrefs, Completion done) = 0;
    virtual void loadScansFromFile(const QString &path, const QByteArray &keyrefs, Completion done) = 0;
    // Synchronous; -6 when there is no answer.
    virtual int32_t deleteScan(int64_t keyref) = 0;
    virtual QByteArray mediaChoices(int64_t keyref, bool showAll) = 0;
    virtual int32_t setMedia(int32_t mediaID, int64_t keyref) = 0;

    // The shared proxy's commands, or the installed stand-in.
    static ScanFileBackend *current();
    static void install(ScanFileBackend *backend);
};
