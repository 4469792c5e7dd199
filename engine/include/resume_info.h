// What a resume needs, as the application receives it (little-endian).
#pragma once

#include <cstddef>
#include <cstdint>

struct ResumeInfo {
    int32_t media_id;
    int32_t scan_type;
    int32_t force_all_types;
    int32_t status;  // 0 go ahead; -7 medium not attached; -15 no scan or no medium
    char message[1024];
};
static_assert(sizeof(ResumeInfo) == 1040);
static_assert(offsetof(ResumeInfo, scan_type) == 4);
static_assert(offsetof(ResumeInfo, force_all_types) == 8);
static_assert(offsetof(ResumeInfo, status) == 12);
static_assert(offsetof(ResumeInfo, message) == 16);
