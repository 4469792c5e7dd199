/*
 * Takes the HTML and encoding name out of a binary property list held in memory. The bytes must
 * pass the size limits and bplist_check before they are parsed; the lookup then goes from the root
 * dictionary to the main resource and its data, and a missing or wrongly typed node on that way
 * ends in -1 with a reason.
 */
#include "previewer/documents/webarchive.h"

#include "engine/foundation/settings/bplist_check.h"
#include "engine/foundation/settings/plist_read.h"

#include <plist/plist.h>

#include <cstdlib>

namespace skfp {
namespace {

// Frees the whole tree on every return. The nodes looked up below belong to it and must not be
// freed themselves.
struct PlistTree {
    plist_t root = nullptr;
    ~PlistTree() {
        if (root) plist_free(root);
    }
};

}  // namespace

int webarchive_read(const uint8_t *data, size_t size, WebArchivePage *page, std::string *why) {
    why->clear();
    // The library trusts a binary list's offsets and recurses per level.
    if (!data || size < 8 || size > kWebArchiveMaxSize || bplist_check(data, size) != 0) {
        *why = "not a sound binary property list";
        return -1;
    }
    PlistTree tree;
    if (plist_read_checked(data, size, &tree.root) != 0) tree.root = nullptr;
    if (!tree.root || plist_get_node_type(tree.root) != PLIST_DICT) {
        *why = "no dictionary at the top";
        return -1;
    }
    plist_t main = plist_dict_get_item(tree.root, "WebMainResource");
    if (!main || plist_get_node_type(main) != PLIST_DICT) {
        *why = "no WebMainResource";
        return -1;
    }
    plist_t body = plist_dict_get_item(main, "WebResourceData");
    if (!body || plist_get_node_type(body) != PLIST_DATA) {
        *why = "no WebResourceData";
        return -1;
    }
    uint64_t length = 0;
    const char *bytes = plist_get_data_ptr(body, &length);
    if (!bytes && length) {
        *why = "no WebResourceData";
        return -1;
    }
    // Copied because bytes points into the tree, which is freed on return.
    page->html.assign(bytes ? bytes : "", size_t(length));
    page->encoding.clear();
    // Optional: without a string here the page still succeeds, with an empty encoding.
    plist_t enc = plist_dict_get_item(main, "WebResourceTextEncodingName");
    if (enc && plist_get_node_type(enc) == PLIST_STRING) {
        uint64_t n = 0;
        const char *text = plist_get_string_ptr(enc, &n);
        if (text) page->encoding.assign(text, size_t(n));
    }
    return 0;
}

}  // namespace skfp
