// Messages from a peer over the communication socket: headers with any
// count and element size, and payloads that end anywhere. The bytes go
// through a socket pair into the receiver the socket connections run.
#include "engine/foundation/comm/ct.h"
#include "engine/foundation/comm/ct_internal.h"
#include "engine/foundation/membuf/membuf.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The socket's buffer takes this much without a reader.
    if (size > 60000) return 0;
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
    for (size_t done = 0; done < size;) {
        const ssize_t n = write(sv[1], data + done, size - done);
        if (n <= 0) abort();
        done += size_t(n);
    }
    shutdown(sv[1], SHUT_WR);
    static CtConnection *inbox = ct_new("fuzz.inbox", 0);
    static CtConnection *conn = [] {
        CtConnection *c = ct_new("fuzz.peer", 1 << 16);
        c->inbox = inbox;
        return c;
    }();
    ct_read_messages(conn, sv[0]);
    close(sv[0]);
    close(sv[1]);
    ct_lock_q(inbox);
    while (MemBuf *m = ct_take_locked(inbox)) {
        // Every message handed on holds exactly what its header announced.
        if (int64_t(m->count) * m->element_size > (1 << 16)) abort();
        membuf_free(m);
    }
    ct_unlock_q(inbox);
    return 0;
}
