/*
 * Turns each request of the interface into a named message to the backend and its reply into plain
 * Qt values. Without a backend nothing is sent, and the caller gets -1, an empty array or no
 * value, depending on the return type. One engine for the shared Backend is kept here and rebuilt
 * when that Backend changes.
 */
#include "gui/settings/gfm/gfm_engine.h"

#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"

#include <QFile>

#include <cstring>
#include <memory>

namespace {

// Makes a deep copy, so the returned array outlives the reply it was read from.
QByteArray bytes_of(const sklink::Value &v) {
    const sklink::Bytes &b = v.as_bytes();
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

}  // namespace

bool BackendGfmEngine::busy() {
    BackendStatus &s = BackendStatus::shared_status();
    // Without a readable block, assume the worst.
    if (!s.update()) return true;
    return s.copy().state != 0;
}

QByteArray BackendGfmEngine::getFmSources(int32_t groups) {
    if (!backend_) return {};
    sklink::Result r = backend_->send("get_fm_sources:", {sklink::Value(groups)});
    // A failed request and an empty list of sources both come back as an empty array;
    // getFmConflicts() keeps the two apart.
    return r.ok() ? bytes_of(r.value) : QByteArray();
}

int32_t BackendGfmEngine::setFmSource(int32_t index, bool enabled) {
    if (!backend_) return -1;
    return backend_->sendInt("set_fm_source:enabled:",
                             {sklink::Value(index), sklink::Value(int32_t(enabled ? 1 : 0))});
}

int32_t BackendGfmEngine::deleteSourcesByIndex(const QList<int32_t> &indexes) {
    if (!backend_) return -1;
    sklink::Bytes b(size_t(indexes.size()) * 4);
    // Packs the indexes as consecutive 4-byte integers in host byte order: for {2, 5} the block is
    // 8 bytes long and 5 starts at offset 4.
    for (qsizetype i = 0; i < indexes.size(); ++i) std::memcpy(&b[size_t(i) * 4], &indexes[i], 4);
    return backend_->sendInt("delete_sources_by_index:", {sklink::Value(std::move(b))});
}

int32_t BackendGfmEngine::loadGfmFile(const QString &path, int32_t overwrite) {
    if (!backend_) return -1;
    // The engine asks the user itself when a file of that name is loaded;
    // the answer waits for that.
    return backend_->sendInt("load_gfm_file:overwrite:",
                             {sklink::Value(QFile::encodeName(path).toStdString()),
                              sklink::Value(overwrite)});
}

std::optional<QByteArray> BackendGfmEngine::getFmConflicts() {
    if (!backend_) return std::nullopt;
    sklink::Result r = backend_->send("get_fm_conflicts");
    // The type is tested too, so a reply of another kind counts as no answer and bytes_of() only
    // sees bytes.
    if (!r.ok() || !r.value.is(sklink::Value::Type::bytes)) return std::nullopt;
    return bytes_of(r.value);
}

int32_t BackendGfmEngine::enableFm(const QString &fmPath, bool enable) {
    if (!backend_) return -1;
    return backend_->sendInt("enable_fm:enable:", {sklink::Value(fmPath.toStdString()),
                                                   sklink::Value(int32_t(enable ? 1 : 0))});
}

GfmEngine *gfm_shared_engine() {
    // The shared Backend can be replaced (a relaunch makes a new one).
    static std::unique_ptr<BackendGfmEngine> shared;
    static Backend *of = nullptr;
    // An engine keeps the Backend pointer it was built with, so a different Backend needs a new
    // engine. The test of shared covers a first call made while there is no Backend, when both
    // pointers are null. The engine stays owned here, and a rebuild destroys the one it replaces.
    if (!shared || of != Backend::backend()) {
        of = Backend::backend();
        shared = std::make_unique<BackendGfmEngine>(of);
    }
    return shared.get();
}
