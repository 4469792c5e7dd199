// A counting semaphore that starts at 1, so that it serves as a lock
// shared between threads.
#pragma once

struct XSem;

XSem *xsem_new();
// Waits without limit: 1 once taken, 0 for a null holder.
int xsem_wait(XSem *sem);
// 1, or 0 for a null holder.
int xsem_signal(XSem *sem);
void xsem_free(XSem *sem);
