// Readers of the engine's file-module records: the list of sources
// (whole 1,224-byte SrcComm records) and the list of start-pattern
// conflict groups. Every text is read within its field.
#pragma once

#include "engine/include/agfm_info.h"
#include "engine/include/src_comm.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

// One file-module source: a copy of its SrcComm record.
class GFMFile {
  public:
    GFMFile() = default;
    explicit GFMFile(const SrcComm &s) : s_(s) {}

    SrcComm &sc() { return s_; }
    const SrcComm &sc() const { return s_; }
    int32_t index() const { return s_.index; }
    uint32_t flags() const { return s_.flags; }
    bool enabled() const { return s_.flags & SRC_COMM_ENABLED; }
    bool permanent() const { return s_.flags & SRC_COMM_PERMANENT; }
    QString file() const;
    // The file's last component without its extension; empty without a file.
    QString name() const;
    QString location() const;
    QString group() const;

  private:
    SrcComm s_{};
};

// The whole records of a get_fm_sources: reply, in reply order; bytes past
// the last whole record are left out.
QList<GFMFile> gfm_parse_sources(const QByteArray &reply);

struct FmConflictMember {
    QString title;
    QString fmPath;
    int32_t group = 0;
};

struct FmConflictGroup {
    int32_t firstEnabled = -1;  // position in members, -1 none
    QList<FmConflictMember> members;
};

// The groups of a get_fm_conflicts reply; none when the reply does not fit
// (shorter than its counts say, longer, or a first-enabled position outside
// its group). A count of 0 or less is an empty list.
std::optional<QList<FmConflictGroup>> fm_parse_conflicts(const QByteArray &reply);

// The application's wording of an engine status (the key of its
// translation), "Unknown scan engine error %d" for the others.
QString scan_engine_error_string(int status);
