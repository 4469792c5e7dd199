// A stand-in for SKBackend's settings commands over the engine's own
// registry code in the test program: get_fm_info: answers the registry's
// reply and every set is applied to it, so a reload shows what was sent.
#pragma once

#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_outputs.h"
#include "engine/foundation/settings/fm_registry.h"
#include "gui/settings/prefs/fm_prefs_engine.h"
#include "gui/settings/prefs/sk_gfm_prefs_model.h"

#include <QList>

namespace {

// Answers the panel's model in place of the engine and the user. Each set is logged, then applied
// to the process's own registry unless it is a trial or a forced refusal, and getFmInfo() encodes
// that same registry afresh, so a reload sees earlier edits. Tests steer the answers through the
// public fields before a call and read the logs and counters after it.
struct Sent {
    QString path;
    QVariant value;
    bool test;
};

class InProcessEngine : public FmPrefsEngine {
  public:
    bool is_busy = false;
    bool answers = true;
    int32_t test_answer = 0;   // what a test set answers
    int32_t refuse_with = 0;   // below 0: every real set answers it
    QByteArray sources;
    QList<Sent> sent;
    int resets = 0;

    bool busy() override { return is_busy; }
    std::optional<QByteArray> getFmInfo(int32_t kind) override {
        // Checked before is_busy: no reply at all and the empty reply of a busy engine are
        // different cases for the caller.
        if (!answers) return std::nullopt;
        if (is_busy) return QByteArray();
        MemBuf *mb = membuf_new();
        fm_encode_info(mb, kind);
        // Copies the bytes, so the reply outlives the buffer freed next.
        QByteArray out(reinterpret_cast<const char *>(mb->data), qsizetype(mb->count));
        membuf_free(mb);
        return out;
    }
    QByteArray getFmSources(int32_t) override { return sources; }
    int32_t setFmProperty(const QString &path, const QVariant &value, bool test) override {
        // Logged before any return, so trial and refused sets show up in sent too.
        sent.append({path, value, test});
        if (test) return test_answer;
        if (refuse_with < 0) return refuse_with;
        // Splits at the last slash: "Scanning/HFS/enabled" gives node "Scanning/HFS" and name
        // "enabled".
        const QByteArray node = path.section('/', 0, -2).toUtf8();
        const QByteArray name = path.section('/', -1).toUtf8();
        // Has to come before the type checks: an invalid value would otherwise reach the last line
        // and be stored as 0.
        if (!value.isValid()) return fm_property_remove_by_path(node, name, 0);
        if (value.typeId() == QMetaType::QString)
            return fm_property_set_string_by_path(node, name, value.toString().toUtf8());
        if (value.typeId() == QMetaType::Double || value.typeId() == QMetaType::Float)
            return fm_property_set_float_by_path(node, name, value.toDouble());
        return fm_property_set_int_by_path(node, name, value.toLongLong());
    }
    void setDefaultPrefs() override {
        ++resets;
        fm_reset_defaults();
    }
};

class ScriptedPrompts : public FmPrefsPrompts {
  public:
    int busy = 0, exclusion = 0, resetAsked = 0;
    bool proceed = true, reset = true;
    QList<int> errors;
    void showBusyWarning() override { ++busy; }
    // Counts the question, then gives the scripted answer.
    bool confirmExclusion() override { return ++exclusion, proceed; }
    void showEditError(int code) override { errors << code; }
    bool confirmReset() override { return ++resetAsked, reset; }
};

}  // namespace
