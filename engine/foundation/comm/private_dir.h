// The real user's private folder for local sockets:
// /run/user/<uid>/skarvel/ where /run/user/<uid> exists, else
// /tmp/skarvel-<uid>/, computed from the real user (never the environment's
// runtime folder, which an elevated start clears). Made with mode 0700 and
// given to the real user when missing; a folder of another owner, a looser
// mode or a symbolic link is refused.
#pragma once

#include <sys/types.h>
#include <cstddef>

// The folder's path in out (size bytes): 0, or -1 with a log line.
int private_socket_dir(char *out, size_t size);
// Whether a connected local socket's peer may talk to us: the real user or
// root (SO_PEERCRED). The refusal is logged with what.
bool socket_peer_allowed(int fd, const char *what);
