// Communication threads ("ct"): named queues of MemBufs between threads,
// and socket connections that carry them between processes.
//
// A plain connection is a queue with a mutex: any thread appends with
// ct_send; a thread started by ct_thread_start takes with ct_receive and
// sleeps on its own condition while the queue is empty. A socket connection
// adds a local stream socket in the real user's private folder and two
// threads of its own: a sender that writes each queued MemBuf as one message
// (a 20-byte header and the elements) and a receiver that rebuilds incoming
// messages as pooled MemBufs and appends them to an inbox connection.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>

struct MemBuf;
struct CtConnection;
struct CtThread;

enum {
    CT_LISTEN = 1,     // ct_open flags: this side listens (one peer at a time)
    CT_OWN_QUEUE = 1,  // ct_thread_start flags: give the thread a plain queue of its own
    CT_EVENT_CONNECTED = 1,
    CT_EVENT_GONE = 2,
    CT_EVENT_MASK_CONNECTED = 1,
    CT_EVENT_MASK_GONE = 2,
    CT_HEADER_SIZE = 20,
    CT_NAME_SIZE = 32,
};

// The message header on the socket (little-endian, as this machine is).
struct CtHeader {
    int32_t count;         // element count n
    int32_t element_size;  // element size s
    uint8_t kind[4];       // the MemBuf's message-kind byte, then 3 zero bytes
    int32_t word1;
    int32_t word2;
};
static_assert(sizeof(CtHeader) == CT_HEADER_SIZE);
static_assert(offsetof(CtHeader, element_size) == 4 && offsetof(CtHeader, kind) == 8);
static_assert(offsetof(CtHeader, word1) == 12 && offsetof(CtHeader, word2) == 16);

typedef void (*ct_event_fn)(CtConnection *c, int event, void *user);
typedef void (*ct_thread_fn)(CtConnection *c);

struct CtThread {
    CtThread *next;  // link in a waiting list
    char name[CT_NAME_SIZE];
    CtConnection *waiting;  // non-NULL while the thread waits on a queue
    ct_thread_fn fn;
    CtConnection *conn;  // the thread function's argument
    MemBuf *handed;      // what an appender gave the waiting thread
    CtConnection *own;   // own plain queue (CT_OWN_QUEUE), named like the thread
    pthread_t tid;
    pthread_cond_t cond;
};

struct CtConnection {
    CtConnection *next;  // process-wide list
    char name[CT_NAME_SIZE];
    MemBuf *head, *tail;  // queue, linked through MemBuf::next
    CtThread *wait_head, *wait_tail;
    pthread_mutex_t mutex;
    int32_t max_payload;  // largest n x s accepted from the socket
    int32_t flags;
    int32_t sock;  // listening socket, or the connected socket of a connecting side
    int32_t peer;  // accepted peer socket of a listening side
    uint8_t kind;  // 1: socket connection, 0: plain queue
    char address[108];
    CtConnection *inbox;
    ct_event_fn callback;
    void *user;
    int32_t event_mask;
    // Socket connections: their threads, and the state that lets ct_free
    // stop them before the record goes away.
    CtThread *receiver;
    CtThread *sender;
    pthread_cond_t cond;  // broadcast on stop and when a write ends
    int32_t stopping;
    int32_t writing;                // the sender is writing on the data socket
    uint64_t bound_dev, bound_ino;  // the socket file a listening side made
};

// A plain queue connection, put at the head of the list; NULL when the name
// is missing or memory is short.
CtConnection *ct_new(const char *name, int32_t max_payload);
// A socket connection with its receiver ("<name>.r") and sender ("<name>.s")
// threads. The socket is "<private folder>/.<name>"; NULL (with a log line)
// when the folder is refused, the name holds '/', or the socket cannot be
// set up.
CtConnection *ct_open(const char *name, int32_t max_payload, CtConnection *inbox, int32_t flags);
CtConnection *ct_find(const char *name);
// 1 for a socket connection whose data socket is connected.
int ct_is_connected(CtConnection *c);
void ct_set_event_callback(CtConnection *c, ct_event_fn callback, int32_t event_mask, void *user);
// Appends mb (which then belongs to the queue); a waiting thread is handed
// the first queued MemBuf. 0.
int ct_send(CtConnection *c, MemBuf *mb);
// The first queued MemBuf, waiting for one when the queue is empty. Only
// threads started by ct_thread_start may wait; NULL for any other thread,
// and when the connection is being freed.
MemBuf *ct_receive(CtConnection *c);
// A thread running fn(c); NULL when it cannot be started.
CtThread *ct_thread_start(ct_thread_fn fn, const char *name, CtConnection *c, int32_t flags);
CtThread *ct_current_thread();
// Joins the thread, then frees its record (and its own queue): the result of
// pthread_join.
int ct_join(CtThread *t);
// Takes the connection out of the list and frees its queued MemBufs. A
// socket connection's threads are stopped and joined and its sockets closed
// first (a listening side also removes its socket file). No thread may be
// waiting on a plain queue that is freed.
void ct_free(CtConnection *c);
