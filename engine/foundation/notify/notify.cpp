#include "engine/foundation/notify/notify.h"

#include "engine/foundation/hash/hash_table.h"
#include "engine/foundation/membuf/membuf.h"

#include <pthread.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

// Payload of a name's table entry.
struct NameState {
    int32_t id;          // 0 until first used
    int32_t delivering;  // 1 while the name's observers are being called
    pthread_t thread;    // the delivering thread
};
constexpr int32_t kNameEntrySize = int32_t(sizeof(HashEntry) + sizeof(NameState));

struct NotifyObserver {
    int32_t id;
    int32_t pad;
    notify_callback_fn callback;
    void *user_data;
};
static_assert(sizeof(NotifyObserver) == 24);

struct HeldNotification {
    char *name;
    void *object;
};
static_assert(sizeof(HeldNotification) == 16);

// A posting from another thread that arrived while its name was delivered.
struct PendingNotification {
    NameState *name;
    void *object;
};

struct Center {
    HashTable *names = nullptr;
    MemBuf *observers = nullptr;  // NotifyObserver, in registration order
    MemBuf *held = nullptr;       // HeldNotification, in posting order
    MemBuf *pending = nullptr;    // PendingNotification, in posting order
    int32_t next_id = 1;
    int32_t hold_depth = 0;
};

std::mutex g_mutex;
Center g_center;

MemBuf *new_list(int32_t element_size) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (mb) mb->element_size = element_size;
    return mb;
}

// Under the mutex. False when memory is short.
bool ensure_center() {
    Center &c = g_center;
    if (!c.names) c.names = htab_new(31, 1, kNameEntrySize);
    if (!c.observers) c.observers = new_list(sizeof(NotifyObserver));
    if (!c.pending) c.pending = new_list(sizeof(PendingNotification));
    return c.names && c.observers && c.pending;
}

// Under the mutex: the name's state with its id, created when missing.
NameState *name_state(const char *name, int create) {
    HashEntry *e = htab_lookup(g_center.names, name, create);
    if (!e) return nullptr;
    auto *s = static_cast<NameState *>(htab_payload(e));
    if (s->id == 0 && create) s->id = g_center.next_id++;
    return s;
}

template <typename T>
T *element(MemBuf *mb, int32_t i) {
    return reinterpret_cast<T *>(mb->data) + i;
}

// Under the mutex: queues (name, object) once; false when it was there.
bool add_pending(NameState *s, void *object) {
    MemBuf *p = g_center.pending;
    for (int32_t i = 0; i < p->count; ++i) {
        const auto *e = element<PendingNotification>(p, i);
        if (e->name == s && e->object == object) return false;
    }
    PendingNotification item{s, object};
    membuf_push(p, &item);
    return true;
}

// Under the mutex: takes the first pending object of the name.
bool take_pending(NameState *s, void **object) {
    MemBuf *p = g_center.pending;
    for (int32_t i = 0; i < p->count; ++i) {
        auto *e = element<PendingNotification>(p, i);
        if (e->name != s) continue;
        *object = e->object;
        membuf_remove(p, nullptr, i, 1);
        return true;
    }
    return false;
}

// Under the mutex: the observers of the name, copied into local.
void copy_observers(const NameState *s, MemBuf *local) {
    MemBuf *obs = g_center.observers;
    local->count = 0;
    for (int32_t i = 0; i < obs->count; ++i) {
        const auto *o = element<NotifyObserver>(obs, i);
        if (o->id == s->id) membuf_push(local, o);
    }
}

void queue_held(const char *name, void *object) {
    Center &c = g_center;
    if (!c.held && !(c.held = new_list(sizeof(HeldNotification)))) return;
    for (int32_t i = 0; i < c.held->count; ++i) {
        const auto *h = element<HeldNotification>(c.held, i);
        if (h->object == object && std::strcmp(h->name, name) == 0) return;
    }
    HeldNotification item{strdup(name), object};
    if (item.name && !membuf_push(c.held, &item)) std::free(item.name);
}

}  // namespace

int notify_observe(const char *name, notify_callback_fn callback, void *user_data) {
    if (!name) return 0;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!ensure_center()) return 0;
    NameState *s = name_state(name, 1);
    if (!s) return 0;
    MemBuf *obs = g_center.observers;
    for (int32_t i = 0; i < obs->count; ++i) {
        const auto *o = element<NotifyObserver>(obs, i);
        if (o->id == s->id && o->callback == callback && o->user_data == user_data) return 0;
    }
    NotifyObserver item{s->id, 0, callback, user_data};
    membuf_push(obs, &item);
    return 0;
}

int notify_unobserve(const char *name, notify_callback_fn callback, void *user_data) {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_center.names || !g_center.observers) return 0;
    int32_t id = 0;
    if (name) {
        NameState *s = name_state(name, 0);
        if (!s || s->id == 0) return 0;
        id = s->id;
    }
    MemBuf *obs = g_center.observers;
    for (int32_t i = obs->count - 1; i >= 0; --i) {
        const auto *o = element<NotifyObserver>(obs, i);
        if ((!name || o->id == id) && o->callback == callback && o->user_data == user_data)
            membuf_remove(obs, nullptr, i, 1);
    }
    return 0;
}

void notify_post(const char *name, void *object) {
    if (!name) return;
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_center.hold_depth > 0) {
        queue_held(name, object);
        return;
    }
    if (!ensure_center()) return;
    NameState *s = name_state(name, 1);
    if (!s) return;
    const pthread_t self = pthread_self();
    if (s->delivering) {
        // The name's own observers posting it again on the delivering thread
        // would loop; another thread's posting is delivered after this round.
        if (!pthread_equal(s->thread, self)) add_pending(s, object);
        return;
    }
    s->delivering = 1;
    s->thread = self;
    MemBuf *local = membuf_new();
    local->element_size = sizeof(NotifyObserver);
    for (;;) {
        copy_observers(s, local);
        lock.unlock();
        for (int32_t i = 0; i < local->count; ++i) {
            const auto *o = element<NotifyObserver>(local, i);
            if (o->callback) o->callback(name, object, o->user_data);
        }
        lock.lock();
        if (!take_pending(s, &object)) break;
    }
    s->delivering = 0;
    lock.unlock();
    membuf_free(local);
}

void notify_hold() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_center.hold_depth++;
}

void notify_release() {
    std::unique_lock<std::mutex> lock(g_mutex);
    if (g_center.hold_depth <= 0) return;
    if (--g_center.hold_depth > 0 || !g_center.held || g_center.held->count == 0) return;
    MemBuf *queue = g_center.held;
    g_center.held = nullptr;
    lock.unlock();
    for (int32_t i = 0; i < queue->count; ++i) {
        auto *h = element<HeldNotification>(queue, i);
        notify_post(h->name, h->object);
        std::free(h->name);
        h->name = nullptr;
    }
    membuf_free(queue);
}
