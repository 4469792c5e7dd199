#include "gui/results/node_info_requests.h"

#include <memory>

NodeInfoService::~NodeInfoService() = default;

void NodeInfoRequests::node_info_list(QByteArray keyrefs, Done done) {
    queue_.push_back({false, 0, std::move(keyrefs), std::move(done)});
    send_next();
}

void NodeInfoRequests::node_children_info(int64_t keyref, Done done) {
    queue_.push_back({true, keyref, {}, std::move(done)});
    send_next();
}

void NodeInfoRequests::send_next() {
    if (outstanding_ || queue_.empty()) return;
    Request r = std::move(queue_.front());
    queue_.pop_front();
    outstanding_ = true;
    // A service may answer before its start returns; the answer then still
    // runs after the flag is set, and the next request goes out after it.
    auto done = std::make_shared<Done>(std::move(r.done));
    std::weak_ptr<int> alive = alive_;
    Done finish = [this, done, alive](const QByteArray &data, int32_t status) {
        if (alive.expired()) return;
        outstanding_ = false;
        if (*done) (*done)(data, status);
        send_next();
    };
    if (r.children)
        service_->start_node_children_info(r.keyref, std::move(finish));
    else
        service_->start_node_info_list(r.keyrefs, std::move(finish));
}
