/*
 * Turns calls made off the main thread into closures on inbox_, each calling the same method of
 * direct_ when the inbox is drained. Texts are copied through Text and the tree record by value,
 * while a MemBuf crosses as a bare pointer. Two methods differ: alert_title blocks until it has an
 * answer, and slow_media_read_detected calls direct_ on the caller's own thread.
 */
#include "engine/control/engine/queued_control.h"

#include "engine/control/engine/cmd_queue.h"
#include "engine/include/node_info.h"

#include <future>
#include <optional>
#include <string>

namespace {

// A text that may be null, kept until the call runs on the main thread.
struct Text {
    // Null and empty stay distinct: a null leaves value unset and get() gives null back, while ""
    // comes back as a pointer to an empty string.
    explicit Text(const char *t) {
        if (t) value = t;
    }
    // The pointer is good only as long as this Text, which in the closures below means for the
    // duration of the call to direct_.
    const char *get() const { return value ? value->c_str() : nullptr; }
    std::optional<std::string> value;
};

}  // namespace

void QueuedControl::status(const char *text) {
    // The text is copied while the closure is built, so the caller may reuse its buffer on return.
    // direct_ is captured by value, so the closure does not need this object when it runs.
    inbox_->post([d = direct_, t = Text(text)] { d->status(t.get()); });
}
void QueuedControl::recovered_file(int64_t keyref, const char *path) {
    inbox_->post([d = direct_, keyref, t = Text(path)] { d->recovered_file(keyref, t.get()); });
}
void QueuedControl::creport(const char *text, int32_t level) {
    inbox_->post([d = direct_, t = Text(text), level] { d->creport(t.get(), level); });
}
void QueuedControl::error(const char *text) {
    inbox_->post([d = direct_, t = Text(text)] { d->error(t.get()); });
}
void QueuedControl::anomalous_conditions(const char *text) {
    inbox_->post([d = direct_, t = Text(text)] { d->anomalous_conditions(t.get()); });
}
void QueuedControl::notify_control(const char *name) {
    inbox_->post([d = direct_, t = Text(name)] { d->notify_control(t.get()); });
}
void QueuedControl::alert(const char *text) {
    inbox_->post([d = direct_, t = Text(text)] { d->alert(t.get()); });
}

// Blocks the calling thread until the inbox is drained and direct_ has answered. It must not be
// called on the main thread, which would then wait for a closure that only it can run.
int32_t QueuedControl::alert_title(const char *title, const char *msg, const char *defbutn,
                                   const char *altbutn, const char *otherbutn) {
    // Shared because a std::promise can't be copied and would make the closure move-only. The
    // closure's own reference also keeps the promise alive until set_value returns, even if this
    // thread has already woken and left.
    auto answer = std::make_shared<std::promise<int32_t>>();
    std::future<int32_t> got = answer->get_future();
    inbox_->post([d = direct_, answer, a = Text(title), b = Text(msg), c = Text(defbutn),
                  e = Text(altbutn), f = Text(otherbutn)] {
        answer->set_value(d->alert_title(a.get(), b.get(), c.get(), e.get(), f.get()));
    });
    return got.get();
}

void QueuedControl::slow_media_read_detected(const char *device, int64_t offset,
                                             uint32_t duration_ms) {
    // Nothing is copied, since the call ends before this returns; direct_ has to cope with being
    // called off the main thread here.
    direct_->slow_media_read_detected(device, offset, duration_ms);
}

void QueuedControl::scan_complete(int32_t status, int64_t n_keys) {
    inbox_->post([d = direct_, status, n_keys] { d->scan_complete(status, n_keys); });
}
void QueuedControl::recover_complete(int32_t status, MemBuf *info) {
    // Only the pointer is captured, so the sender must not free or change info after this call:
    // the main thread reads it later. The same holds for the other MemBuf completions below.
    inbox_->post([d = direct_, status, info] { d->recover_complete(status, info); });
}
void QueuedControl::node_info_complete1(MemBuf *infos, int32_t status) {
    inbox_->post([d = direct_, status, infos] { d->node_info_complete1(infos, status); });
}
void QueuedControl::node_select_complete(int32_t status) {
    inbox_->post([d = direct_, status] { d->node_select_complete(status); });
}
void QueuedControl::search_complete(int32_t status, int64_t count, int32_t set) {
    inbox_->post([d = direct_, status, count, set] { d->search_complete(status, count, set); });
}
void QueuedControl::save_scan_file_complete(int32_t status) {
    inbox_->post([d = direct_, status] { d->save_scan_file_complete(status); });
}
void QueuedControl::load_scans_from_file_complete(int32_t status) {
    inbox_->post([d = direct_, status] { d->load_scans_from_file_complete(status); });
}
void QueuedControl::clone_complete(int32_t status) {
    inbox_->post([d = direct_, status] { d->clone_complete(status); });
}
void QueuedControl::scan_op_complete0(int32_t status, int32_t set, MemBuf *msg) {
    inbox_->post([d = direct_, status, set, msg] { d->scan_op_complete0(status, set, msg); });
}
void QueuedControl::tree_info_complete2(const TreeInfo *info, int32_t status) {
    // The record is copied here, so the sender's storage may go at once.
    std::optional<TreeInfo> copy;
    if (info) copy = *info;
    // The receiver gets a pointer into the closure's own copy, valid only during the call; a null
    // info arrives as null again.
    inbox_->post(
        [d = direct_, copy, status] { d->tree_info_complete2(copy ? &*copy : nullptr, status); });
}
void QueuedControl::format_complete(MemBuf *msg) {
    inbox_->post([d = direct_, msg] { d->format_complete(msg); });
}
void QueuedControl::wayfold_complete(int32_t status, MemBuf *msg) {
    inbox_->post([d = direct_, status, msg] { d->wayfold_complete(status, msg); });
}
void QueuedControl::preview_recover_complete(MemBuf *result) {
    inbox_->post([d = direct_, result] { d->preview_recover_complete(result); });
}
void QueuedControl::set_scans_readiness(MemBuf *readiness) {
    // Each call queues its own closure, so two readiness lists sent before a drain give two calls,
    // not just the latest.
    inbox_->post([d = direct_, readiness] { d->set_scans_readiness(readiness); });
}
