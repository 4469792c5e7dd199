// The synchronous node commands, for explicit actions only (a path outline,
// the previewer): each waits for the backend's engine thread, which a
// running scan holds, so no view, paint or row count ever reaches them.
#pragma once

#include <QByteArray>

#include <cstdint>

class Backend;

class NodeInfoSync {
  public:
    virtual ~NodeInfoSync();
    // Whole 384-byte records; empty on a failure.
    virtual QByteArray node_children_info(int64_t keyref) = 0;
    // One record, or empty on a failure.
    virtual QByteArray node_info_with_keyref(int64_t keyref) = 0;

    // The source the catalog items use; null: none (nothing is fetched).
    static NodeInfoSync *shared();
    static void setShared(NodeInfoSync *sync);
};

class BackendNodeInfoSync : public NodeInfoSync {
  public:
    explicit BackendNodeInfoSync(Backend *backend) : backend_(backend) {}
    QByteArray node_children_info(int64_t keyref) override;
    QByteArray node_info_with_keyref(int64_t keyref) override;

  private:
    QByteArray bytes(const char *selector, int64_t keyref);
    Backend *backend_;
};
