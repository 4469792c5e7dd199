// Serves links from the Qt event loop of the thread that creates the QtLink:
// a socket notifier per connection (and one for a server's name) calls
// pump() when frames arrive, so callbacks, replies to nobody and the death of
// the peer are handled as events, at once.
#pragma once

#include "platform/link/connection.h"
#include "platform/link/server.h"

#include <QObject>

#include <memory>
#include <unordered_map>

class QSocketNotifier;

namespace sklink {

class QtLink : public QObject {
public:
    // Serves the server's name and every connection it accepts.
    explicit QtLink(std::shared_ptr<Server> server, QObject *parent = nullptr);
    // Serves one connection (a client's) until it ends.
    explicit QtLink(std::shared_ptr<Connection> connection, QObject *parent = nullptr);
    // Stops serving; the server and connections stay as they are.
    ~QtLink() override;

    size_t watched() const { return watched_.size(); }

private:
    void watch(const std::shared_ptr<Connection> &c);
    void unwatch(Connection *c);

    struct Watch {
        std::shared_ptr<Connection> connection;
        QSocketNotifier *notifier;
        QSocketNotifier *writer;  // enabled while output waits
    };
    std::shared_ptr<Server> server_;
    QSocketNotifier *listener_ = nullptr;
    std::unordered_map<Connection *, Watch> watched_;
};

}  // namespace sklink
