/*
 * Reads and writes the probe helper's answer as a property list. On reading, a wrong size, format
 * or root type rejects the whole answer, while a bad entry merely leaves its field unset. Both
 * directions use the same keys, and a PlistPtr owns the tree so that each return frees it.
 */
#include "gui/drives/disks/probe_answer.h"

#include "engine/foundation/settings/plist_read.h"

#include "gui/drives/disks/udev_record.h"

#include <plist/plist.h>

#include <cstdlib>
#include <memory>

namespace {

// Frees the whole tree, so only roots belong in a PlistPtr; nodes fetched from a dictionary stay
// owned by it.
struct PlistFree {
    void operator()(plist_t p) const { plist_free(p); }
};
using PlistPtr = std::unique_ptr<void, PlistFree>;

std::optional<std::string> text_of(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_STRING) return std::nullopt;
    // By its length: a text may hold a NUL, which the copying getter
    // refuses with an assertion.
    uint64_t len = 0;
    // The pointer belongs to the node, so the text is copied before the tree goes away.
    const char *s = plist_get_string_ptr(node, &len);
    if (!s || len > kProbeAnswerMax) return std::nullopt;
    std::string v(s, size_t(len));
    // Checked before the cut, because udev_cut_utf8() relies on valid UTF-8.
    if (!udev_text_ok(v)) return std::nullopt;
    return udev_cut_utf8(v, kProbeTextMax);
}

std::optional<bool> bool_of(plist_t node) {
    if (!node || plist_get_node_type(node) != PLIST_BOOLEAN) return std::nullopt;
    uint8_t b = 0;
    plist_get_bool_val(node, &b);
    return b != 0;
}

}  // namespace

std::optional<ProbeAnswer> probe_parse_answer(const uint8_t *data, size_t size) {
    if (!data || size == 0 || size > kProbeAnswerMax) return std::nullopt;
    plist_t root = nullptr;
    if (plist_read_checked(data, size, &root) != 0) return std::nullopt;
    PlistPtr hold(root);
    if (!root || plist_get_node_type(root) != PLIST_DICT) return std::nullopt;
    ProbeAnswer a;
    if (plist_t n = plist_dict_get_item(root, kProbeKeyFsType);
        n && plist_get_node_type(n) == PLIST_UINT) {
        uint64_t v = 0;
        plist_get_uint_val(n, &v);
        // A number beyond 32 bits leaves fstype unset instead of being truncated to some other
        // code.
        if (v <= 0xFFFFFFFFu) a.fstype = uint32_t(v);
    }
    a.journaled = bool_of(plist_dict_get_item(root, kProbeKeyJournaled));
    a.blessed = bool_of(plist_dict_get_item(root, kProbeKeyBlessed));
    a.uuid = text_of(plist_dict_get_item(root, kProbeKeyUuid));
    a.name = text_of(plist_dict_get_item(root, kProbeKeyName));
    return a;
}

std::string probe_write_answer(const ProbeAnswer &a) {
    PlistPtr dict(plist_new_dict());
    // The dictionary takes over each new node, so freeing the dictionary is enough. Unset fields
    // write no key, which the reader turns back into unset fields.
    if (a.fstype) plist_dict_set_item(dict.get(), kProbeKeyFsType, plist_new_uint(*a.fstype));
    if (a.journaled)
        plist_dict_set_item(dict.get(), kProbeKeyJournaled, plist_new_bool(*a.journaled));
    if (a.blessed) plist_dict_set_item(dict.get(), kProbeKeyBlessed, plist_new_bool(*a.blessed));
    if (a.uuid) plist_dict_set_item(dict.get(), kProbeKeyUuid, plist_new_string(a.uuid->c_str()));
    if (a.name) plist_dict_set_item(dict.get(), kProbeKeyName, plist_new_string(a.name->c_str()));
    char *xml = nullptr;
    uint32_t len = 0;
    plist_to_xml(dict.get(), &xml, &len);
    std::string out = xml ? std::string(xml, len) : std::string();
    free(xml);
    return out;
}
