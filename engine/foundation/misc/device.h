// Probes of raw devices.
#pragma once

// The smallest read size from 512 to 8192 that the device serves whole at
// its start (unbuffered reads where the device allows them); -1 when none.
int dev_block_size_probe(const char *path);
// Flushes the device's write cache. 0 or -1.
int dev_sync_cache(const char *path);
