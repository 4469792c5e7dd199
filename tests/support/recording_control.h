// A stand-in for the connection object: records every report the engine
// sends, with the thread it arrived on, and answers alerts with a set value.
#pragma once

#include "engine/control/bridge/sc_protocol.h"

#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace sktest {

struct RecordedCall {
    std::string selector;
    std::vector<std::string> texts;  // "(nil)" for a null text
    int64_t number = 0;
    std::thread::id thread;
};

class RecordingControl : public ScProtocolForEngine {
  public:
    explicit RecordingControl(std::string label = "") : label_(std::move(label)) {}

    void status(const char *t) override { add("status:", {t}); }
    void creport(const char *t, int32_t level) override { add("creport:level:", {t}, level); }
    void error(const char *t) override { add("error:", {t}); }
    void anomalous_conditions(const char *t) override { add("anomalous_conditions:", {t}); }
    void notify_control(const char *n) override { add("notify_control:", {n}); }
    void alert(const char *t) override { add("alert:", {t}); }
    void recovered_file(int64_t keyref, const char *path) override {
        add("recovered_file:", {path}, keyref);
    }
    int32_t alert_title(const char *title, const char *msg, const char *d, const char *a,
                        const char *o) override {
        add("alert_title:msg:defbutn:altbutn:otherbutn:", {title, msg, d, a, o});
        return answer;
    }
    void slow_media_read_detected(const char *dev, int64_t offset, uint32_t ms) override {
        add("slow_media_read_detected:offset:duration:", {dev, std::to_string(ms).c_str()}, offset);
        if (throw_on_slow_read) throw std::runtime_error("receiver gone");
    }

    std::vector<RecordedCall> calls() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    // The calls from index from on: a copy of those alone.
    std::vector<RecordedCall> calls_from(size_t from) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (from >= calls_.size()) return {};
        return std::vector<RecordedCall>(calls_.begin() + std::ptrdiff_t(from), calls_.end());
    }
    RecordedCall last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.empty() ? RecordedCall{} : calls_.back();
    }
    size_t count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_.size();
    }
    void clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.clear();
    }

    int32_t answer = 0;
    bool throw_on_slow_read = false;

  protected:
    void add(const char *sel, std::initializer_list<const char *> texts, int64_t number = 0) {
        RecordedCall c;
        c.selector = sel;
        for (const char *t : texts) c.texts.push_back(t ? t : "(nil)");
        c.number = number;
        c.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> lock(mutex_);
        calls_.push_back(std::move(c));
    }

  private:
    std::string label_;
    std::mutex mutex_;
    std::vector<RecordedCall> calls_;
};

}  // namespace sktest
