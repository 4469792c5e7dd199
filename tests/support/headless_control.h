// The connection object without an application: records every report and
// completion the engine sends (with the thread it arrived on) and answers
// alerts from a preset list. For engine tests and the headless scan tool.
#pragma once

#include "engine/foundation/membuf/membuf.h"
#include "engine/include/node_info.h"
#include "engine/include/preview_result.h"
#include "tests/support/recording_control.h"

#include <cstring>
#include <deque>
#include <functional>
#include <string>

namespace sktest {

class HeadlessControl : public RecordingControl {
  public:
    // Answers alert_title with the next preset answer (then `answer`); runs
    // on_alert first, on the thread that delivers the alert.
    int32_t alert_title(const char *title, const char *msg, const char *d, const char *a,
                        const char *o) override {
        if (on_alert) on_alert();
        int32_t got = RecordingControl::alert_title(title, msg, d, a, o);
        if (!answers.empty()) {
            got = answers.front();
            answers.pop_front();
        }
        return got;
    }

    void scan_complete(int32_t st, int64_t n) override {
        add("scan_complete:n_keys:", {}, st), n_keys = n;
    }
    void recover_complete(int32_t st, MemBuf *info) override {
        add("recover_complete:inf:", {}, st);
        last_recovered = TreeInfo{};
        if (info && info->count == 1 && info->element_size == int32_t(sizeof(TreeInfo)))
            memcpy(&last_recovered, info->data, sizeof last_recovered);
        membuf_free(info);
    }
    void node_info_complete1(MemBuf *infos, int32_t st) override {
        add("node_info_complete1:status:", {}, st);
        membuf_free(infos);
    }
    void node_select_complete(int32_t st) override { add("node_select_complete:", {}, st); }
    // texts: the count and the set.
    void search_complete(int32_t st, int64_t count, int32_t set) override {
        add("search_complete:count:set:",
            {std::to_string(count).c_str(), std::to_string(set).c_str()}, st);
    }
    void save_scan_file_complete(int32_t st) override { add("save_scan_file_complete:", {}, st); }
    void load_scans_from_file_complete(int32_t st) override {
        add("load_scans_from_file_complete:", {}, st);
    }
    void clone_complete(int32_t st) override { add("clone_complete:", {}, st); }
    // texts: the set and the report.
    void scan_op_complete0(int32_t st, int32_t set, MemBuf *msg) override {
        const std::string text = msg && msg->data ? std::string(msg->data, strnlen(msg->data, size_t(msg->count))) : "";
        add("scan_op_complete0:set:msg:", {std::to_string(set).c_str(), text.c_str()}, st);
        membuf_free(msg);
    }
    void tree_info_complete2(const TreeInfo *info, int32_t st) override {
        add("tree_info_complete2:status:", {}, st);
        if (info) last_tree_info = *info;
    }
    void format_complete(MemBuf *msg) override {
        // The answer's text (what the erase printed, or why it failed).
        const std::string text =
            msg && msg->data && msg->count > 0
                ? std::string(msg->data, strnlen(msg->data, size_t(msg->count)))
                : std::string();
        add("format_complete:", {text.c_str()}, msg ? msg->error : 0);
        membuf_free(msg);
    }
    // texts: the message, "(nil)" for none.
    void wayfold_complete(int32_t st, MemBuf *msg) override {
        const std::string text =
            msg && msg->data && msg->count > 0
                ? std::string(msg->data, strnlen(msg->data, size_t(msg->count)))
                : "";
        add("wayfold_complete:message:", {msg ? text.c_str() : nullptr}, st);
        membuf_free(msg);
    }
    void preview_recover_complete(MemBuf *r) override {
        add("preview_recover_complete:", {});
        last_preview = PreviewResult{};
        if (r && r->count == 1 && r->element_size == int32_t(sizeof(PreviewResult)))
            memcpy(&last_preview, r->data, sizeof last_preview);
        membuf_free(r);
    }
    void set_scans_readiness(MemBuf *r) override {
        add("set_scans_readiness:", {}, r ? r->count : 0);
        membuf_free(r);
    }

    // Selectors received, in order.
    std::vector<std::string> selectors() {
        std::vector<std::string> out;
        for (const RecordedCall &c : calls()) out.push_back(c.selector);
        return out;
    }
    int count_of(const std::string &selector) {
        int n = 0;
        for (const RecordedCall &c : calls()) n += c.selector == selector;
        return n;
    }

    std::deque<int32_t> answers;
    std::function<void()> on_alert;
    int64_t n_keys = 0;
    TreeInfo last_tree_info{};
    PreviewResult last_preview{};
    TreeInfo last_recovered{};
};

}  // namespace sktest
