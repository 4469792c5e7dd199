/*
 * Carries range records between the panel and the backend as raw bytes, turning an absent proxy
 * into an empty array on reading and -1 on writing.
 */
#include "gui/drives/sources/media_params_link.h"

#include "gui/core/backend/backend.h"

MediaParamsLink::~MediaParamsLink() = default;

Backend *BackendMediaParamsLink::proxy() const {
    return backend_ ? backend_ : Backend::backend();
}

QByteArray BackendMediaParamsLink::getMediaParams(int32_t mediaID) {
    Backend *b = proxy();
    if (!b) return {};
    const sklink::Result r = b->send("get_media_params:", {sklink::Value(mediaID)});
    if (!r.ok()) return {};
    const sklink::Bytes &bytes = r.value.as_bytes();
    // Copies the bytes, since they belong to r, which ends with this function.
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size()));
}

int32_t BackendMediaParamsLink::setMediaParams(const QByteArray &record) {
    Backend *b = proxy();
    if (!b) return -1;
    const auto *p = reinterpret_cast<const uint8_t *>(record.constData());
    return b->sendInt("set_media_params:",
                      {sklink::Value(sklink::bytes_from(p, size_t(record.size())))});
}
