// One scan of the workspace or of a saved scan file, as the backend's
// ScanInfo record describes it, and the names and icons of scan types.
#pragma once

#include "engine/include/scan_info.h"

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QString>

#include <cstdint>
#include <memory>

class Scan;
using ScanPtr = std::shared_ptr<Scan>;
using ScanList = QList<ScanPtr>;

class Scan {
  public:
    static constexpr int32_t kRecordSize = int32_t(sizeof(ScanInfo));

    // One scan per whole record, in order; an empty list when the bytes hold
    // no whole record. Trailing bytes short of a record are ignored.
    static ScanList scansFromData(const QByteArray &data);
    // The backend's scans_info_from_file: for the path, then scansFromData.
    static ScanList scansFromFile(const QString &path);

    // Copies the record; nullptr leaves it zeroed. The record's texts are
    // NUL-terminated in the copy whatever the peer sent.
    explicit Scan(const ScanInfo *info = nullptr);

    const ScanInfo &scanInfo() const { return scan_; }
    int32_t slot() const { return scan_.slot; }
    int32_t serial() const { return scan_.serial; }
    int32_t mediaID() const { return scan_.media_id; }
    int64_t keyref() const { return scan_.keyref; }
    int64_t startTime() const { return scan_.start_time; }
    int64_t stopTime() const { return scan_.stop_time; }
    int64_t space() const { return scan_.space; }
    int32_t type() const { return scan_.type; }
    int32_t state() const { return scan_.state; }
    int32_t readiness() const { return scan_.readiness; }
    int32_t flags() const { return scan_.flags; }
    void setFlags(int32_t f) { scan_.flags = f; }
    // A slot the backend can hold (1 to 15); anything else indexes nothing.
    bool hasValidSlot() const { return scan_.slot >= 1 && scan_.slot <= 15; }

    bool isCompleted() const { return scan_.state == 2; }
    bool canResume() const { return scan_.state == 4; }
    const char *mediaName() const { return scan_.media_name; }
    QString media_name() const;
    QString name() const;
    QString displayName() const;
    QString displayName2() const;
    QString description() const;

    bool isEqual(const Scan *other) const;
    // Copies every compared field that differs; true when one did.
    bool updateWithScan(const Scan *other);

  private:
    ScanInfo scan_;
};

// The localised name of a scan type: empty (and logged) for an unknown one.
QString scan_type_name(int32_t type);
// The file name of the type's icon ("quickScan.icns", ... "bad_scan.png").
QString scan_type_icon_name(int32_t type);
// The type's icon: the application's resource, else the theme's.
QImage scan_type_icon(int32_t type);
