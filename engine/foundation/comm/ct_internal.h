// Queue steps shared by the plain and the socket connections.
#pragma once

#include "engine/foundation/comm/ct.h"

void ct_lock_q(CtConnection *c);
void ct_unlock_q(CtConnection *c);
// Queue mutex held for the three below.
MemBuf *ct_take_locked(CtConnection *c);
void ct_put_back_locked(CtConnection *c, MemBuf *mb);
// Releases every waiting thread with nothing handed to it.
void ct_wake_waiters_locked(CtConnection *c);
// Stops a socket connection's threads and closes its sockets.
void ct_socket_stop(CtConnection *c);
// Reads messages (header, then payload) from fd until it ends or fails,
// refusing bad headers, and hands each to c's inbox.
void ct_read_messages(CtConnection *c, int fd);
