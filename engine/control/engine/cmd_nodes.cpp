// Commands of the results browser and the block viewer: node records,
// parents, fork starts, file data and extents, medium bytes, attributes,
// selection and tree totals. Each finds its scan or file system by keyref.
#include "engine/control/bridge/sc_protocol.h"
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/fsreq/fs_requests.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/node_info.h"
#include "engine/media/media/media.h"

#include <cstdlib>
#include <cstring>

namespace {

// What a module's xattr_list answers: one record per attribute, the name and
// the value on the heap (free()).
struct FsXattrRecord {
    int64_t word;
    char *name;
    uint8_t *data;
    int64_t length;
};
// The records are filled in by the file system modules, so this layout has to match theirs byte
// for byte.
static_assert(sizeof(FsXattrRecord) == 32);
static_assert(offsetof(FsXattrRecord, name) == 8);
static_assert(offsetof(FsXattrRecord, data) == 16);
static_assert(offsetof(FsXattrRecord, length) == 24);

int32_t keyref_count(const MemBuf *mb) {
    if (!mb || !mb->data || mb->count <= 0) return 0;
    // Works from the byte length, whatever the element size: 24 elements of size 1 and 3 elements
    // of size 8 both give 3 keyrefs. A size of 0 or less counts as 1, and trailing bytes too few
    // for a keyref are dropped. The product is taken in 64 bits so that it can't overflow.
    return int32_t(int64_t(mb->count) * (mb->element_size > 0 ? mb->element_size : 1) / 8);
}

// The peer's length as the viewers take it: short answers are fine, a huge
// allocation is not.
int64_t capped_length(int64_t length) {
    return length > ScanEngine::kMaxDataAnswer ? ScanEngine::kMaxDataAnswer : length;
}

void free_xattr_list(MemBuf *mb) {
    if (!mb) return;
    // The fields are freed only when the record size matches; otherwise they would be read at the
    // wrong offsets, so just the buffer goes.
    if (mb->element_size == int32_t(sizeof(FsXattrRecord)) && mb->data) {
        auto *rec = reinterpret_cast<FsXattrRecord *>(mb->data);
        for (int32_t i = 0; i < mb->count; i++) {
            free(rec[i].name);
            free(rec[i].data);
        }
    }
    membuf_free(mb);
}

// One keyref's totals added to info: a scan's, else its subtree's.
int add_tree_info(int64_t keyref, int32_t flags, TreeInfo *info) {
    // Answers -1 when the keyref leads to no scan or file system. Callers may pass the same info
    // again to sum several keyrefs, as tree_info_list does.
    if (keyref_is_scan(keyref)) {
        ScanContext *c = scx_from_keyref(keyref);
        return c ? scx_tree_info(c, info, flags) : -1;
    }
    FileSystem *fs = fs_find_by_keyref(keyref);
    return fs ? fs_tree_info(fs, keyref_keynum(keyref), info, flags) : -1;
}

void log_tree_result(int status) {
    if (status == 0)
        log_printf("Gathering tree info succeeded.");
    else
        log_printf("Gathering tree info failed: %s", engine_errors_string());
}

}  // namespace

// ---- Node queries ----

int ScanEngine::node_info(NodeInfo *out, int64_t keyref) {
    CmdFrame frame("-[ScanEngine node_info:with_keyref:]");
    if (!out) return frame.exit(-1);
    return frame.exit(fs_node_info_by_keyref(keyref, out));
}

void ScanEngine::node_info_async(int64_t keyref) {
    MemBuf *mb = membuf_new();
    mb->element_size = int32_t(sizeof(NodeInfo));
    int status;
    {
        // The inner block closes the frame before control_ is told, so the exit line is logged,
        // the prefix popped and the depth lowered before the completion is sent.
        CmdFrame frame("-[ScanEngine node_info_async:]");
        auto *ni = static_cast<NodeInfo *>(membuf_append(mb, nullptr, 1));
        // Zeroed so that fields a failed lookup leaves unwritten hold no stray heap bytes; the
        // record goes out with a failing status too.
        if (ni) memset(ni, 0, sizeof *ni);
        // Without room for the record the status is -11, and the buffer is still handed over.
        status = ni ? fs_node_info_by_keyref(keyref, ni) : -11;
        frame.exit(status);
    }
    control_->node_info_complete1(mb, status);
}

MemBuf *ScanEngine::node_info_list(MemBuf *keyrefs) {
    CmdFrame frame("-[ScanEngine node_info_list:]");
    MemBuf *mb = fs_node_info_list(keyrefs);
    // The command takes over the caller's list and frees it, whatever the lookup answered.
    membuf_free(keyrefs);
    return frame.exit_ptr(mb);
}

void ScanEngine::node_info_list_async(MemBuf *keyrefs) {
    MemBuf *mb;
    {
        CmdFrame frame("-[ScanEngine node_info_list_async:]");
        mb = fs_node_info_list(keyrefs);
        membuf_free(keyrefs);
        frame.exit_ptr(mb);
    }
    // A failed lookup shows here as a null buffer; the status is 0 either way.
    control_->node_info_complete1(mb, 0);
}

MemBuf *ScanEngine::node_children_info(int64_t keyref) {
    CmdFrame frame("-[ScanEngine node_children_info:]");
    MemBuf *mb = membuf_new();
    // The status is not looked at: the caller gets the buffer whether or not the lookup succeeded.
    // The async form below passes the status on.
    fs_children_info_by_keyref(keyref, mb);
    return frame.exit_ptr(mb);
}

void ScanEngine::node_children_info_async(int64_t keyref) {
    MemBuf *mb = membuf_new();
    int status;
    {
        CmdFrame frame("-[ScanEngine node_children_info_async:]");
        status = fs_children_info_by_keyref(keyref, mb);
        frame.exit(status);
    }
    control_->node_info_complete1(mb, status);
}

int ScanEngine::node_children_page(int64_t keyref, int32_t start, int32_t count, MemBuf *out) {
    CmdFrame frame("-[ScanEngine node_children_page:start:count:]");
    // The cursor is a member, so what one page call leaves in it is there for the next. The result
    // doubles as the frame's status: a count of 0 or more logs a plain exit, a negative one a
    // failure.
    const int total = fs_children_page_by_keyref(keyref, start, count, out, &folder_cursor_);
    return frame.exit(total);
}

void ScanEngine::node_children_page_async(int64_t keyref, int32_t start, int32_t count) {
    MemBuf *mb = membuf_new();
    // The call opens and closes its own frame, so the completion again goes out after the exit
    // line.
    const int status = node_children_page(keyref, start, count, mb);
    control_->node_info_complete1(mb, status);
}

int ScanEngine::node_parent(int64_t keyref, int64_t *parent) {
    CmdFrame frame("-[ScanEngine node_parent:parent:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (!fs || !parent) return frame.exit(-1);
    int64_t kn = 0;
    const int r = fs_node_parent(fs, keyref_keynum(keyref), &kn);
    // The parent's keyref keeps the child's bits above the keynum mask and takes only the keynum
    // from the file system. Both sides are masked so that stray high bits in kn can't alter the
    // upper part. On failure *parent is left as it was.
    if (r == 0) *parent = (keyref & ~kKeynumMask) | (kn & kKeynumMask);
    return frame.exit(r);
}

int64_t ScanEngine::fork_start(int64_t keyref, int32_t fork) {
    CmdFrame frame("-[ScanEngine fork_start:fork:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (!fs) {
        log_printf("No fs for keyref %llx", (unsigned long long)keyref);
        frame.exit(-1);
        return -1;
    }
    const int64_t pos = fs_fork_start(fs, keyref_keynum(keyref), fork);
    log_printf("fork_start(%llx, %d) = %llx", (unsigned long long)keyref, fork,
               (unsigned long long)pos);
    // Only a negative position is narrowed to the frame's int status. A valid start such as
    // 0x80000000 would turn negative as an int and be logged as a failure, so it is reported as 0
    // and returned whole below.
    frame.exit(pos < 0 ? int(pos) : 0);
    return pos;
}

MemBuf *ScanEngine::file_data(int64_t keyref, int64_t offset, int64_t length, int32_t fork) {
    CmdFrame frame("-[ScanEngine file_data:offset:length:fork:]");
    // The template argument is spelled out because T can't be deduced from a bare nullptr.
    if (offset < 0 || length < 1) return frame.exit_ptr<MemBuf>(nullptr);
    FileSystem *fs = fs_find_by_keyref(keyref);
    if (!fs || !fs_is_ready(fs)) return frame.exit_ptr<MemBuf>(nullptr);
    // A length over the cap is cut, not refused, so the caller may get fewer bytes than it asked
    // for and must go by the buffer's count.
    return frame.exit_ptr(fs_file_data(fs, keyref_keynum(keyref), offset, capped_length(length), fork));
}

MemBuf *ScanEngine::file_extents(int64_t keyref, int32_t fork) {
    CmdFrame frame("-[ScanEngine file_extents:fork:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    MemBuf *mb = fs ? fs_file_extents(fs, keyref_keynum(keyref), fork) : nullptr;
    // An empty list is turned into null, so callers have one form of "no extents" to test. The
    // frame logs that as a failure with -1.
    if (mb && mb->count <= 0) {
        membuf_free(mb);
        mb = nullptr;
    }
    return frame.exit_ptr(mb);
}

MemBuf *ScanEngine::media_data(int32_t media_id, int64_t start, int64_t length) {
    CmdFrame frame("-[ScanEngine media_data:start:length:]");
    if (start < 0 || length < 1) return frame.exit_ptr<MemBuf>(nullptr);
    // The cap comes before the cast: a length of 0x100000001 cast first would become 1. This
    // relies on kMaxDataAnswer fitting in 32 bits.
    return frame.exit_ptr(media_data_by_id(media_id, start, int32_t(capped_length(length))));
}

void ScanEngine::get_root_keyrefs(MemBuf *out) {
    CmdFrame frame("-[ScanEngine get_root_keyrefs:]");
    // The status reaches only the log, since the command answers nothing; the caller keeps
    // ownership of out.
    frame.exit(fs_root_keyref_list(out));
}

// Copies the module's heap records into strings of its own and then frees the list. nullopt means
// no usable list could be had, while an empty vector means a list without named records.
std::optional<std::vector<XattrValue>> ScanEngine::extended_attributes_for_keyref(int64_t keyref) {
    CmdFrame frame("-[ScanEngine extended_attributes_for_keyref:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    MemBuf *mb = fs ? fs_xattr_list(fs, keyref_keynum(keyref)) : nullptr;
    if (!mb || mb->element_size != int32_t(sizeof(FsXattrRecord))) {
        // A list of another record size is not ours to free by its fields.
        if (mb) membuf_free(mb);
        frame.exit(-1);
        return std::nullopt;
    }
    std::vector<XattrValue> out;
    const auto *rec = reinterpret_cast<const FsXattrRecord *>(mb->data);
    for (int32_t i = 0; mb->data && i < mb->count; i++) {
        // A record without a name is left out of the answer, but its value is still freed with the
        // list.
        if (!rec[i].name) continue;
        XattrValue v;
        v.name = rec[i].name;
        // An attribute with no value or a length of 0 is kept, with empty data.
        if (rec[i].data && rec[i].length > 0)
            v.data.assign(reinterpret_cast<const char *>(rec[i].data), size_t(rec[i].length));
        out.push_back(std::move(v));
    }
    // Frees the names and values of all records, so rec must not be used after this; out holds
    // only copies.
    free_xattr_list(mb);
    frame.exit(0);
    return out;
}

std::optional<std::string> ScanEngine::compressed_info_for_keyref(int64_t keyref) {
    CmdFrame frame("-[ScanEngine compressed_info_for_keyref:]");
    FileSystem *fs = fs_find_by_keyref(keyref);
    int64_t sizes[2] = {0, 0};
    // The sizes are used only when the call answers 0; any other status gives nullopt, so a caller
    // never sees the two zeros set above as a failed result.
    if (!fs || fs_compressed_info(fs, keyref_keynum(keyref), sizes, 0) != 0) {
        frame.exit(-1);
        return std::nullopt;
    }
    frame.exit(0);
    // The answer is the raw 16 bytes of the two 64-bit numbers in host byte order, not text, so
    // the length is given and zero bytes are kept.
    return std::string(reinterpret_cast<const char *>(sizes), sizeof sizes);
}

int ScanEngine::make_file_listing(int64_t, int32_t) {
    CmdFrame frame("-[ScanEngine make_file_listing:options:]");
    return frame.exit(-1);
}

// ---- Selection ----

int ScanEngine::node_select(MemBuf *keyrefs, int32_t value) {
    int status;
    {
        CmdFrame frame("-[ScanEngine node_select:value:]");
        status = fs_select_request(keyrefs, value);
        // Here control_ is told while the frame is still open; node_select_list tells it after its
        // frame has closed.
        control_->node_select_complete(status);
        membuf_free(keyrefs);
        frame.exit(status);
    }
    return status;
}

// The list holds groups of keyrefs separated by 0, and each group becomes one selection request.
// With a, b, 0, c, 0, 0, d the requests are {a, b} and {c}; the second 0 in a row makes an empty
// group, so d is never reached. A list that starts with 0 requests nothing and answers 0.
int ScanEngine::node_select_list(MemBuf *keyrefs, int32_t value) {
    int status;
    {
        CmdFrame frame("-[ScanEngine node_select_list:value:]");
        const int32_t n = keyref_count(keyrefs);
        const auto *kr = n ? reinterpret_cast<const int64_t *>(keyrefs->data) : nullptr;
        status = 0;
        MemBuf *group = membuf_new();
        group->element_size = 8;
        for (int32_t i = 0; i < n;) {
            int32_t end = i;
            while (end < n && kr[end] != 0) end++;
            // An empty group ends the walk.
            if (end == i) break;
            // One buffer serves all groups, and resetting the count lets the append overwrite the
            // last one. fs_select_request must therefore be finished with it when it returns.
            group->count = 0;
            membuf_append(group, kr + i, end - i);
            const int x = fs_select_request(group, value);
            // The first failure is the one answered, but later groups are still requested.
            if (x != 0 && status == 0) status = x;
            // Steps over the separating 0. If the last group has none, i becomes n + 1 and the
            // loop ends.
            i = end + 1;
        }
        membuf_free(group);
        membuf_free(keyrefs);
        frame.exit(status);
    }
    control_->node_select_complete(status);
    return status;
}

int ScanEngine::node_select_all(int32_t value) {
    CmdFrame frame("-[ScanEngine node_select_all:]");
    return frame.exit(scx_select_all(value));
}

// ---- Tree totals ----

int ScanEngine::tree_info(int64_t keyref, int32_t flags) {
    CmdFrame frame("-[ScanEngine tree_info:flags:]");
    log_printf("Gathering tree info for keyref %llx, flags=%x", (unsigned long long)keyref, flags);
    TreeInfo info{};
    // Any failure is flattened to -1; the detail is in the error string that log_tree_result
    // writes. The completion below is sent on failure too.
    const int status = add_tree_info(keyref, flags, &info) == 0 ? 0 : -1;
    log_tree_result(status);
    // The receiver copies the record during the call.
    control_->tree_info_complete2(&info, status);
    return frame.exit(status);
}

int ScanEngine::tree_info_selected_async() {
    CmdFrame frame("-[ScanEngine tree_info_selected_async]");
    log_printf("Gathering tree info for selected nodes");
    TreeInfo info{};
    const int status = fs_tree_info_selected_all(&info) == 0 ? 0 : -1;
    log_tree_result(status);
    control_->tree_info_complete2(&info, status);
    return frame.exit(status);
}

std::string ScanEngine::tree_info_selected() {
    CmdFrame frame("-[ScanEngine tree_info_selected]");
    log_printf("Gathering tree info for selected nodes");
    TreeInfo info{};
    // The same gathering as in tree_info_selected_async, but the totals go back to the caller
    // instead of to control_.
    const int status = fs_tree_info_selected_all(&info) == 0 ? 0 : -1;
    log_tree_result(status);
    frame.exit(status);
    if (status != 0) return std::string();
    // The answer is the record's raw bytes, so the reader must use the same TreeInfo layout. An
    // empty string means failure, as a success has sizeof(TreeInfo) bytes even when all totals are
    // 0.
    return std::string(reinterpret_cast<const char *>(&info), sizeof info);
}

int ScanEngine::tree_info_list(const std::string &keyrefs) {
    CmdFrame frame("-[ScanEngine tree_info_list:]");
    log_printf("Gathering tree info for list of nodes");
    TreeInfo info{};
    int status = 0;
    // The string is a packed array of 64-bit keyrefs: 24 bytes make 3, and a tail shorter than 8
    // bytes is ignored. An empty string succeeds with zero totals.
    const size_t n = keyrefs.size() / 8;
    for (size_t i = 0; i < n; i++) {
        int64_t kr;
        // Copied out because a string's bytes need not be aligned for a 64-bit read.
        memcpy(&kr, keyrefs.data() + i * 8, 8);
        if (add_tree_info(kr, 0, &info) != 0) {
            // The first keyref that fails ends the walk, yet the totals gathered up to then are
            // still sent, with status -1.
            status = -1;
            break;
        }
    }
    log_tree_result(status);
    control_->tree_info_complete2(&info, status);
    return frame.exit(status);
}
