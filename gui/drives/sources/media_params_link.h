// What the scan range panel asks of the backend: a medium's range record
// (get_media_params:) and a new one (set_media_params:, 0 when taken). The
// default one goes through the shared Backend proxy.
#pragma once

#include <QByteArray>

#include <cstdint>

class Backend;

class MediaParamsLink {
  public:
    virtual ~MediaParamsLink();
    // The answer's bytes; empty when the call failed.
    virtual QByteArray getMediaParams(int32_t mediaID) = 0;
    // The backend's code; -1 when the call failed.
    virtual int32_t setMediaParams(const QByteArray &record) = 0;
};

// Over one Backend proxy, or the shared one when none is given.
class BackendMediaParamsLink : public MediaParamsLink {
  public:
    explicit BackendMediaParamsLink(Backend *backend = nullptr) : backend_(backend) {}
    QByteArray getMediaParams(int32_t mediaID) override;
    int32_t setMediaParams(const QByteArray &record) override;

  private:
    Backend *proxy() const;
    Backend *backend_;
};
