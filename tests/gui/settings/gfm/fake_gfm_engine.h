// A scripted engine for the sources and conflicts: sources as SrcComm
// records and exclusion groups that switch as the engine does (switching a
// member either way switches every other member of its group off).
#pragma once

#include "gui/settings/gfm/gfm_engine.h"
#include "engine/include/agfm_info.h"
#include "engine/include/src_comm.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstring>
#include <optional>

namespace sktest {

// Zeroing first and copying one byte less than each field holds keeps the four texts
// NUL-terminated, however long the arguments are.
inline SrcComm src_comm(int32_t index, uint32_t flags, const char *name, const char *group,
                        const char *location, const char *file) {
    SrcComm s{};
    s.index = index;
    s.flags = flags;
    std::strncpy(s.name, name, sizeof s.name - 1);
    std::strncpy(s.group, group, sizeof s.group - 1);
    std::strncpy(s.location, location, sizeof s.location - 1);
    std::strncpy(s.file, file, sizeof s.file - 1);
    return s;
}

struct FakeMember {
    QString title, path;
    bool on = false;
};

// Appends the four bytes in the machine's own order, matching the structs that are copied as raw
// memory beside them.
inline void put32(QByteArray &b, int32_t v) {
    b.append(reinterpret_cast<const char *>(&v), 4);
}

// The engine's layout of a conflict list.
inline QByteArray conflict_reply(const QList<QList<FakeMember>> &groups) {
    QByteArray b;
    put32(b, int32_t(groups.size()));
    for (qsizetype g = 0; g < groups.size(); ++g) {
        put32(b, int32_t(groups[g].size()));
        // Stays -1 when no member is on. Otherwise the loop stops at the first one: off, on, on
        // gives 1.
        int32_t first = -1;
        for (qsizetype m = 0; m < groups[g].size() && first < 0; ++m)
            if (groups[g][m].on) first = int32_t(m);
        put32(b, first);
        for (const FakeMember &m : groups[g]) {
            FmConflictEntry e{};
            // The temporary UTF-8 array lives until the end of the full statement, so the pointer
            // taken from it stays valid during the copy.
            std::strncpy(e.title, m.title.toUtf8().constData(), sizeof e.title - 1);
            std::strncpy(e.fm_path, m.path.toUtf8().constData(), sizeof e.fm_path - 1);
            // Entries carry group numbers from 1, while the loop counts from 0.
            e.group = int32_t(g + 1);
            b.append(reinterpret_cast<const char *>(&e), sizeof e);
        }
    }
    return b;
}

class FakeGfmEngine : public GfmEngine {
  public:
    bool busy() override { return is_busy; }
    QByteArray getFmSources(int32_t groups) override {
        calls << QString("get_fm_sources:%1").arg(groups);
        QByteArray b;
        // The groups argument is logged but does not filter: the reply holds all scripted sources.
        for (const SrcComm &s : sources) b.append(reinterpret_cast<const char *>(&s), sizeof s);
        return b;
    }
    int32_t setFmSource(int32_t index, bool enabled) override {
        calls << QString("set_fm_source:%1 enabled:%2").arg(index).arg(enabled);
        // The call is logged before the refusal, so a test can see the attempt while the sources
        // stay as they were.
        if (refuse) return -1;
        for (SrcComm &s : sources)
            if (s.index == index)
                s.flags = enabled ? (s.flags | SRC_COMM_ENABLED) : (s.flags & ~SRC_COMM_ENABLED);
        // An index that matches no source also returns 0 and changes nothing.
        return 0;
    }
    int32_t deleteSourcesByIndex(const QList<int32_t> &indexes) override {
        QStringList l;
        for (int32_t i : indexes) l << QString::number(i);
        calls << "delete_sources_by_index:" + l.join(',');
        if (refuse) return -1;
        for (int32_t i : indexes)
            sources.removeIf([i](const SrcComm &s) { return s.index == i; });
        return 0;
    }
    int32_t loadGfmFile(const QString &path, int32_t overwrite) override {
        calls << QString("load_gfm_file:%1 overwrite:%2").arg(path).arg(overwrite);
        // Answers are used up in order, one per load; once the list is empty, loads succeed with
        // 0.
        return load_answers.isEmpty() ? 0 : load_answers.takeFirst();
    }
    std::optional<QByteArray> getFmConflicts() override {
        calls << "get_fm_conflicts";
        // The test is whether an override is set, not whether it has bytes, so an empty array is
        // also returned as it stands.
        if (reply_override) return reply_override;
        return conflict_reply(groups);
    }
    int32_t enableFm(const QString &fmPath, bool enable) override {
        // The bool is formatted as a number, so the log reads "enable:1" or "enable:0", and the
        // tests match that text.
        calls << QString("enable_fm:%1 enable:%2").arg(fmPath).arg(enable);
        for (auto &g : groups)
            for (FakeMember &m : g)
                if (m.path == fmPath) {
                    // The whole group is cleared before the named member gets its value. Enabling
                    // therefore leaves one member on, and disabling any member leaves the group
                    // with none on, even if another was on before.
                    for (FakeMember &o : g) o.on = false;
                    m.on = enable;
                    return 0;
                }
        // A path found in no group is accepted and has no effect.
        return 0;
    }

    bool is_busy = false;
    bool refuse = false;
    QList<SrcComm> sources;
    QList<int32_t> load_answers;
    QList<QList<FakeMember>> groups;
    std::optional<QByteArray> reply_override;
    QStringList calls;
};

}  // namespace sktest
