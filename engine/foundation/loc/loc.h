// Localisation lookup: the engine writes its user-visible texts in English
// and looks each one up, by the English text itself, in one string table of
// the chosen language (be_localized_dir()/<table name>). A text without a
// translation is used unchanged.
//
// The table is loaded by the first lookup after the table name is set, once
// for the life of the process; lookups may come from any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

struct MemBuf;

// Stores up to 63 characters (NULL: none) as the table's file name. Until a
// name is set, lookups answer their keys without trying to load.
void loc_set_table_name(const char *name);
// Names the table after the last component of path (or "localized.strings"
// when that has 64 characters or more) and loads it now: 0 when a table is
// loaded, else -1.
int loc_load_table(const char *path);
// 0: every lookup answers its key.
void loc_set_enabled(int32_t flag);
// Marking wraps every translated text in angle brackets.
void loc_set_marking(int32_t flag);
int32_t loc_marking();

// The translation of key (owned by the table), the marked translation (valid
// until eight more marked lookups on the same thread), or key itself.
const char *loc_str(const char *key);
// Replaces the key held in buffer by its translation: 1 replaced, 0 no
// translation, -1 cut to size - 1 bytes (code 546).
int loc_translate_in_place(char *buffer, int32_t size);
// Translates each "/"-separated component and joins them with "/" into out:
// 0 (code 550 when out filled up and the rest was dropped).
int loc_path_into(const char *key_path, char *out, int32_t size);
// loc_path_into into a per-thread 1024-byte buffer, which is answered.
const char *loc_path(const char *key_path);
// A new byte MemBuf: the non-empty components translated and joined by
// single "/" characters.
MemBuf *loc_path_components(const char *key_path);

// ---- Formats ----
// A translation serves as the format only when it takes the same arguments
// as its key; otherwise the key is used.

// loc_str for a text used as a printf format.
const char *loc_str_format(const char *format_key);
// 1 when translation may stand for key as a format: every conversion takes
// the same argument with the same length modifier and type; else 0.
int loc_format_matches(const char *key, const char *translation);

// The formatted text ("" when empty).
std::string loc_string_format(const char *format_key, ...) __attribute__((format(printf, 1, 2)));
std::string loc_string_vformat(const std::string &format_key, va_list ap);
// Appends the formatted text to mb; answers the new text.
char *loc_membuf_printf(MemBuf *mb, const char *format_key, ...)
    __attribute__((format(printf, 2, 3)));

// ---- Strings ----

// loc_str as a string ("" for NULL).
std::string loc_string(const char *key);
std::string loc_string_from_string(const std::string &key);
// loc_str of the key's text: without a translation that is key.c_str().
const char *loc_str_from_string(const std::string &key);
// The text, "" for NULL.
std::string string_from_cstr(const char *text);
