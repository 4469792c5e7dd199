/*
 * Serialises node-info requests: each public call appends to one queue, and send_next starts the
 * front request only when none is outstanding. The completion wrapper frees the slot, passes the
 * answer on and starts the next.
 */
#include "gui/results/tree/node_info_requests.h"

#include <memory>

NodeInfoService::~NodeInfoService() = default;

void NodeInfoRequests::node_info_list(QByteArray keyrefs, Done done) {
    queue_.push_back({Kind::list, 0, 0, 0, std::move(keyrefs), std::move(done)});
    send_next();
}

void NodeInfoRequests::node_children_info(int64_t keyref, Done done) {
    queue_.push_back({Kind::children, keyref, 0, 0, {}, std::move(done)});
    send_next();
}

void NodeInfoRequests::node_children_page(int64_t keyref, int32_t start, int32_t count,
                                          Done done) {
    queue_.push_back({Kind::page, keyref, start, count, {}, std::move(done)});
    send_next();
}

void NodeInfoRequests::send_next() {
    // Called after every append and every answer, so finding nothing to do is normal.
    if (outstanding_ || queue_.empty()) return;
    Request r = std::move(queue_.front());
    queue_.pop_front();
    outstanding_ = true;
    // A service may answer before its start returns; the answer then still
    // runs after the flag is set, and the next request goes out after it.
    auto done = std::make_shared<Done>(std::move(r.done));
    std::weak_ptr<int> alive = alive_;
    Done finish = [this, done, alive](const QByteArray &data, int32_t status) {
        // Checked before any member is touched, as the queue object may have been destroyed while
        // the service was working.
        if (alive.expired()) return;
        // Cleared before the callback, so a request made inside it can go out at once.
        outstanding_ = false;
        if (*done) (*done)(data, status);
        send_next();
    };
    switch (r.kind) {
        case Kind::children:
            service_->start_node_children_info(r.keyref, std::move(finish));
            break;
        case Kind::page:
            service_->start_node_children_page(r.keyref, r.start, r.count, std::move(finish));
            break;
        case Kind::list:
            service_->start_node_info_list(r.keyrefs, std::move(finish));
            break;
    }
}
