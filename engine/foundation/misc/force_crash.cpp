#include "engine/foundation/misc/force_crash.h"

#include "engine/foundation/log/log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

void force_crash_once() {
    force_crash_once_at("/var/tmp/.forced_crash");
}

void force_crash_once_at(const char *marker) {
    if (!marker) return;
    // /var/tmp is writable by everyone: O_EXCL with O_NOFOLLOW never
    // creates or truncates through a name someone else made.
    int fd = open(marker, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0444);
    if (fd < 0) return;
    close(fd);
    log_printf("Forced crash.");
    log_flush();
    abort();
}
