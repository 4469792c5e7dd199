// The selected file as the application tells the previewer of it
// (little-endian, one record, unused bytes zero).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

struct NewFileSelection {
    int64_t keyref;         // the selected node
    int32_t suspect;        // 1: it was being previewed when the previewer last crashed
    int32_t state;          // 2 marked bad, 1 marked good, else 0
    int64_t size;           // data fork bytes
    int64_t rsize;          // resource fork bytes (a 32-bit value, sign-extended)
    int64_t modified_date;  // seconds since 1970
    char name[512];         // UTF-8, NUL-terminated
    char kind[512];         // the kind text of the name's extension; empty for none
    char type[128];         // the node's file-type text
    char cache_path[1024];  // the recovered preview file; empty for none
};
static_assert(std::endian::native == std::endian::little);
static_assert(sizeof(NewFileSelection) == 2216);
static_assert(offsetof(NewFileSelection, keyref) == 0);
static_assert(offsetof(NewFileSelection, suspect) == 8);
static_assert(offsetof(NewFileSelection, state) == 12);
static_assert(offsetof(NewFileSelection, size) == 16);
static_assert(offsetof(NewFileSelection, rsize) == 24);
static_assert(offsetof(NewFileSelection, modified_date) == 32);
static_assert(offsetof(NewFileSelection, name) == 40);
static_assert(offsetof(NewFileSelection, kind) == 552);
static_assert(offsetof(NewFileSelection, type) == 1064);
static_assert(offsetof(NewFileSelection, cache_path) == 1192);

// Copies UTF-8 text into a field of cap bytes with its NUL, cut where it
// does not fit at the start of a character, never inside one; the rest of
// the field is zeroed.
inline void nfs_copy_text(char *field, size_t cap, std::string_view text) {
    size_t n = text.size() < cap - 1 ? text.size() : cap - 1;
    if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    memset(field, 0, cap);
    memcpy(field, text.data(), n);
}

// A path is never cut (a cut path names another file): false when it does
// not fit, and the field stays empty.
inline bool nfs_copy_path(char *field, size_t cap, std::string_view path) {
    memset(field, 0, cap);
    if (path.size() >= cap || path.find('\0') != std::string_view::npos) return false;
    memcpy(field, path.data(), path.size());
    return true;
}
