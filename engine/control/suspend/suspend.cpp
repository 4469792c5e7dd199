/*
 * Lets a long scan stop at a named checkpoint and later skip forward to it. One registered context
 * holds the state: a request turns idle into suspending and stores the checkpoint's name, and a
 * resuming scan passes its checkpoints until the stored name comes up, then is idle again. A scan
 * registers its context first, starts resuming if it continues an earlier run, and clears the
 * context at the end.
 */
#include "engine/control/suspend/suspend.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"

#include <cstring>
#include <mutex>

namespace {

std::mutex g_mutex;
// Borrowed, not owned: the caller's object must live until sr_clear_context. Null means no scan is
// registered, and the checkpoint calls then answer 0.
SuspendContext *g_context = nullptr;

bool suspend_requested() {
    BeStatus *st = bestatus();
    // A request counts only while suspending is allowed. If it is not, the flag stays set and
    // takes effect at a later checkpoint.
    return __atomic_load_n(&st->suspend_flag, __ATOMIC_ACQUIRE) != 0 &&
           __atomic_load_n(&st->can_suspend, __ATOMIC_ACQUIRE) != 0;
}

void clear_suspend_flag() { __atomic_store_n(&bestatus()->suspend_flag, 0, __ATOMIC_RELEASE); }

void set_checkpoint(SuspendContext *c, const char *name) {
    c->checkpoint[0] = 0;
    if (name) {
        strncpy(c->checkpoint, name, sizeof c->checkpoint - 1);
        c->checkpoint[sizeof c->checkpoint - 1] = 0;
    }
}

// Consumes the request by clearing the flag; otherwise the scan would suspend again at its first
// idle checkpoint after a resume.
void take_request(SuspendContext *c, const char *name) {
    c->state = SR_SUSPENDING;
    set_checkpoint(c, name);
    clear_suspend_flag();
}

// Names are stored cut to 31 bytes, so a long name still meets itself.
bool is_stored(const SuspendContext *c, const char *name) {
    if (!name) return false;
    char cut[sizeof c->checkpoint];
    strncpy(cut, name, sizeof cut - 1);
    cut[sizeof cut - 1] = 0;
    return strcmp(c->checkpoint, cut) == 0;
}

void end_resume(SuspendContext *c) {
    c->checkpoint[0] = 0;
    c->state = SR_IDLE;
}

}  // namespace

int sr_set_context(SuspendContext *context, const char *name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_context) {
        // The stored checkpoint name is left alone, since sr_begin_resume needs it afterwards. A
        // second context is refused while one is registered.
        context->state = SR_IDLE;
        g_context = context;
        return 0;
    }
    log_printf("%s: Can't resume %s (%s)", "sr_set_context", name ? name : context->scan_name,
               context->checkpoint);
    log_printf("%s: Already busy %s (%s), state == %d", "sr_set_context", g_context->scan_name,
               g_context->checkpoint, g_context->state);
    return -15;
}

SuspendContext *sr_get_context() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_context;
}

int sr_begin_resume() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_context) return -15;
    g_context->state = SR_RESUMING;
    return 0;
}

void sr_clear_context() {
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_context) {
            g_context->state = SR_IDLE;
            g_context->checkpoint[0] = 0;
            g_context = nullptr;
        }
    }
    // Done even without a context, so that a late request does not suspend the next scan.
    clear_suspend_flag();
}

int sr_is_resuming() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_context && g_context->state == SR_RESUMING;
}

int sr_is_suspending() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_context && g_context->state == SR_SUSPENDING;
}

int sr_state() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_context ? g_context->state : 0;
}

const char *sr_checkpoint_name() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_context ? g_context->checkpoint : "";
}

int sr_checkpoint_is(const char *name) {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_context && is_stored(g_context, name);
}

// The checkpoint operations run on the engine thread, which alone changes the
// state while a scan runs, so they go without the mutex.
int sr_checkpoint(const char *name) {
    SuspendContext *c = g_context;
    if (!c) return 0;
    switch (c->state) {
    case SR_IDLE:
        if (!suspend_requested()) return 0;
        take_request(c, name);
        return 1;
    case SR_RESUMING:
        // The matching checkpoint still answers 2; only the next call sees the idle state.
        if (is_stored(c, name)) end_resume(c);
        return 2;
    default:
        return c->state;
    }
}

int sr_suspend_point(const char *name) {
    SuspendContext *c = g_context;
    if (!c) return 0;
    if (c->state == SR_SUSPENDING) return 1;
    // A resuming scan passes with 0 and stays resuming, even when the name matches.
    if (c->state != SR_IDLE) return 0;
    if (!suspend_requested()) return 0;
    take_request(c, name);
    return 1;
}

int sr_resume_point(const char *name) {
    SuspendContext *c = g_context;
    if (!c || c->state != SR_RESUMING) return 0;
    if (is_stored(c, name)) end_resume(c);
    return 1;
}

// Saves a value across a suspension. With value 7, the suspending call stores 7 and answers -1;
// the call while resuming answers 7 and sets the store to 0. Without a store, resuming answers 1.
// An idle call with no request answers 0 and leaves the store untouched.
int sr_checkpoint_value(int32_t *saved, int32_t value, const char *name) {
    SuspendContext *c = g_context;
    if (!c) return 0;
    switch (c->state) {
    case SR_RESUMING: {
        int result = saved ? *saved : 1;
        if (saved) *saved = 0;
        if (is_stored(c, name)) end_resume(c);
        return result;
    }
    case SR_SUSPENDING:
        return -1;
    case SR_IDLE:
        if (!suspend_requested()) return 0;
        take_request(c, name);
        if (saved) *saved = value;
        return -1;
    default:
        return 0;
    }
}
