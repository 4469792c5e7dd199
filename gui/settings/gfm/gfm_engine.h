// What the definition-file sources, the conflicts list and the Typelore
// window ask of SKBackend, and the shared Backend's answers. Every call
// waits for its answer on the calling (main) thread.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

class Backend;

class GfmEngine {
  public:
    virtual ~GfmEngine() = default;
    // The status block's state is not 0.
    virtual bool busy() = 0;
    // SrcComm records of the groups (1 built-in, 2 definitions, 4 learned).
    virtual QByteArray getFmSources(int32_t groups) = 0;
    // -1 refused.
    virtual int32_t setFmSource(int32_t index, bool enabled) = 0;
    virtual int32_t deleteSourcesByIndex(const QList<int32_t> &indexes) = 0;
    // 0 loaded, -13 the user kept the loaded file, -14 "Choose again".
    virtual int32_t loadGfmFile(const QString &path, int32_t overwrite) = 0;
    // None without an answer.
    virtual std::optional<QByteArray> getFmConflicts() = 0;
    virtual int32_t enableFm(const QString &fmPath, bool enable) = 0;
};

class BackendGfmEngine : public GfmEngine {
  public:
    explicit BackendGfmEngine(Backend *backend) : backend_(backend) {}
    bool busy() override;
    QByteArray getFmSources(int32_t groups) override;
    int32_t setFmSource(int32_t index, bool enabled) override;
    int32_t deleteSourcesByIndex(const QList<int32_t> &indexes) override;
    int32_t loadGfmFile(const QString &path, int32_t overwrite) override;
    std::optional<QByteArray> getFmConflicts() override;
    int32_t enableFm(const QString &fmPath, bool enable) override;

  protected:
    Backend *backend() const { return backend_; }

  private:
    Backend *backend_;
};

// The shared Backend's engine (made on first use).
GfmEngine *gfm_shared_engine();
