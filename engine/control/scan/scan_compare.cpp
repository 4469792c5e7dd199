/*
 * Compares two scans by pairing their file systems by display name and running an exact or an
 * equivalence comparison on each pair. Both public compare entry points go through compare_scans,
 * which resolves two keyrefs to scans, builds the pair list and sends all pairs to one text file
 * in the temp-file set. Problems with the chosen scans go to the optional report, while file
 * errors go to the log.
 */
#include "engine/control/scan/scan_compare.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/search/ws_files.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/tempfiles/tempfiles.h"

#include <cstdio>
#include <cstring>

namespace {

struct FsPair {
    FileSystem *a;
    FileSystem *b;
};
static_assert(sizeof(FsPair) == 16);

// Counts 8-byte keyrefs by total bytes, so the buffer may hold bytes or whole keyrefs: 16 elements
// of size 1 and 2 elements of size 8 both give 2. An element size of 0 or less counts as 1.
int32_t keyref_count(const MemBuf *mb) {
    if (!mb || !mb->data || mb->count <= 0) return 0;
    return int32_t(int64_t(mb->count) * (mb->element_size > 0 ? mb->element_size : 1) / 8);
}

// -2, slot 0 and free slots name no scan.
ScanContext *scan_of(int64_t keyref) {
    // -2 needs its own test: its top byte is 0xff, so its slot bits read 0xf and not 0.
    if (keyref == -2 || ((uint64_t(keyref) >> 56) & 0xf) == 0) return nullptr;
    ScanContext *c = scx_from_keyref(keyref);
    return c && c->folder ? c : nullptr;
}

// Returns -15 unless there are exactly two keyrefs, -7 if either names no scan, and -1 in all
// other cases, even when no pair matched or the output file could not be opened.
int compare_scans(MemBuf *keyrefs, int32_t mode, TempFiles *ws, int32_t index_base,
                  MemBuf *report, bool exact) {
    if (keyref_count(keyrefs) != 2) return -15;
    const int64_t *kr = reinterpret_cast<const int64_t *>(keyrefs->data);
    ScanContext *a = scan_of(kr[0]), *b = scan_of(kr[1]);
    if (!a || !b) {
        if (report) membuf_printf_word(report, "%s", loc_str("One or both scans to be compared do not exist."));
        return -7;
    }
    // Pushed only after the early returns, so the single pop at the end balances it.
    log_push_prefix(exact ? "CompareExact" : "CompareEquiv");
    MemBuf *pairs = scx_common_file_systems(a, b);
    if (!pairs || pairs->count == 0) {
        if (report)
            membuf_printf_word(report, "%s",
                               loc_str("The selected scans had no filesystems in common to compare."));
    } else {
        char name[64];
        snprintf(name, sizeof name, "scan-compare-%d.txt", int(index_base));
        File *out = ws_create_file(ws, name, FILE_TYPE_STDIO);
        if (!out) {
            log_printf_errno("Can't open %s", name);
        } else {
            if (!exact && report) {
                char path[1100];
                if (tf_path_into(ws, name, path, sizeof path) == 0)
                    membuf_printf_word(report, "[%s]", path);
            }
            const FsPair *p = reinterpret_cast<const FsPair *>(pairs->data);
            for (int32_t i = 0; i < pairs->count; i++) {
                // With index_base 4 and three pairs, the file is scan-compare-4.txt and the pairs
                // get indexes 4, 5 and 6.
                const int32_t index = index_base + i;
                if (exact)
                    fs_compare_exact(p[i].a, p[i].b, mode, ws, index, report, out);
                else
                    fs_compare_equiv(p[i].a, p[i].b, mode, ws, index, report, out);
            }
            // The close status is taken before the File is freed, so a failed close still reaches
            // the log.
            if (file_close_status(out) != 0) log_printf_errno("Can't write %s", name);
            file_free(&out);
        }
    }
    if (pairs) membuf_free(pairs);
    log_pop_prefix();
    return -1;
}

}  // namespace

// The caller frees the result, which is an empty buffer, not null, when either scan is null. The
// pairs hold plain pointers to the scans' file systems, so they must not outlive them.
MemBuf *scx_common_file_systems(const ScanContext *a, const ScanContext *b) {
    MemBuf *out = membuf_new();
    out->element_size = int32_t(sizeof(FsPair));
    if (!a || !b) return out;
    for (int32_t i = 0; i < scx_fs_count(a); i++) {
        FileSystem *fa = scx_fs_at(a, i);
        if (!fa) continue;
        for (int32_t j = 0; j < scx_fs_count(b); j++) {
            FileSystem *fb = scx_fs_at(b, j);
            if (fb && strcmp(fs_display_name(fa), fs_display_name(fb)) == 0) {
                const FsPair pair{fa, fb};
                membuf_append(out, &pair, 1);
                // The first match in b wins; two file systems in a with the same name both pair
                // with that one.
                break;
            }
        }
    }
    return out;
}

int scx_compare_exact(MemBuf *keyrefs, int32_t mode, TempFiles *ws, int32_t index_base,
                      MemBuf *report) {
    return compare_scans(keyrefs, mode, ws, index_base, report, true);
}

int scx_compare_equiv(MemBuf *keyrefs, int32_t mode, TempFiles *ws, int32_t index_base,
                      MemBuf *report) {
    return compare_scans(keyrefs, mode, ws, index_base, report, false);
}
