/*
 * Locates the message in a saved mail file by parsing the byte count before it; the outputs are
 * written only on success.
 */
#include "previewer/documents/emlx.h"

namespace skfp {

int emlx_split(const uint8_t *head, size_t head_size, uint64_t file_size, uint64_t *offset,
               uint64_t *length) {
    if (!head || head_size > file_size) return -1;
    const size_t n = head_size < kEmlxHeadMax ? head_size : kEmlxHeadMax;
    size_t i = 0;
    while (i < n && (head[i] == ' ' || head[i] == '\t')) ++i;
    uint64_t count = 0;
    size_t digits = 0;
    for (; i < n && head[i] >= '0' && head[i] <= '9'; ++i, ++digits) {
        const uint64_t d = uint64_t(head[i] - '0');
        // Tested before multiplying, so count * 10 + d cannot wrap.
        if (count > (UINT64_MAX - d) / 10) return -1;
        count = count * 10 + d;
    }
    if (digits == 0) return -1;
    while (i < n && (head[i] == ' ' || head[i] == '\t' || head[i] == '\r')) ++i;
    if (i >= n || head[i] != '\n') return -1;
    const uint64_t start = uint64_t(i) + 1;
    // start is at most head_size, which is at most file_size, so the subtraction cannot wrap.
    if (count == 0 || count > file_size - start) return -1;
    *offset = start;
    *length = count;
    return 0;
}

}  // namespace skfp
