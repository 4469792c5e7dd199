// The string table: loading, lookups and the path forms.
#include "engine/foundation/loc/loc.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/hash/hash_table.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf_io.h"
#include "engine/foundation/membuf/membuf_text.h"
#include "engine/foundation/textconv/texttok.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

constexpr int kNameSize = 64;
constexpr int kResultSize = 1024;
constexpr int kMarkedResults = 8;
constexpr int32_t kEntrySize = 24;  // entry header and the translation

struct LocState {
    // Guards the name and every load; a published table is only read.
    std::mutex load_mutex;
    char table_name[kNameSize] = "";
    std::atomic<HashTable *> table{nullptr};
    std::atomic<int32_t> read_failed{0};
    std::atomic<int32_t> translate{1};
    std::atomic<int32_t> marking{0};
};

LocState &state() {
    static LocState s;
    return s;
}

char *&translation_of(HashEntry *entry) {
    return *static_cast<char **>(htab_payload(entry));
}

int free_translation(void *, HashEntry *entry) {
    free(translation_of(entry));
    translation_of(entry) = nullptr;
    return 0;
}

bool is_statement(const MembufToken *t) {
    return t[0].kind == '"' && t[1].kind == '=' && t[2].kind == '"' && t[3].kind == ';';
}

// The table of the file at path, or NULL (read_failed set when the file
// could not be read at all).
HashTable *parse_table(const char *path, bool *read_failed) {
    MemBuf *text = membuf_new();
    if (membuf_read_file(text, path) != 0) {
        *read_failed = true;
        membuf_free(text);
        return nullptr;
    }
    text->element_size = 1;
    const char nul = 0;
    membuf_append(text, &nul, 1);
    if (text->count > 2 && memcmp(text->data, "\xEF\xBB\xBF", 3) == 0)
        membuf_remove(text, nullptr, 0, 3);

    MemBuf *tokens = membuf_new();
    const int32_t n = text->data ? text_tokenize(text->data, "=;", " \t\n", "//", "/*", "*/",
                                                 tokens, 0)
                                 : -1;
    const MembufToken *tok = reinterpret_cast<const MembufToken *>(tokens->data);
    HashTable *table = nullptr;
    int32_t entries = 0;
    bool has_end = false;
    for (int32_t i = 0; i < n && !has_end; i++) has_end = tok[i].kind == ';';
    if (n >= 0 && n < 4) add_error(547);
    if (n >= 4 && has_end) table = htab_new(htab_prime_size(n / 2), 1, kEntrySize);
    for (int32_t i = 0; table && i < n;) {
        if (i + 3 < n && is_statement(tok + i)) {
            HashEntry *e = htab_lookup(table, tok[i].text, 1);
            // The first definition of a key wins.
            if (e && !translation_of(e)) {
                translation_of(e) = strdup(tok[i + 2].text);
                if (translation_of(e)) entries++;
            }
            i += 4;
            continue;
        }
        add_error(548);
        log_printf("Bad strings format near line %d", entries);
        // Go on after the end of the bad statement, so that one stray token
        // does not cost every statement behind it.
        while (i < n && tok[i].kind != ';') i++;
        i++;
    }
    if (table && entries == 0) {
        add_error(549);
        htab_foreach(table, free_translation, nullptr);
        htab_free(&table);
    }
    if (table)
        log_printf("String hash table %d strings, %d collisions", entries, htab_collisions(table));
    membuf_free(tokens);
    membuf_free(text);
    return table;
}

// With the load mutex held.
void load_locked(LocState &s) {
    if (s.table.load(std::memory_order_relaxed)) return;  // never reloaded
    char path[kResultSize];
    snprintf(path, sizeof path, "%s/%s", be_localized_dir(), s.table_name);
    if (!s.read_failed.load(std::memory_order_relaxed)) {
        log_printf("Loading strings from %s", path);
        bool failed = false;
        HashTable *table = parse_table(path, &failed);
        if (failed) s.read_failed.store(1, std::memory_order_release);
        if (table) {
            s.table.store(table, std::memory_order_release);
            return;
        }
    }
    log_printf("Can't load strings from %s", path);
}

// Set while this thread loads: a lookup from inside the loading (a log or
// error text) answers its key instead of waiting for itself.
thread_local bool t_loading = false;

void load_guarded(LocState &s) {
    t_loading = true;
    load_locked(s);
    t_loading = false;
}

HashTable *table_for_lookup() {
    LocState &s = state();
    HashTable *table = s.table.load(std::memory_order_acquire);
    if (table || t_loading || s.read_failed.load(std::memory_order_acquire)) return table;
    std::lock_guard<std::mutex> lock(s.load_mutex);
    if (s.table_name[0]) load_guarded(s);
    return s.table.load(std::memory_order_relaxed);
}

char *next_marked_buffer() {
    thread_local char buffers[kMarkedResults][kResultSize];
    thread_local unsigned next = 0;
    return buffers[next++ % kMarkedResults];
}

}  // namespace

void loc_set_table_name(const char *name) {
    LocState &s = state();
    std::lock_guard<std::mutex> lock(s.load_mutex);
    snprintf(s.table_name, sizeof s.table_name, "%s", name ? name : "");
}

int loc_load_table(const char *path) {
    LocState &s = state();
    const char *slash = path ? strrchr(path, '/') : nullptr;
    const char *name = slash ? slash + 1 : path ? path : "";
    if (strlen(name) >= size_t(kNameSize)) name = "localized.strings";
    std::lock_guard<std::mutex> lock(s.load_mutex);
    snprintf(s.table_name, sizeof s.table_name, "%s", name);
    load_guarded(s);
    return s.table.load(std::memory_order_relaxed) ? 0 : -1;
}

void loc_set_enabled(int32_t flag) {
    state().translate.store(flag, std::memory_order_relaxed);
}

void loc_set_marking(int32_t flag) {
    state().marking.store(flag ? 1 : 0, std::memory_order_relaxed);
}

int32_t loc_marking() {
    return state().marking.load(std::memory_order_relaxed);
}

const char *loc_str(const char *key) {
    if (!key) return key;
    HashTable *table = table_for_lookup();
    if (!table || !state().translate.load(std::memory_order_relaxed)) return key;
    HashEntry *e = htab_lookup(table, key, 0);
    const char *translation = e ? translation_of(e) : nullptr;
    if (!translation) return key;
    if (!loc_marking()) return translation;
    char *marked = next_marked_buffer();
    snprintf(marked, kResultSize, "<%s>", translation);
    return marked;
}

int loc_translate_in_place(char *buffer, int32_t size) {
    if (!buffer) return 0;
    const char *translation = loc_str(buffer);
    if (translation == buffer) return 0;
    const size_t length = strlen(translation);
    if (size > 0 && length < size_t(size)) {
        memmove(buffer, translation, length + 1);
        return 1;
    }
    add_error(546);
    log_printf("Localized string too big: \"%s\" = \"%s\"", buffer, translation);
    if (size > 0) {
        memmove(buffer, translation, size_t(size - 1));
        buffer[size - 1] = 0;
    }
    return -1;
}

int loc_path_into(const char *key_path, char *out, int32_t size) {
    if (!out || size <= 0) return 0;
    out[0] = 0;
    if (!key_path) return 0;
    size_t used = 0;
    for (const char *p = key_path;;) {
        const char *slash = strchr(p, '/');
        const size_t n = slash ? size_t(slash - p) : strlen(p);
        char field[kResultSize];
        const size_t kept = n < sizeof field - 1 ? n : sizeof field - 1;
        memcpy(field, p, kept);
        field[kept] = 0;
        loc_translate_in_place(field, sizeof field);
        const size_t room = size_t(size) - used;
        const int w = snprintf(out + used, room, "%s%s", p == key_path ? "" : "/", field);
        if (w < 0 || size_t(w) >= room) {
            add_error(550);
            break;
        }
        used += size_t(w);
        if (!slash) break;
        p = slash + 1;
    }
    return 0;
}

const char *loc_path(const char *key_path) {
    thread_local char path[kResultSize];
    loc_path_into(key_path, path, sizeof path);
    return path;
}

MemBuf *loc_path_components(const char *key_path) {
    MemBuf *mb = membuf_new();
    std::string component;
    for (const char *p = key_path ? key_path : "";;) {
        const char *slash = strchr(p, '/');
        component.assign(p, slash ? size_t(slash - p) : strlen(p));
        if (!component.empty()) membuf_append_component(mb, loc_str(component.c_str()), "/");
        if (!slash) break;
        p = slash + 1;
    }
    if (mb->count == 0) membuf_append_str(mb, "");
    return mb;
}

std::string loc_string(const char *key) {
    return string_from_cstr(loc_str(key));
}

std::string loc_string_from_string(const std::string &key) {
    return loc_str(key.c_str());
}

const char *loc_str_from_string(const std::string &key) {
    return loc_str(key.c_str());
}

std::string string_from_cstr(const char *text) {
    return text ? std::string(text) : std::string();
}
