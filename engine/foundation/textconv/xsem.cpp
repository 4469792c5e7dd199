#include "engine/foundation/textconv/xsem.h"

#include <semaphore.h>
#include <cerrno>
#include <cstdlib>

struct XSem {
    sem_t sem;
};

XSem *xsem_new() {
    auto *s = static_cast<XSem *>(malloc(sizeof(XSem)));
    if (!s) return nullptr;
    if (sem_init(&s->sem, 0, 1) != 0) {
        free(s);
        return nullptr;
    }
    return s;
}

int xsem_wait(XSem *s) {
    if (!s) return 0;
    while (sem_wait(&s->sem) != 0)
        if (errno != EINTR) return 0;
    return 1;
}

int xsem_signal(XSem *s) {
    if (!s) return 0;
    return sem_post(&s->sem) == 0;
}

void xsem_free(XSem *s) {
    if (!s) return;
    sem_destroy(&s->sem);
    free(s);
}
