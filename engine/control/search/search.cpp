// Search runs over the found files and the files of a result set.
#include "engine/control/search/search.h"

#include "engine/control/search/ws_files.h"

#include "engine/control/fs/file_system.h"
#include "engine/control/fsreq/fs_requests.h"
#include "engine/control/keyref/keyref.h"
#include "engine/foundation/dataset/dataset.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/include/be_status.h"

#include <utf8proc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace {


// ---- Name matching ----

bool is_ascii(std::string_view s) {
    // Read as unsigned char: where char is signed, bytes from 0x80 up would be negative and pass
    // as ASCII.
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

// The form both sides are compared in: NFC, case-folded when asked. A name
// that is not valid UTF-8 is compared by its bytes.
void comparable(std::string &out, std::string_view in, bool fold) {
    // A shortcut with the same outcome: NFC leaves ASCII unchanged, and folding it only lowers A
    // to Z.
    if (is_ascii(in)) {
        out.assign(in.data(), in.size());
        if (fold)
            for (char &c : out)
                if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        return;
    }
    utf8proc_uint8_t *mapped = nullptr;
    // Composing makes "e" plus a combining acute equal to the single character U+00E9. Case
    // folding can change the length, as with a sharp s that becomes "ss", so lengths are taken
    // after mapping.
    const int options = UTF8PROC_STABLE | UTF8PROC_COMPOSE | (fold ? UTF8PROC_CASEFOLD : 0);
    const utf8proc_ssize_t n =
        utf8proc_map(reinterpret_cast<const utf8proc_uint8_t *>(in.data()),
                     utf8proc_ssize_t(in.size()), &mapped, utf8proc_option_t(options));
    if (n >= 0)
        out.assign(reinterpret_cast<const char *>(mapped), size_t(n));
    else
        out.assign(in.data(), in.size());
    free(mapped);
}

// Prepares the pattern once and then brings each name into the same form, so that comparing the
// two is plain byte work. Because matches() writes to scratch, one matcher cannot serve two
// threads at once.
struct NameMatcher {
    std::string pattern;
    std::string scratch;  // reused for every name
    bool fold = false;
    uint32_t flags = 0;

    explicit NameMatcher(const SearchInfo *info)
        : fold(info->options & SEARCH_CASE_INSENSITIVE), flags(info->flags) {
        comparable(pattern, info->name, fold);
    }
    bool matches(const char *name) {
        // Reads at most 256 bytes, so a name that fills its field without a terminator is still
        // handled.
        comparable(scratch, std::string_view(name, strnlen(name, 256)), fold);
        const std::string_view s(scratch), p(pattern);
        // An empty pattern is found nowhere.
        const bool found = !p.empty() && s.find(p) != std::string_view::npos;
        // The whole mask has to be set, and it is tested before the start and end flags, which
        // then play no part. With an empty pattern this form accepts every name.
        if ((flags & SEARCH_NOT_CONTAINS) == SEARCH_NOT_CONTAINS) return !found;
        if (!found) return false;
        const bool start = flags & SEARCH_AT_START, end = flags & SEARCH_AT_END;
        // Both flags together mean equality, not two separate tests: "abxab" starts and ends with
        // "ab" but does not match it.
        if (start && end) return s == p;
        if (start) return s.substr(0, p.size()) == p;
        if (end) return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
        return true;
    }
};

// ---- Criteria ----

bool match_size(const SearchInfo *info, const NodeInfo *ni) {
    if (ni->flags & NI_FOLDER) return false;
    int64_t size = 0;
    if (info->flags & SEARCH_DATA_FORK) size += ni->dsize;
    if (info->flags & SEARCH_RSRC_FORK) size += int64_t(ni->rsize);
    return info->size_min <= size && size <= info->size_max;
}

// Tests the creation date if SEARCH_CREATED is set, else the modification date; both limits are
// inclusive and folders never match.
bool match_date(const SearchInfo *info, const NodeInfo *ni) {
    if (ni->flags & NI_FOLDER) return false;
    const int64_t date = (info->flags & SEARCH_CREATED) ? ni->created_date : ni->modified_date;
    return info->date_min <= date && date <= info->date_max;
}

// The run's state besides the SearchInfo.
struct Run {
    SearchInfo *info;
    NameMatcher *names;  // name searches only
    BeStatus *st;
    bool failed = false;  // a write to the stream failed
    int write_errno = 0;

    // Both flags end the loops in the same way. The difference comes in search_execute: an abort
    // throws the results away, an early end keeps them.
    bool stop() const { return st->abort_flag || st->early_end_flag; }
    bool matches(const NodeInfo *ni) {
        // A name search leaves info->match unset, so names has to be checked first.
        return names ? names->matches(ni->name) : info->match(info, ni);
    }
};

// Writes the waiting rows and empties the buffer. True means there is room to go on; after a first
// failure it returns false without writing again.
bool write_waiting(Run &run) {
    SearchInfo *info = run.info;
    const int32_t n = info->buffer->count;
    if (n <= 0 || run.failed) return !run.failed;
    // Cleared so that an errno left over from an earlier call is not taken for the reason of this
    // failure.
    errno = 0;
    if (file_write_large(info->file, info->buffer->data, int64_t(n) * int64_t(sizeof(SearchResult))) != 0) {
        run.failed = true;
        run.write_errno = errno;
        return false;
    }
    // Called after the rows went to the file and before the count is reset, with the number of
    // rows in this batch.
    if (info->written) info->written(info->written_arg, n);
    info->buffer->count = 0;
    return true;
}

void add_result(Run &run) {
    SearchInfo *info = run.info;
    // A full buffer is written before the next row goes in, so it never holds more than
    // kSearchBatch rows. If that write fails the row is dropped, and run.failed ends the search.
    if (info->buffer->count >= kSearchBatch && !write_waiting(run)) return;
    if (!membuf_append(info->buffer, &info->current, 1)) {
        run.failed = true;
        run.write_errno = ENOMEM;
        return;
    }
    info->count++;
    // The status text shows this value through %v0.
    run.st->v[0] = info->count;
}

// A node's record with the keyrefs of its scan, as the browser shows it.
int node_info_in(FileSystem *fs, int64_t prefix, int64_t keynum, NodeInfo *ni) {
    if (fs_node_info(fs, keynum, ni) != 0) return -1;
    // Keeps the key number and replaces everything above it with the prefix of this file system.
    ni->keyref = (ni->keyref & kKeynumMask) | prefix;
    // A parent that is the scan's own node takes just bits 56 to 59 of the prefix; any other
    // parent takes the prefix whole.
    if ((ni->parent_keyref & kKeynumMask) == kKnScan)
        ni->parent_keyref = (prefix & 0x0F00000000000000LL) | kKnScan;
    else
        ni->parent_keyref = (ni->parent_keyref & kKeynumMask) | prefix;
    return 0;
}

// Records a matching node: its parent's name goes with it, and a node
// whose parent cannot be made is not recorded.
void record_match(Run &run, const NodeInfo *ni) {
    SearchInfo *info = run.info;
    NodeInfo parent;
    // Finds the parent by its keyref, so the callers must have put the prefix into parent_keyref
    // before this point.
    if (fs_node_info_by_keyref(ni->parent_keyref, &parent) != 0) return;
    info->current.node = *ni;
    // info->current is reused for every match; clearing the field removes the tail of a longer
    // name from the match before.
    memset(info->current.parent_name, 0, sizeof info->current.parent_name);
    memcpy(info->current.parent_name, parent.name, strnlen(parent.name, sizeof parent.name - 1));
    add_result(run);
    bestatus_printf_msg(loc_str_format("Found %u matches"), unsigned(info->count));
}

void search_all(Run &run) {
    MemBuf *list = fs_list_for_keyrefs(run.info->keyrefs);
    FileSystem **fss = reinterpret_cast<FileSystem **>(list->data);
    // Added up over all file systems before the first is searched, so progress runs once from 0 to
    // the total.
    int64_t total = 0;
    for (int32_t i = 0; i < list->count; i++) total += fss[i]->n_keys_total;
    run.st->max_progress = total;
    bestatus_set_progress_fmt(loc_str("Searched %p of %P items"));
    bestatus_set_summary_fmt(loc_str("Searched %p of %P items. %v0 result(s) found."));
    NodeInfo ni;
    for (int32_t i = 0; i < list->count && !run.failed; i++) {
        FileSystem *fs = fss[i];
        const int64_t prefix = fs_keyref_prefix(fs);
        for (int64_t kn = 0; kn < fs->n_keys_total && !run.failed; kn++) {
            if (run.stop()) break;
            // Counted before the node is read, so key numbers without a usable node still move the
            // progress on to its total.
            run.st->progress++;
            if (node_info_in(fs, prefix, kn, &ni) != 0) continue;
            if (run.matches(&ni)) record_match(run, &ni);
        }
        // The break above leaves just the inner loop; this one keeps the next file system from
        // being started.
        if (run.stop()) break;
    }
    membuf_free(list);
}

// One folder's files before its sub-folders' contents; a folder met again
// (a damaged catalog's loop) is not entered twice.
void search_folder(Run &run, FileSystem *fs, int64_t keynum) {
    // The number of items below a folder is not known in advance, so no total is given and the
    // progress text is left empty.
    run.st->max_progress = -1;
    bestatus_set_progress_fmt("");
    bestatus_set_summary_fmt(loc_str("Searching selected folder. %v0 result(s) found."));
    const int64_t prefix = fs_keyref_prefix(fs);
    // An explicit stack in place of recursion, so a deep folder tree does not use up the call
    // stack. It holds bare key numbers without the prefix.
    std::vector<int64_t> pending{keynum};
    std::unordered_set<int64_t> entered;
    std::vector<int64_t> subfolders;
    MemBuf *children = membuf_new();
    while (!pending.empty() && !run.failed && !run.stop()) {
        const int64_t folder = pending.back();
        pending.pop_back();
        if (!entered.insert(folder).second) continue;
        children->count = 0;
        // The one buffer serves all folders, so count and element size are set afresh before each
        // call. The size is checked again afterwards, because the data is then read as NodeInfo
        // records.
        children->element_size = int32_t(sizeof(NodeInfo));
        if (fs_children_info(fs, folder, children) != 0) continue;
        if (children->element_size != int32_t(sizeof(NodeInfo))) continue;
        subfolders.clear();
        NodeInfo *ni = reinterpret_cast<NodeInfo *>(children->data);
        for (int32_t i = 0; i < children->count && !run.failed; i++) {
            if (run.stop()) break;
            run.st->progress++;
            NodeInfo &child = ni[i];
            child.keyref = (child.keyref & kKeynumMask) | prefix;
            child.parent_keyref = (child.parent_keyref & kKeynumMask) | prefix;
            // Noted whether or not the folder itself matches, since its contents must be searched
            // either way. Sub-folders A, B are pushed as B, A, so that A is popped first.
            if (child.flags & NI_FOLDER) subfolders.push_back(child.keyref & kKeynumMask);
            if (run.matches(&child)) record_match(run, &child);
        }
        // The first sub-folder is searched next.
        pending.insert(pending.end(), subfolders.rbegin(), subfolders.rend());
    }
    membuf_free(children);
}

// Hands out two buffers in turn: a returned name stays valid through one more call on the same
// object, and the second call after it overwrites the text.
struct NameBuffers {
    char text[2][32];
    int next = 0;
    const char *put(const char *fmt, int32_t set) {
        char *b = text[next];
        next ^= 1;
        snprintf(b, sizeof text[0], fmt, int(set));
        return b;
    }
};
// Separate pairs, so asking for a keyref file name does not use up a result file name, or the
// other way round.
NameBuffers g_result_names, g_keyref_names;

}  // namespace

// Runs the same matcher as a search, so one name can be tested by the same rules; the pattern is
// prepared anew at each call.
bool search_name_matches(const SearchInfo *info, const char *name) {
    if (!info || !name) return false;
    NameMatcher m(info);
    return m.matches(name);
}

// Writes the matches to the set's file and returns 0, -5 for an abort, -15 for an unknown
// criterion or -1 for other failures. An early end is a success that keeps the matches found so
// far.
int search_execute(SearchInfo *info, TempFiles *root) {
    if (!info) return -1;
    NameMatcher *names = nullptr;
    // The criterion is settled before any file is touched, so an unknown one leaves the existing
    // set as it was.
    switch (info->criterion) {
        case SEARCH_BY_NAME:
            break;
        case SEARCH_BY_SIZE:
            info->match = match_size;
            break;
        case SEARCH_BY_DATE:
            info->match = match_date;
            break;
        default:
            return -15;
    }
    // Needed until the last tf_unlink. The buffers alternate, so search_file_name may be called at
    // most once more in between.
    const char *file_name = search_file_name(info->set);
    // A stale keyref file would describe the set's old matches.
    tf_unlink(root, search_keyref_file_name(info->set));
    info->count = 0;
    info->file = ws_create_file(root, file_name, FILE_TYPE_GZIP);
    if (!info->file) {
        add_error_errno(637);
        return -1;
    }
    BeStatus *st = bestatus();
    bestatus_set_can_early_end(1);
    st->v[0] = 0;
    st->progress = 0;
    NameMatcher matcher(info);
    if (info->criterion == SEARCH_BY_NAME) names = &matcher;
    Run run{info, names, st};
    info->buffer = membuf_new();
    info->buffer->element_size = int32_t(sizeof(SearchResult));

    const int64_t *kr = info->keyrefs && info->keyrefs->data && info->keyrefs->count > 0
                            ? reinterpret_cast<const int64_t *>(info->keyrefs->data)
                            : nullptr;
    // A folder search uses just the first keyref. If there is none, or it has no file system,
    // nothing is searched and the run ends with an empty set and 0.
    if (info->flags & SEARCH_IN_FOLDER) {
        FileSystem *fs = kr ? fs_find_by_keyref(kr[0]) : nullptr;
        if (fs) search_folder(run, fs, keyref_keynum(kr[0]));
    } else {
        search_all(run);
    }

    // Taken before the flag is cleared below. An aborted run skips the last write, because its
    // file is removed anyway.
    const bool aborted = st->abort_flag != 0;
    if (!aborted) write_waiting(run);
    // Compressed output may still be held back until the close, so the close can be what reveals a
    // failed write. An earlier failure keeps its own errno.
    if (file_close_status(info->file) != 0 && !run.failed) {
        run.failed = true;
        run.write_errno = errno;
    }
    file_free(&info->file);
    bestatus_set_can_early_end(0);
    membuf_free(info->buffer);
    info->buffer = nullptr;
    int result = 0;
    // An abort is judged first, so a write error in an aborted run is not reported as an error.
    if (aborted) {
        st->abort_flag = 0;
        info->count = 0;
        result = -5;
    } else if (run.failed) {
        // A set that could not be written whole is no set.
        errno = run.write_errno;
        add_error_errno(637);
        info->count = 0;
        result = -1;
    }
    // The count is 0 after no match, an abort or a failure, so all three leave no file behind and
    // search_file_exists then finds no set.
    if (info->count == 0) tf_unlink(root, file_name);
    return result;
}

const char *search_file_name(int32_t set) {
    return g_result_names.put("search.%d", set);
}

const char *search_keyref_file_name(int32_t set) {
    return g_keyref_names.put("search.%d.kr", set);
}

int search_file_exists(TempFiles *root, int32_t set) {
    return ws_regular_file_exists(root, search_file_name(set));
}

int search_keyref_file_exists(TempFiles *root, int32_t set) {
    return ws_regular_file_exists(root, search_keyref_file_name(set));
}

void search_remove_set(TempFiles *root, int32_t set) {
    // The keyref file goes first, so stopping between the two steps cannot leave one that
    // describes a missing result file.
    tf_unlink(root, search_keyref_file_name(set));
    tf_unlink(root, search_file_name(set));
}
