// The engine's settings file "prefs.plist": a binary property list whose
// root maps section names to dictionaries of key -> value (integer, float,
// string or data). The registry uses a node path as section and a property
// name as key; "Global" holds the engine's own settings and "FM_Src" the
// file-module sources' switches. Changes are made in memory and marked dirty;
// the file is written when asked (prefs_save, the last prefs_resume_writes,
// prefs_load, a home change). Every write gives the file to the real user.
//
// Setters and getters run on the engine thread; loading, writing and the home
// change take the settings lock.
#pragma once

#include <plist/plist.h>

#include <cstddef>
#include <cstdint>

// The file's path from the "-uhome" folder, else the real user's home:
// "<home>/.config/<app name>/prefs.plist"; missing folders are made and given
// to the real user. In the boot environment nothing is done unless a home
// was set explicitly.
void prefs_set_default_path();
// Switches to the settings of another home folder: pending changes go to the
// current file, the new file is read, and keys of the old "Global" section
// that the new one lacks are carried over. 0, or -1 (NULL, a path that does
// not fit, pending changes that could not be written) with the old home and
// settings kept.
int prefs_set_home(const char *home);
int prefs_home_was_set();
// The file's path ("" until known).
const char *prefs_path_cstring();

// Writes pending changes, then reads the file (a missing or unreadable file
// reads as empty settings). 0, or -1 when pending changes could not be
// written (the settings in memory are kept then).
int prefs_load();
// Writes now unless writes are deferred. 0, or -1 when the file could not be
// written: the changes stay pending and the failure is logged.
int prefs_save();
void prefs_defer_writes();
// The last resume writes the pending changes: 0 or -1 as prefs_save.
int prefs_resume_writes();
// Non-zero while changes are not on disk.
int prefs_dirty();

void prefs_clear_all();
void prefs_reset_keep_global();

// Stores value (ownership passes to the settings) in section / key. Dirty
// when the section or key is new or the value differs.
void prefs_set_object(const char *section, const char *key, plist_t value);
void prefs_set_int64(const char *section, const char *key, int64_t value);
void prefs_set_float(const char *section, const char *key, float value);
void prefs_set_string(const char *section, const char *key, const char *text);
void prefs_set_bytes(const char *section, const char *key, const void *bytes, size_t length);

// The value when it exists and has that type, else NULL (owned by the settings).
plist_t prefs_get_object(const char *section, const char *key, plist_type type);
// 0 and the number (integer, float or boolean); -1 when absent or not a number.
int prefs_get_int64(const char *section, const char *key, int64_t *out);
int prefs_get_float(const char *section, const char *key, float *out);
// 0 and at most size - 1 bytes of the text, terminated; -1 when absent or
// not a string.
int prefs_get_string(const char *section, const char *key, char *buffer, size_t size);
// 0 when the value is data of exactly length bytes (copied), else -1.
int prefs_get_bytes(const char *section, const char *key, void *buffer, size_t length);
// Removes the key (nothing when the section does not exist); dirty.
void prefs_remove(const char *section, const char *key);
