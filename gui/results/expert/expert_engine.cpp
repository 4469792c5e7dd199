#include "gui/results/expert/expert_engine.h"

#include "gui/core/backend/backend.h"
#include "gui/core/backend/status_block.h"
#include "platform/link/connection.h"

#include <memory>

namespace {

ExpertEngine *g_shared = nullptr;

using sklink::Value;

QByteArray bytes_of(const sklink::Result &r) {
    if (!r.ok() || !r.value.is(Value::Type::bytes)) return {};
    const sklink::Bytes &b = r.value.as_bytes();
    return QByteArray(reinterpret_cast<const char *>(b.data()), qsizetype(b.size()));
}

bool length_allowed(int32_t length) {
    return length >= 0 && uint32_t(length) <= sklink::kDefaultMaxFrame;
}

}  // namespace

std::vector<expert::Xattr> expert_xattrs_from_value(const sklink::Value &answer) {
    std::vector<expert::Xattr> out;
    auto bytes = [](const Value &v) {
        const sklink::Bytes &d = v.as_bytes();
        return QByteArray(reinterpret_cast<const char *>(d.data()), qsizetype(d.size()));
    };
    // The backend answers name -> data; a list of {"name", "data"} reads the same.
    if (answer.is(Value::Type::dict)) {
        for (const auto &[name, data] : answer.as_dict())
            if (data.is(Value::Type::bytes))
                out.push_back({QString::fromStdString(name), bytes(data)});
    } else if (answer.is(Value::Type::array)) {
        for (const Value &e : answer.as_array()) {
            if (!e.is(Value::Type::dict)) continue;
            const sklink::Dict &d = e.as_dict();
            auto n = d.find("name"), v = d.find("data");
            if (n == d.end() || v == d.end() || !n->second.is(Value::Type::string) ||
                !v->second.is(Value::Type::bytes))
                continue;
            out.push_back({QString::fromStdString(n->second.as_string()), bytes(v->second)});
        }
    }
    return out;
}

ExpertEngine::~ExpertEngine() {
    if (g_shared == this) g_shared = nullptr;
}

ExpertEngine *ExpertEngine::shared() {
    if (g_shared) return g_shared;
    static std::unique_ptr<BackendExpertEngine> own;
    if (!Backend::backend()) return nullptr;
    if (!own) own = std::make_unique<BackendExpertEngine>();
    return own.get();
}

void ExpertEngine::setShared(ExpertEngine *engine) {
    g_shared = engine;
}

Backend *BackendExpertEngine::backend() const {
    return backend_ ? backend_ : Backend::backend();
}

bool BackendExpertEngine::busy() {
    Backend *b = backend();
    if (!b || b->pending()) return true;
    BackendStatus &s = BackendStatus::shared_status();
    // Without a readable block nothing is known of the engine thread: ask nothing.
    if (!s.update()) return true;
    return s.copy().state != 0;
}

QByteArray BackendExpertEngine::fileData(int64_t keyref, int64_t offset, int32_t length,
                                         int32_t fork) {
    Backend *b = backend();
    if (!b || !length_allowed(length)) return {};
    QByteArray d = bytes_of(b->send("file_data:offset:length:fork:",
                                    {Value(keyref), Value(offset), Value(length), Value(fork)}));
    return d.left(length);
}

QByteArray BackendExpertEngine::mediaData(int32_t mediaID, int64_t start, int32_t length) {
    Backend *b = backend();
    if (!b || !length_allowed(length)) return {};
    QByteArray d = bytes_of(
        b->send("media_data:start:length:", {Value(mediaID), Value(start), Value(length)}));
    return d.left(length);
}

std::optional<int64_t> BackendExpertEngine::forkStart(int64_t keyref, int32_t fork) {
    Backend *b = backend();
    if (!b) return std::nullopt;
    const sklink::Result r = b->send("fork_start:fork:", {Value(keyref), Value(fork)});
    if (!r.ok()) return std::nullopt;
    if (r.value.is(Value::Type::int64)) return r.value.as_i64();
    if (r.value.is(Value::Type::int32)) return r.value.as_i32();
    return std::nullopt;
}

QByteArray BackendExpertEngine::fileExtents(int64_t keyref, int32_t fork) {
    Backend *b = backend();
    return b ? bytes_of(b->send("file_extents:fork:", {Value(keyref), Value(fork)})) : QByteArray();
}

std::vector<expert::Xattr> BackendExpertEngine::extendedAttributes(int64_t keyref) {
    Backend *b = backend();
    if (!b) return {};
    const sklink::Result r = b->send("extended_attributes_for_keyref:", {Value(keyref)});
    if (!r.ok()) return {};
    return expert_xattrs_from_value(r.value);
}

QByteArray BackendExpertEngine::compressedInfo(int64_t keyref) {
    Backend *b = backend();
    return b ? bytes_of(b->send("compressed_info_for_keyref:", {Value(keyref)})) : QByteArray();
}

QByteArray BackendExpertEngine::nodeInfo(int64_t keyref) {
    Backend *b = backend();
    return b ? bytes_of(b->send("node_info_with_keyref:", {Value(keyref)})) : QByteArray();
}

QByteArray BackendExpertEngine::mediaInfo(int32_t mediaID) {
    Backend *b = backend();
    return b ? bytes_of(b->send("get_media_info:", {Value(mediaID)})) : QByteArray();
}

std::optional<QByteArray> BackendExpertEngine::ablInfo(int64_t keyref) {
    Backend *b = backend();
    if (!b) return std::nullopt;
    const sklink::Result r = b->send("abl_info:", {Value(keyref)});
    if (!r.ok() || !r.value.is(Value::Type::bytes)) return std::nullopt;
    return bytes_of(r);
}

int32_t BackendExpertEngine::currentAblSet(int64_t keyref) {
    Backend *b = backend();
    return b ? b->sendInt("current_abl_set:", {Value(keyref)}) : -1;
}

void BackendExpertEngine::setAblSet(int32_t set, int64_t keyref) {
    if (Backend *b = backend()) b->send("set_abl_set:keyref:", {Value(set), Value(keyref)});
}

void BackendExpertEngine::setAblBlockSize(int32_t set, int32_t blockSize, int64_t keyref) {
    if (Backend *b = backend())
        b->send("set_abl:block_size:keyref:", {Value(set), Value(blockSize), Value(keyref)});
}

void BackendExpertEngine::setAblOffset(int32_t set, int64_t offset, int64_t keyref) {
    if (Backend *b = backend())
        b->send("set_abl:offset:keyref:", {Value(set), Value(offset), Value(keyref)});
}
