#include "platform/link/qt/qt_link.h"

#include <QMetaObject>
#include <QSocketNotifier>
#include <QTimer>

namespace sklink {

QtLink::QtLink(std::shared_ptr<Server> server, QObject *parent) : QObject(parent), server_(std::move(server)) {
    if (!server_ || !server_->is_open()) return;
    listener_ = new QSocketNotifier(server_->fd(), QSocketNotifier::Read, this);
    std::weak_ptr<Server> weak = server_;
    connect(listener_, &QSocketNotifier::activated, this, [weak] {
        if (auto s = weak.lock()) s->accept_pending();
    });
    server_->set_loop_hooks({
        [this](const std::shared_ptr<Connection> &c) { watch(c); },
        [this] {
            listener_->setEnabled(false);
            listener_->deleteLater();
            listener_ = nullptr;
        },
        [this] {
            if (listener_) listener_->setEnabled(false);
        },
    });
    // Overdue hellos and peers that stopped reading are dropped, and a pause
    // in accepting ends, on this beat.
    auto *beat = new QTimer(this);
    beat->setInterval(100);
    connect(beat, &QTimer::timeout, this, [weak, this] {
        auto s = weak.lock();
        if (!s) return;
        s->check_deadlines();
        if (listener_ && !listener_->isEnabled() && !s->accept_paused()) listener_->setEnabled(true);
    });
    beat->start();
    for (const auto &c : server_->connections()) watch(c);
}

QtLink::QtLink(std::shared_ptr<Connection> connection, QObject *parent) : QObject(parent) {
    if (connection && connection->is_open()) watch(connection);
}

QtLink::~QtLink() {
    if (server_) server_->set_loop_hooks({});
    for (auto &[raw, w] : watched_) w.connection->set_loop_hooks({});
}

void QtLink::watch(const std::shared_ptr<Connection> &c) {
    if (!c->is_open() || watched_.count(c.get())) return;
    auto *n = new QSocketNotifier(c->fd(), QSocketNotifier::Read, this);
    auto *w = new QSocketNotifier(c->fd(), QSocketNotifier::Write, this);
    w->setEnabled(c->wants_write());
    std::weak_ptr<Connection> weak = c;
    auto pump = [weak, n] {
        auto conn = weak.lock();
        if (!conn) return;
        conn->pump();
        // While its output backs up, the peer's calls stay unread.
        if (conn->is_open()) n->setEnabled(conn->wants_read());
    };
    connect(n, &QSocketNotifier::activated, this, pump);
    connect(w, &QSocketNotifier::activated, this, pump);
    Connection *raw = c.get();
    c->set_loop_hooks({
        [this, pump] { QMetaObject::invokeMethod(this, pump, Qt::QueuedConnection); },
        [this, raw] { unwatch(raw); },
        [w](bool on) { w->setEnabled(on); },
    });
    watched_.emplace(raw, Watch{c, n, w});
    // Frames may have come with the hello or the reply that ended a call.
    if (c->has_buffered_frames()) QMetaObject::invokeMethod(this, pump, Qt::QueuedConnection);
}

void QtLink::unwatch(Connection *c) {
    auto it = watched_.find(c);
    if (it == watched_.end()) return;
    // The connection is closing from inside this notifier's own signal, maybe:
    // stop it now, delete it later.
    it->second.notifier->setEnabled(false);
    it->second.notifier->deleteLater();
    it->second.writer->setEnabled(false);
    it->second.writer->deleteLater();
    watched_.erase(it);
}

}  // namespace sklink
