// Records and a scripted node-info service for the results tests: requests
// are held until the test answers them, or served from a small catalog.
#pragma once

#include "engine/include/node_info.h"
#include "gui/results/tree/node_info_requests.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace sktest {

inline NodeInfo record(int64_t keyref, int64_t parent, const std::string &name, uint32_t flags = 0,
                       int32_t n_children = 0) {
    NodeInfo ni{};
    ni.keyref = keyref;
    ni.parent_keyref = parent;
    ni.flags = flags;
    ni.n_children = n_children;
    memcpy(ni.name, name.data(), std::min(name.size(), sizeof ni.name));
    return ni;
}

inline QByteArray bytes(const std::vector<NodeInfo> &records) {
    return QByteArray(reinterpret_cast<const char *>(records.data()),
                      qsizetype(records.size() * sizeof(NodeInfo)));
}

inline std::vector<int64_t> keyrefs_of(const QByteArray &data) {
    std::vector<int64_t> out(size_t(data.size()) / 8);
    memcpy(out.data(), data.constData(), out.size() * 8);
    return out;
}

// Runs the event loop until done() holds or ms pass.
template <class F>
bool serve_until(F done, int ms = 2000) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

inline void serve_for(int ms) {
    serve_until([] { return false; }, ms);
}

class FakeNodeInfoService : public NodeInfoService {
  public:
    struct Request {
        bool children;
        int64_t keyref;
        std::vector<int64_t> keyrefs;
        Done done;
        bool page = false;
        int32_t start = 0, count = 0;
    };
    bool idle = true;
    std::deque<Request> pending;
    int sent = 0;
    std::vector<Request> log;  // every request as sent (done left empty)
    // The catalog served by answer_from_catalog.
    std::map<int64_t, std::vector<NodeInfo>> children;
    std::map<int64_t, NodeInfo> records;

    bool isBackendIdle() override { return idle; }
    void start_node_info_list(const QByteArray &keyrefs, Done done) override {
        add({false, 0, keyrefs_of(keyrefs), std::move(done)});
    }
    void start_node_children_info(int64_t keyref, Done done) override {
        add({true, keyref, {}, std::move(done)});
    }
    void start_node_children_page(int64_t keyref, int32_t start, int32_t count,
                                  Done done) override {
        add({true, keyref, {}, std::move(done), true, start, count});
    }
    // A page's status is the folder's total: its data comes with any
    // status >= 0.
    void answer(const QByteArray &data, int32_t status = 0) {
        Request r = std::move(pending.front());
        pending.pop_front();
        const bool with_data = r.page ? status >= 0 : status == 0;
        r.done(with_data ? data : QByteArray(), status);
    }
    // Answers the oldest request from the catalog: children, or one record
    // per keyref (zero-filled for an unknown one, as the backend does).
    void answer_from_catalog() {
        const Request &r = pending.front();
        if (r.children) {
            auto it = children.find(r.keyref);
            if (it == children.end()) return answer({}, -1);
            if (!r.page) return answer(bytes(it->second));
            const std::vector<NodeInfo> &all = it->second;
            const int32_t total = int32_t(all.size());
            if (r.count < 1 || r.count > 2000 || r.start < 0) return answer({}, -15);
            std::vector<NodeInfo> slice;
            for (int32_t i = r.start; i < total && i < r.start + r.count; i++)
                slice.push_back(all[size_t(i)]);
            return answer(bytes(slice), total);
        }
        std::vector<NodeInfo> out;
        for (int64_t k : r.keyrefs) {
            auto it = records.find(k);
            out.push_back(it == records.end() ? NodeInfo{} : it->second);
        }
        answer(bytes(out));
    }
    void answer_all_from_catalog() {
        while (!pending.empty()) answer_from_catalog();
    }

  private:
    void add(Request r) {
        sent++;
        log.push_back({r.children, r.keyref, r.keyrefs, {}, r.page, r.start, r.count});
        pending.push_back(std::move(r));
    }
};

}  // namespace sktest
