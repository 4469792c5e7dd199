// A scripted learning engine: it records every command, keeps the sample
// request's completion for the test to answer, and builds answers in the
// engine's layout.
#pragma once

#include "gui/settings/gfm/agfm_engine.h"
#include "engine/include/agfm_info.h"

#include <QByteArray>
#include <QList>
#include <QStringList>

#include <cstring>

namespace sktest {

// The serial has no default, so each scripted sample should name the one it answers for; the other
// fields fall back to no flags, zero length and an empty path.
struct AgfmSampleAnswer {
    int32_t serial;
    int32_t flags = 0;
    int64_t length = 0;
    const char *fm_path = "";
};

// The defaults describe a usable answer: acceptable, status 0, an empty reason and all three
// matching flags on. A test then sets just the fields it is about.
struct AgfmHead {
    int64_t max_file_size = 0;
    int32_t acceptable = 1;
    int32_t status = 0;
    const char *reason = "";
    int32_t use_end_pattern = 0;
    int32_t matching = 1;
    uint8_t enable_matching[3] = {1, 1, 1};
    float d = 0, s = 0;
    int32_t serial = 0;
};

// Builds the bytes by copying the engine's own structs: one AutoGfmTechInfo, then one
// AutoGfmFileInfo per sample in list order. With no samples the result is the bare header, which
// is still a whole answer.
inline QByteArray agfm_answer(const AgfmHead &h, const QList<AgfmSampleAnswer> &samples) {
    AutoGfmTechInfo t{};
    t.serial = h.serial;
    t.max_file_size = h.max_file_size;
    t.acceptable = h.acceptable;
    t.status = h.status;
    // The struct starts zeroed and the copy stops one byte short of the field, so a reason that is
    // too long is cut and still ends in a NUL.
    std::strncpy(t.reason, h.reason, sizeof t.reason - 1);
    t.use_end_pattern = h.use_end_pattern;
    t.matching = h.matching;
    std::memcpy(t.enable_matching, h.enable_matching, 3);
    t.d_value = h.d;
    t.s_value = h.s;
    QByteArray b(reinterpret_cast<const char *>(&t), sizeof t);
    for (const AgfmSampleAnswer &s : samples) {
        AutoGfmFileInfo f{};
        f.serial = s.serial;
        f.flags = s.flags;
        f.length = s.length;
        std::strncpy(f.fm_path, s.fm_path, sizeof f.fm_path - 1);
        b.append(reinterpret_cast<const char *>(&f), sizeof f);
    }
    return b;
}

// The serials of a sample request.
inline QList<int32_t> request_serials(const QByteArray &list) {
    QList<int32_t> out;
    // The bound asks for a whole entry before reading, so a trailing partial entry is left out and
    // an empty list gives no serials.
    for (qsizetype at = 0; at + qsizetype(sizeof(AgfmSampleEntry)) <= list.size();
         at += qsizetype(sizeof(AgfmSampleEntry))) {
        AgfmSampleEntry e;
        // The entry is copied out because a position inside a byte array need not be aligned for
        // the struct.
        std::memcpy(&e, list.constData() + at, sizeof e);
        out << e.serial;
    }
    return out;
}

class FakeAgfmEngine : public AgfmEngine {
  public:
    int32_t newAgfm() override {
        calls << "new_agfm";
        // Incremented before it is returned: with last_serial starting at 40, the first type gets
        // 41 and the next 42.
        return ++last_serial;
    }
    void startAddAgfmFiles(int32_t serial, const QByteArray &list,
                           std::function<void(const QByteArray &)> done) override {
        calls << QString("start_add_agfm_files:%1").arg(serial);
        requests << list;
        // The completion is kept instead of being called, so the test decides when the answer
        // arrives. One slot exists: a second start before answer() replaces the first completion.
        pending = std::move(done);
    }
    // Answers the outstanding request: every sample sent so far, with lengths.
    void answer(const QByteArray &data) {
        // The slot is emptied before the call, so a completion that starts another request can
        // store its own callback here without it being cleared afterwards. With nothing pending,
        // the data is dropped.
        auto done = std::move(pending);
        pending = nullptr;
        if (done) done(data);
    }
    QByteArray removeAgfmFiles(int32_t serial, const QByteArray &list) override {
        calls << QString("remove_agfm_files:%1").arg(serial);
        removals << list;
        // Removal, matching and enabling share next_answer, so a test must set it before each call
        // that needs a different reply.
        return next_answer;
    }
    QByteArray setAgfmMatching(int32_t serial, int32_t level) override {
        calls << QString("set_agfm_matching:%1 value:%2").arg(serial).arg(level);
        return next_answer;
    }
    QByteArray enableAgfm(int32_t serial, const QStringList &fmPaths) override {
        calls << QString("enable_agfm:%1 fms:%2").arg(serial).arg(fmPaths.join(','));
        return next_answer;
    }
    int32_t setAgfmInfo(int32_t serial, const QByteArray &info) override {
        calls << QString("set_agfm_info:%1").arg(serial);
        infos << info;
        // A record of another size gives -15 whatever set_info_answer holds, so a wrongly sized
        // record shows up as a failed call. The bytes are kept in infos either way.
        return info.size() == 472 ? set_info_answer : -15;
    }
    int32_t saveAgfm(int32_t serial) override {
        calls << QString("save_agfm:%1").arg(serial);
        return save_answer;
    }
    int32_t deleteAgfm(int32_t serial) override {
        calls << QString("delete_agfm:%1").arg(serial);
        return 0;
    }
    QString lastAgfmError(int32_t serial) override {
        calls << QString("last_agfm_error_immediate:%1").arg(serial);
        return error_text;
    }
    // Aborting just logs the call; a pending completion stays in place and answer() can still run
    // it.
    void requestAbort() override { calls << "abort"; }

    int32_t last_serial = 40;
    QStringList calls;
    QList<QByteArray> requests, removals, infos;
    std::function<void(const QByteArray &)> pending;
    QByteArray next_answer;
    int32_t set_info_answer = 0, save_answer = 0;
    QString error_text = "the samples could not be read";
};

}  // namespace sktest
