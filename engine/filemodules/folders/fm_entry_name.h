// The one cleaning of reconstructed-file and folder names, which come from
// the medium (titles, subjects, archive members): no '/', no NUL or control
// characters, valid UTF-8, and a length the catalog can hold.
#pragma once

#include <cstddef>

// Cleans length bytes of name into out (out_size > 0): '/' becomes the slash
// replacement character ('_' when none is set), NUL and control characters
// are dropped, invalid UTF-8 becomes U+FFFD, and the result is cut at max_bytes
// (and out_size - 1) on a character boundary. The length of the result.
size_t fm_clean_name(const char *name, size_t length, char *out, size_t out_size, size_t max_bytes);
// 1 for "", "." and "..".
int fm_name_is_reserved(const char *name);
