// What the expert windows ask of the backend. Every call here is a
// synchronous command that waits for the backend's engine thread, so a
// caller asks busy() first and sends nothing while it answers true: the GUI
// thread then never waits behind a running scan.
#pragma once

#include "gui/results/expert/expert_records.h"

#include <QByteArray>

#include <cstdint>
#include <optional>
#include <vector>

class Backend;
namespace sklink {
class Value;
}

// The extended attributes of an extended_attributes_for_keyref: answer: a
// dictionary name -> data, or a list of {"name", "data"}; entries of any
// other shape are left out.
std::vector<expert::Xattr> expert_xattrs_from_value(const sklink::Value &answer);

class ExpertEngine {
  public:
    virtual ~ExpertEngine();

    // A command runs (status block state not 0, a queued command is
    // outstanding, or the block cannot be read).
    virtual bool busy() = 0;
    // Bytes, empty when unreadable. A length below 0 or above the link's
    // frame cap is refused here, before the backend is asked.
    virtual QByteArray fileData(int64_t keyref, int64_t offset, int32_t length, int32_t fork) = 0;
    virtual QByteArray mediaData(int32_t mediaID, int64_t start, int32_t length) = 0;
    virtual std::optional<int64_t> forkStart(int64_t keyref, int32_t fork) = 0;
    virtual QByteArray fileExtents(int64_t keyref, int32_t fork) = 0;
    virtual std::vector<expert::Xattr> extendedAttributes(int64_t keyref) = 0;
    virtual QByteArray compressedInfo(int64_t keyref) = 0;
    virtual QByteArray nodeInfo(int64_t keyref) = 0;
    virtual QByteArray mediaInfo(int32_t mediaID) = 0;
    // Nothing when the backend answered no object at all.
    virtual std::optional<QByteArray> ablInfo(int64_t keyref) = 0;
    virtual int32_t currentAblSet(int64_t keyref) = 0;
    // Ignored by a busy backend, without an answer.
    virtual void setAblSet(int32_t set, int64_t keyref) = 0;
    virtual void setAblBlockSize(int32_t set, int32_t blockSize, int64_t keyref) = 0;
    virtual void setAblOffset(int32_t set, int64_t offset, int64_t keyref) = 0;

    // The engine the windows use; null: the shared Backend's (made on first
    // use), or none without a shared Backend.
    static ExpertEngine *shared();
    static void setShared(ExpertEngine *engine);  // not owned
};

class BackendExpertEngine : public ExpertEngine {
  public:
    // backend: not owned; null: Backend::backend() at each call.
    explicit BackendExpertEngine(Backend *backend = nullptr) : backend_(backend) {}

    bool busy() override;
    QByteArray fileData(int64_t keyref, int64_t offset, int32_t length, int32_t fork) override;
    QByteArray mediaData(int32_t mediaID, int64_t start, int32_t length) override;
    std::optional<int64_t> forkStart(int64_t keyref, int32_t fork) override;
    QByteArray fileExtents(int64_t keyref, int32_t fork) override;
    std::vector<expert::Xattr> extendedAttributes(int64_t keyref) override;
    QByteArray compressedInfo(int64_t keyref) override;
    QByteArray nodeInfo(int64_t keyref) override;
    QByteArray mediaInfo(int32_t mediaID) override;
    std::optional<QByteArray> ablInfo(int64_t keyref) override;
    int32_t currentAblSet(int64_t keyref) override;
    void setAblSet(int32_t set, int64_t keyref) override;
    void setAblBlockSize(int32_t set, int32_t blockSize, int64_t keyref) override;
    void setAblOffset(int32_t set, int64_t offset, int64_t keyref) override;

  private:
    Backend *backend() const;
    Backend *backend_;
};
