// Node information and learned-type requests that other objects make
// through the main window: each request is queued with a receiver of its
// own that holds its delegate, so an answer always reaches the object that
// asked, however many requests are under way. An answer is copied once and
// handed on; nothing is kept.
#pragma once

#include <QByteArray>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>

class Backend;
namespace sklink {
class Receiver;
class Servant;
}

class SKNodeInfoRelay {
  public:
    // The records (null when the status is not 0) and the status.
    using NodeInfoHandler = std::function<void(const QByteArray &records, int32_t status)>;
    using AgfmHandler = std::function<void(const QByteArray &answer)>;
    struct Host {
        std::function<Backend *()> backend;
        std::function<void(int)> setProcessingState;
        // Answers what a request's receiver does not handle itself.
        std::function<std::shared_ptr<sklink::Receiver>()> reports;
    };
    explicit SKNodeInfoRelay(Host host) : h_(std::move(host)) {}

    // delegate: the answer is dropped once it has gone. False when the
    // command could not be queued.
    bool start_node_info_list(const QByteArray &keyrefs, QObject *delegate, NodeInfoHandler handler);
    bool start_node_children_info(int64_t keyref, QObject *delegate, NodeInfoHandler handler);
    bool start_add_agfm_files(int32_t number, const QByteArray &list, QObject *delegate,
                              AgfmHandler handler);

    // The receiver a node request is queued with: it holds the delegate.
    std::shared_ptr<sklink::Servant> nodeInfoReceiver(QObject *delegate, NodeInfoHandler handler);

  private:
    Host h_;
};
