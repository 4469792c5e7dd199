// Device-path tests and the small conversions of the application build.
#include "engine/foundation/appc/appc.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/textconv/texttok.h"

#include <cstdio>

int same_whole_disk(const char *a, const char *b) {
    if (!a || !b) return 0;
    // A path that names no disk sysfs knows must never count as "on the
    // same drive": every folder would then be the source's drive.
    const int da = dev_disk_number(a);
    // Two paths of unknown disks both give a negative number, and without this test they would
    // match each other.
    return da >= 0 && da == dev_disk_number(b) ? 1 : 0;
}

int same_disk_slice(const char *a, const char *b) {
    if (!same_whole_disk(a, b)) return 0;
    const int sa = dev_slice_number(a);
    // Being on one disk is not enough: a negative slice number, even the same on both sides, is no
    // match.
    return sa >= 0 && sa == dev_slice_number(b) ? 1 : 0;
}

int volume_is_hfs(const char *path) { return path && fs_is_hfs(path) ? 1 : 0; }

int str_replace_first(const char *pattern, const char *replacement, char *buffer, int size) {
    return str_replace_first_in_place(pattern, replacement, buffer, size);
}

int64_t round_up_to(int granule, int64_t value) {
    if (granule <= 0) return value;
    const int64_t v = value + granule - 1;
    // Adding granule - 1 reaches the next multiple unless value already is one, and the remainder
    // is then cut off: granule 512 and value 1000 give 1511, less 487, so 1024, while 1024 stays
    // 1024.
    return v - v % granule;
}

int membuf_start_utf8_bom(MemBuf *mb) {
    if (!mb) return -1;
    mb->element_size = 1;
    return membuf_append(mb, "\xEF\xBB\xBF", 3) ? 0 : -1;
}

int membuf_index_offsets(MemBuf *mb) { return membuf_index_strings(mb, 0); }

int membuf_index_ptrs(MemBuf *mb) { return membuf_index_strings(mb, 1); }

int membuf_tokenize_table(const char *text, const char *singles, const char *separators,
                          const char *line_comment, const char *block_start,
                          const char *block_end, MemBuf *mb, int keep_escapes) {
    return text_tokenize(text, singles, separators, line_comment, block_start, block_end, mb,
                         keep_escapes);
}

int file_pread_exact(File *f, void *buffer, int32_t length, int64_t offset) {
    const int32_t got = file_pread(f, buffer, length, offset);
    if (got < 0) return got;
    // A short read shows only as a smaller count, so 100 of 512 bytes becomes -20 here.
    return got == length ? 0 : -20;
}

// The ninth call on a thread overwrites the text of the first, so up to eight results can stand in
// one log line; a text needed longer must be copied.
const char *ostype_string(uint32_t code) {
    thread_local char buffers[8][12];
    thread_local unsigned next = 0;
    char *out = buffers[next++ % 8];
    unsigned char c[4];
    bool printable = true;
    for (int i = 0; i < 4; i++) {
        // The highest byte comes first: 0x4A504547 gives J, P, E, G. The mask drops the top bit,
        // so 0xCA also reads as J.
        c[i] = (code >> (24 - 8 * i)) & 0x7f;
        if (c[i] < 32 || c[i] > 126) printable = false;
    }
    if (printable)
        snprintf(out, 12, "%c%c%c%c", c[0], c[1], c[2], c[3]);
    else
        snprintf(out, 12, "0x%02x%02x%02x%02x", c[0], c[1], c[2], c[3]);
    return out;
}
