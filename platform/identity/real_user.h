// The real user behind this process: PKEXEC_UID, else SUDO_UID/SUDO_GID,
// else getuid()/getgid(). Decided once, at the first call (or by
// real_user_init); the engine and the link give what they make to this user.
#pragma once

#include <sys/types.h>

uid_t real_user_uid();
gid_t real_user_gid();
// The user's home folder from the password database ("" if unknown); never
// root's home when the process runs as root for another user.
const char *real_user_home();
// Re-reads the identity from the environment (start-up and tests).
void real_user_init();
