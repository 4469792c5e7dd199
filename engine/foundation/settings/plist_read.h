// The one way a property list from outside (a file, a medium, a peer) becomes
// a tree. The library's parsers, its writers, copy and free all recurse once
// per nesting level, and a few hundred crafted bytes can expand to billions
// of nodes; so every list is looked over first, without recursion, and only
// one within the limits of bplist_check.h is parsed.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>

// 0 when the XML text nests <array> and <dict> no deeper than kBplistMaxDepth
// and holds no more than kBplistMaxNodes elements; -1 otherwise, and for text
// whose comments, sections, declarations or tags do not end. Comments, CDATA
// sections, declarations and quoted attribute values are skipped as an XML
// parser skips them.
int xplist_check(const uint8_t *data, size_t size);

enum PlistRefusal : int {
    // malformed (also a key that is not UTF-8), too deep or too many objects
    kPlistRefusedShape = -1,
    kPlistUnreadable = -2,  // passed the look but the library could not parse it
};

// A binary ("bplist00") or XML property list: 0 with the tree in *out (the
// caller frees it), or a PlistRefusal with *out null.
int plist_read_checked(const void *data, size_t size, plist_t *out);

// Why plist_read_checked refused, as a short text for a log line.
const char *plist_refusal_text(int code);
