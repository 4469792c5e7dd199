// Parses the input as an XML property list and walks the tree it gives.
#include "tools/vxdiskimager/plist/property_list.h"

#include <cstdint>

namespace {

size_t walk(const VX::PropertyList &p, int depth) {
    size_t n = 1;
    // The root is depth 0, so a node at depth 201 still counts as one but its children are not
    // visited, which bounds the recursion.
    if (depth > 200) return n;
    if (p.isDictionary()) {
        for (const auto &[key, value] : *p.dictionary())
            n += key.size_bytes() + walk(value, depth + 1);
    } else if (p.value.type() == typeid(std::shared_ptr<VX::PropertyList::Array>)) {
        for (const auto &value : *p.array()) n += walk(value, depth + 1);
    } else if (p.value.type() == typeid(std::shared_ptr<VX::Buffer>)) {
        n += p.buffer()->count();
    }
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // An exception from the parse, the walk or the lookups is an accepted outcome, so only a crash
    // or a sanitizer report fails.
    try {
        const VX::PropertyList p(data, size);
        walk(p, 0);
        p.valueForKey("resource-fork").valueForKey("blkx");
    } catch (...) {
    }
    return 0;
}
