// The node-info requests of the results browser. The application delegate
// carries one node-info request at a time with one completion target, so
// the refresher and the children loader share this queue: each request is
// sent when the one before it has answered and gets its own completion.
#pragma once

#include <QByteArray>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>

// What the queue needs of the application delegate. Both starts answer
// later, on the main thread, through done: the data when status is 0.
class NodeInfoService {
  public:
    using Done = std::function<void(const QByteArray &data, int32_t status)>;
    virtual ~NodeInfoService();
    virtual bool isBackendIdle() = 0;
    // keyrefs: little-endian int64 values; one 384-byte record each answers.
    virtual void start_node_info_list(const QByteArray &keyrefs, Done done) = 0;
    virtual void start_node_children_info(int64_t keyref, Done done) = 0;
    // Up to count of the folder's children from index start; status is the
    // folder's total child count (the data comes with any status >= 0) or
    // the failure.
    virtual void start_node_children_page(int64_t keyref, int32_t start, int32_t count,
                                          Done done) = 0;
};

class NodeInfoRequests {
  public:
    using Done = NodeInfoService::Done;
    explicit NodeInfoRequests(NodeInfoService *service) : service_(service) {}
    NodeInfoService *service() const { return service_; }
    bool busy() const { return outstanding_; }
    bool isBackendIdle() const { return !outstanding_ && service_->isBackendIdle(); }
    void node_info_list(QByteArray keyrefs, Done done);
    void node_children_info(int64_t keyref, Done done);
    void node_children_page(int64_t keyref, int32_t start, int32_t count, Done done);

  private:
    enum class Kind : uint8_t { list, children, page };
    struct Request {
        Kind kind;
        int64_t keyref;
        int32_t start, count;
        QByteArray keyrefs;
        Done done;
    };
    void send_next();

    NodeInfoService *service_;
    std::deque<Request> queue_;
    bool outstanding_ = false;
    // A late answer after the queue is gone finds this expired.
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};
