// What the scan-engine panel asks of SKBackend, and the shared Backend's
// answers. Every call waits for its answer on the calling (main) thread.
#pragma once

#include <QByteArray>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

class Backend;

class FmPrefsEngine {
  public:
    virtual ~FmPrefsEngine() = default;
    // The status block's state is not 0.
    virtual bool busy() = 0;
    // The registry reply (empty while the engine is busy); none without an answer.
    virtual std::optional<QByteArray> getFmInfo(int32_t kind) = 0;
    // SrcComm records of the groups.
    virtual QByteArray getFmSources(int32_t groups) = 0;
    // value null: remove the node's own setting. Below 0 refused, else the
    // number of other modules switched off (with test: would be).
    virtual int32_t setFmProperty(const QString &path, const QVariant &value, bool test) = 0;
    virtual void setDefaultPrefs() = 0;
};

class BackendFmPrefsEngine : public FmPrefsEngine {
  public:
    explicit BackendFmPrefsEngine(Backend *backend) : backend_(backend) {}
    bool busy() override;
    std::optional<QByteArray> getFmInfo(int32_t kind) override;
    QByteArray getFmSources(int32_t groups) override;
    int32_t setFmProperty(const QString &path, const QVariant &value, bool test) override;
    void setDefaultPrefs() override;

  private:
    Backend *backend_;
};
