// Plain queue connections and the module's threads.
#include "engine/foundation/comm/ct.h"

#include "engine/foundation/comm/ct_internal.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

// Thread calls answer an error number; a failure is logged and the
// operation goes on.
void logged(int e, const char *what) {
    if (e) {
        errno = e;
        log_printf_errno("%s", what);
    }
}

pthread_mutex_t ct_mutex = PTHREAD_MUTEX_INITIALIZER;
CtConnection *ct_list = nullptr;
pthread_once_t key_once = PTHREAD_ONCE_INIT;
pthread_key_t thread_key;
bool key_ok = false;

void ct_lock() {
    logged(pthread_mutex_lock(&ct_mutex), "ct_lock");
}

void ct_unlock() {
    logged(pthread_mutex_unlock(&ct_mutex), "ct_unlock");
}

void make_key() {
    const int e = pthread_key_create(&thread_key, nullptr);
    logged(e, "pthread_key_create");
    key_ok = e == 0;
}

void copy_name(char *dst, const char *src) {
    const size_t n = strnlen(src, CT_NAME_SIZE - 1);
    std::memcpy(dst, src, n);
    dst[n] = 0;
}

void *thread_main(void *arg) {
    CtThread *t = static_cast<CtThread *>(arg);
    if (key_ok) logged(pthread_setspecific(thread_key, t), "pthread_setspecific");
    t->fn(t->conn);
    return nullptr;
}

// Takes the first waiting thread off the list (queue mutex held).
CtThread *pop_waiter(CtConnection *c) {
    CtThread *t = c->wait_head;
    if (!t) return nullptr;
    c->wait_head = t->next;
    if (!c->wait_head) c->wait_tail = nullptr;
    t->next = nullptr;
    return t;
}

// Takes a thread that gives up waiting off the list (queue mutex held).
void remove_waiter(CtConnection *c, CtThread *self) {
    CtThread *prev = nullptr;
    for (CtThread *t = c->wait_head; t; prev = t, t = t->next) {
        if (t != self) continue;
        (prev ? prev->next : c->wait_head) = t->next;
        if (c->wait_tail == t) c->wait_tail = prev;
        break;
    }
    self->next = nullptr;
    self->waiting = nullptr;
}

}  // namespace

void ct_lock_q(CtConnection *c) {
    logged(pthread_mutex_lock(&c->mutex), "ct_lock_q");
}

void ct_unlock_q(CtConnection *c) {
    logged(pthread_mutex_unlock(&c->mutex), "ct_unlock_q");
}

MemBuf *ct_take_locked(CtConnection *c) {
    MemBuf *mb = c->head;
    if (!mb) return nullptr;
    c->head = mb->next;
    if (!c->head) c->tail = nullptr;
    mb->next = nullptr;
    return mb;
}

void ct_put_back_locked(CtConnection *c, MemBuf *mb) {
    mb->next = c->head;
    c->head = mb;
    if (!c->tail) c->tail = mb;
}

void ct_wake_waiters_locked(CtConnection *c) {
    while (CtThread *t = pop_waiter(c)) {
        t->handed = nullptr;
        t->waiting = nullptr;
        logged(pthread_cond_signal(&t->cond), "unblock");
    }
}

CtConnection *ct_new(const char *name, int32_t max_payload) {
    if (!name) return nullptr;
    auto *c = static_cast<CtConnection *>(calloc(1, sizeof(CtConnection)));
    if (!c) return nullptr;
    copy_name(c->name, name);
    pthread_mutex_init(&c->mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&c->cond, &attr);
    pthread_condattr_destroy(&attr);
    c->max_payload = max_payload;
    c->sock = -1;
    c->peer = -1;
    ct_lock();
    c->next = ct_list;
    ct_list = c;
    ct_unlock();
    return c;
}

CtConnection *ct_find(const char *name) {
    if (!name) return nullptr;
    ct_lock();
    CtConnection *c = ct_list;
    while (c && strncmp(c->name, name, CT_NAME_SIZE) != 0) c = c->next;
    ct_unlock();
    return c;
}

void ct_set_event_callback(CtConnection *c, ct_event_fn callback, int32_t event_mask, void *user) {
    if (!c) return;
    ct_lock_q(c);
    c->callback = callback;
    c->event_mask = event_mask;
    c->user = user;
    ct_unlock_q(c);
}

int ct_send(CtConnection *c, MemBuf *mb) {
    if (!c || !mb) return 0;
    ct_lock_q(c);
    mb->next = nullptr;
    if (c->tail)
        c->tail->next = mb;
    else
        c->head = mb;
    c->tail = mb;
    if (CtThread *t = pop_waiter(c)) {
        t->handed = ct_take_locked(c);
        t->waiting = nullptr;
        logged(pthread_cond_signal(&t->cond), "unblock");
    }
    ct_unlock_q(c);
    return 0;
}

MemBuf *ct_receive(CtConnection *c) {
    if (!c) return nullptr;
    ct_lock_q(c);
    MemBuf *mb = ct_take_locked(c);
    CtThread *self = (mb || c->stopping) ? nullptr : ct_current_thread();
    if (!mb && self) {
        self->next = nullptr;
        self->handed = nullptr;
        self->waiting = c;
        if (c->wait_tail)
            c->wait_tail->next = self;
        else
            c->wait_head = self;
        c->wait_tail = self;
        while (self->waiting) {
            const int e = pthread_cond_wait(&self->cond, &c->mutex);
            if (e) {
                logged(e, "qblock");
                remove_waiter(c, self);
                break;
            }
        }
        mb = self->handed;
        self->handed = nullptr;
    }
    ct_unlock_q(c);
    return mb;
}

CtThread *ct_thread_start(ct_thread_fn fn, const char *name, CtConnection *c, int32_t flags) {
    if (!fn || !name) return nullptr;
    auto *t = static_cast<CtThread *>(calloc(1, sizeof(CtThread)));
    if (!t) return nullptr;
    copy_name(t->name, name);
    t->fn = fn;
    t->conn = c;
    logged(pthread_cond_init(&t->cond, nullptr), "pthread_cond_init");
    if (flags & CT_OWN_QUEUE) t->own = ct_new(t->name, 0);
    ct_lock();
    logged(pthread_once(&key_once, make_key), "pthread_once");
    const int e = pthread_create(&t->tid, nullptr, thread_main, t);
    ct_unlock();
    if (e) {
        logged(e, "pthread_create");
        if (t->own) ct_free(t->own);
        pthread_cond_destroy(&t->cond);
        free(t);
        return nullptr;
    }
    return t;
}

CtThread *ct_current_thread() {
    if (!key_ok) return nullptr;
    auto *t = static_cast<CtThread *>(pthread_getspecific(thread_key));
    if (!t) log_printf("ct_current_thread: not a thread of this module");
    return t;
}

// The record outlives its thread until the join: whoever joins still needs
// the thread id.
int ct_join(CtThread *t) {
    if (!t) return EINVAL;
    const int r = pthread_join(t->tid, nullptr);
    logged(pthread_cond_destroy(&t->cond), "pthread_cond_destroy");
    if (t->own) ct_free(t->own);
    free(t);
    return r;
}

void ct_free(CtConnection *c) {
    if (!c) return;
    if (c->kind == 1) ct_socket_stop(c);
    ct_lock();
    for (CtConnection **link = &ct_list; *link; link = &(*link)->next) {
        if (*link == c) {
            *link = c->next;
            break;
        }
    }
    ct_unlock();
    while (MemBuf *mb = ct_take_locked(c)) membuf_free(mb);
    pthread_mutex_destroy(&c->mutex);
    pthread_cond_destroy(&c->cond);
    free(c);
}
