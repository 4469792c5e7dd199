// What the Typelore window asks of SKBackend while it learns a file type,
// and the shared Backend's answers. The sample request is queued and
// answered through its completion; every other call waits for its answer.
// Answers of the learning commands are returned as they came: the caller
// checks their length.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class Backend;
namespace sklink {
class Servant;
}

class AgfmEngine {
  public:
    virtual ~AgfmEngine() = default;
    // The serial of a new learned type (0 or below: none).
    virtual int32_t newAgfm() = 0;
    // list: 1,028-byte sample records. done gets the answer (empty when the
    // engine was busy or the link failed).
    virtual void startAddAgfmFiles(int32_t serial, const QByteArray &list,
                                   std::function<void(const QByteArray &)> done) = 0;
    // list: int32 serials.
    virtual QByteArray removeAgfmFiles(int32_t serial, const QByteArray &list) = 0;
    virtual QByteArray setAgfmMatching(int32_t serial, int32_t level) = 0;
    virtual QByteArray enableAgfm(int32_t serial, const QStringList &fmPaths) = 0;
    // info: the 472-byte AutoGfmInfo. 0 accepted.
    virtual int32_t setAgfmInfo(int32_t serial, const QByteArray &info) = 0;
    virtual int32_t saveAgfm(int32_t serial) = 0;
    virtual int32_t deleteAgfm(int32_t serial) = 0;
    virtual QString lastAgfmError(int32_t serial) = 0;
    // Raises the status block's abort flag.
    virtual void requestAbort() = 0;
};

class BackendAgfmEngine : public AgfmEngine {
  public:
    // backend: none for the shared one at each call.
    explicit BackendAgfmEngine(Backend *backend = nullptr);
    ~BackendAgfmEngine() override;
    int32_t newAgfm() override;
    void startAddAgfmFiles(int32_t serial, const QByteArray &list,
                           std::function<void(const QByteArray &)> done) override;
    QByteArray removeAgfmFiles(int32_t serial, const QByteArray &list) override;
    QByteArray setAgfmMatching(int32_t serial, int32_t level) override;
    QByteArray enableAgfm(int32_t serial, const QStringList &fmPaths) override;
    int32_t setAgfmInfo(int32_t serial, const QByteArray &info) override;
    int32_t saveAgfm(int32_t serial) override;
    int32_t deleteAgfm(int32_t serial) override;
    QString lastAgfmError(int32_t serial) override;
    void requestAbort() override;

  private:
    Backend *backend() const;
    Backend *backend_;
    std::vector<std::shared_ptr<sklink::Servant>> receivers_;
};
