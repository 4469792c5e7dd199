// Child listings, their pages and search results come from the backend: any
// bytes make whole-record children only, and every text of every item stays
// within its field.
#include "gui/results/tree/cat_item.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    auto top = CatItem::make();
    const bool loaded = top->load_child_nodes(bytes, size);
    const size_t n = size / sizeof(NodeInfo);
    if (loaded != (n > 0) || top->loaded_child_list().size() != n) abort();
    static const char *idents[] = {"created_date", "access_date",      "fragments",
                                   "ok",           "creator_code_str", "type_code_str",
                                   "rsize",        "cat_grp",          "start_block",
                                   "in_qs_cat",    "from_journal",     "compressed"};
    for (const auto &child : top->loaded_child_list()) {
        if (child->parent() != top || child->cname().size() > 256) abort();
        if (child->name().size() > 256) abort();
        for (const char *id : idents) {
            (void)child->valueForIdent(id);
            (void)child->sortValueForIdent(id);
        }
        (void)child->total_size_str();
        (void)child->modified_date_str();
        (void)child->description();
        QByteArray path;
        child->add_keyref_path(&path);
        if (CatItem::existing_item_with_keyref(child->keyref()) == nullptr) abort();
    }
    // A later page appends its whole records after those, rows in order.
    top->append_child_nodes(bytes, size);
    if (top->loaded_child_list().size() != 2 * n) abort();
    for (size_t i = 0; i < top->loaded_child_list().size(); i++)
        if (top->loaded_child_list()[i]->row() != int(i)) abort();
    auto found = CatItem::withSearchResult(bytes, size);
    if (found->parent_name().size() > 256) abort();
    return 0;
}
