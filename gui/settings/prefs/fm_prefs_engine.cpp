/*
 * Turns the panel's requests into Backend messages and unpacks the answers, with one helper
 * packing a QVariant and another copying reply bytes out. busy() reads the shared status block
 * instead and sends nothing. With no backend the other calls still return: no reply, empty bytes,
 * -1 or no action.
 */
#include "gui/settings/prefs/fm_prefs_engine.h"

#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"

namespace {

// Makes a deep copy, so the result does not depend on the reply's lifetime.
QByteArray bytes_of(const sklink::Value &v) {
    const sklink::Bytes &b = v.as_bytes();
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

// An invalid QVariant becomes an empty Value, which asks for a setting's removal. Types without a
// case, bool and int among them, go out as 32-bit integers.
sklink::Value value_of(const QVariant &v) {
    switch (v.typeId()) {
        case QMetaType::UnknownType:
            return sklink::Value();
        case QMetaType::QString:
            return sklink::Value(v.toString().toStdString());
        case QMetaType::Double:
        case QMetaType::Float:
            return sklink::Value(v.toDouble());
        case QMetaType::LongLong:
        case QMetaType::ULongLong:
            return sklink::Value(int64_t(v.toLongLong()));
        default:
            return sklink::Value(int32_t(v.toInt()));
    }
}

}  // namespace

bool BackendFmPrefsEngine::busy() {
    BackendStatus &s = BackendStatus::shared_status();
    // Without a readable block, assume the worst: no change is made.
    if (!s.update()) return true;
    return s.copy().state != 0;
}

// A failed send gives nullopt, while an empty answer stays an empty array; reload() treats the two
// differently.
std::optional<QByteArray> BackendFmPrefsEngine::getFmInfo(int32_t kind) {
    if (!backend_) return std::nullopt;
    sklink::Result r = backend_->send("get_fm_info:", {sklink::Value(kind)});
    if (!r.ok()) return std::nullopt;
    return bytes_of(r.value);
}

QByteArray BackendFmPrefsEngine::getFmSources(int32_t groups) {
    if (!backend_) return {};
    sklink::Result r = backend_->send("get_fm_sources:", {sklink::Value(groups)});
    return r.ok() ? bytes_of(r.value) : QByteArray();
}

int32_t BackendFmPrefsEngine::setFmProperty(const QString &path, const QVariant &value, bool test) {
    if (!backend_) return -1;
    return backend_->sendInt("set_fm_property:to_value:test:",
                             {sklink::Value(path.toStdString()), value_of(value),
                              sklink::Value(int32_t(test ? 1 : 0))});
}

void BackendFmPrefsEngine::setDefaultPrefs() {
    if (backend_) backend_->send("set_default_prefs:", {sklink::Value(true)});
}
