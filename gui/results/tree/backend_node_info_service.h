// The node-info requests over the backend link: the asynchronous list and
// children commands, each answered by node_info_complete:status: to a
// receiver of its own. A command the link refuses still answers (with a
// failure), so the request queue never stalls.
#pragma once

#include "gui/results/tree/node_info_requests.h"
#include "platform/link/value.h"

#include <functional>

class Backend;

class BackendNodeInfoService : public NodeInfoService {
  public:
    // idle: the application's busy state; unset, the installed delegate's.
    explicit BackendNodeInfoService(Backend *backend, std::function<bool()> idle = {});
    bool isBackendIdle() override;
    void start_node_info_list(const QByteArray &keyrefs, Done done) override;
    void start_node_children_info(int64_t keyref, Done done) override;
    void start_node_children_page(int64_t keyref, int32_t start, int32_t count,
                                  Done done) override;

  private:
    void start(const char *selector, sklink::Args args, bool counted, Done done);
    Backend *backend_;
    std::function<bool()> idle_;
};
