// Sizes of files and of everything inside folders, by a walk that stays on
// the volume and never follows links.
#pragma once

#include <cstdint>

enum {
    FOLDER_SIZE_ALLOCATED = 1,            // allocated (physical) sizes
    FOLDER_SIZE_PHYSICAL_OR_LOGICAL = 2,  // physical; logical where nothing is allocated
    FOLDER_SIZE_ROUND_UP = 4,  // allocated, but never below the logical size rounded up to blocks
};

// Bytes of a file, or of every item below a folder (logical sizes without
// flags). 0 on failure, with errno set.
uint64_t folder_size(const char *path, int flags);
