// The message ring: a process-wide 16 KB circular text buffer into which any
// thread writes diagnostic lines cheaply; the oldest text is dropped.
#pragma once

enum { MSGRING_SIZE = 16384, MSGRING_LINE = 1024 };

// One line (text cut to 1022 characters, then "\n") into the ring.
void msgring_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Prints the ring oldest first and a line feed to standard output; an empty
// ring prints "--empty--" alone.
void msgring_dump();
