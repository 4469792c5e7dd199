#include "engine/foundation/errors/errors.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/fm_registry_internal.h"
#include "engine/foundation/settings/prefs.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace {

constexpr size_t kStringValueSize = 256;

bool is_int_type(uint8_t type) {
    return type == FM_TYPE_BOOL || type == FM_TYPE_INT32 || type == FM_TYPE_INT64;
}

int64_t get_int(const FmValue &v, uint8_t type) {
    switch (type) {
        case FM_TYPE_BOOL:
            return v.b;
        case FM_TYPE_INT32:
            return v.i32;
        case FM_TYPE_INT64:
            return v.i64;
        case FM_TYPE_FLOAT:
            return std::isfinite(v.f) ? int64_t(v.f) : 0;
        default:
            return 0;
    }
}

void put_int(FmValue &v, uint8_t type, int64_t value) {
    v.i64 = 0;
    switch (type) {
        case FM_TYPE_BOOL:
            v.b = value != 0;
            break;
        case FM_TYPE_INT32:
            v.i32 = int32_t(value);
            break;
        default:
            v.i64 = value;
            break;
    }
}

// The node's path as the settings file's section.
struct Section {
    char text[kFmPathSize];
    explicit Section(const FmInfoNode *node) {
        if (fm_node_path_into(node, text, sizeof text) < 0) text[0] = 0;
    }
};

// The node's entry for def, made empty when missing. NULL when memory is short.
FmProperty *entry_for(FmInfoNode *node, const FmPropertyDesc *def) {
    FmProperty *e = fm_property_entry(node, def);
    if (e) return e;
    e = static_cast<FmProperty *>(std::calloc(1, sizeof(FmProperty)));
    if (!e) return nullptr;
    e->node = node;
    e->definition = def;
    FmProperty **link = &node->properties;
    while (*link) link = &(*link)->next;
    *link = e;
    return e;
}

bool declared(const FmProperty *e) {
    return e && (e->flags & FM_PROP_DECLARED);
}

void replace_text(FmValue &v, const char *text) {
    char *copy = text ? strdup(text) : nullptr;
    std::free(v.s);
    v.s = copy;
}

int set_string(FmInfoNode *node, const FmPropertyDesc *def, const char *text, bool notify) {
    FmProperty *e = fm_property_entry(node, def);
    if (!e || def->type != FM_TYPE_STRING) return -1;
    if (text && (!e->value.s || std::strcmp(e->value.s, text) != 0)) {
        char *copy = strdup(text);
        if (!copy) return add_error_ret(-1, 311);
        std::free(e->value.s);
        e->value.s = copy;
    }
    e->flags |= FM_PROP_OWN;
    if (!(e->flags & FM_PROP_NOT_STORED))
        prefs_set_string(Section(node).text, def->name, e->value.s ? e->value.s : "");
    if (notify) notify_post("PrefsChanged", nullptr);
    return 0;
}

// The node and definition named by path and name, or false.
bool resolve(const char *path, const char *name, FmInfoNode **node, const FmPropertyDesc **def) {
    *node = fm_node_find(path);
    *def = fm_property_desc_find(name);
    return *node && *def;
}

bool values_differ(const FmProperty *e, bool *supported) {
    *supported = true;
    const uint8_t type = e->definition->type;
    if (is_int_type(type)) return get_int(e->value, type) != get_int(e->def, type);
    if (type == FM_TYPE_FLOAT) return e->value.f != e->def.f;
    if (type == FM_TYPE_STRING) {
        if (!e->value.s || !e->def.s) {
            add_error(485);
            return true;
        }
        return std::strcmp(e->value.s, e->def.s) != 0;
    }
    add_error(484);
    *supported = false;
    return false;
}

void reset_entry(FmProperty *e) {
    const uint8_t type = e->definition->type;
    if (is_int_type(type))
        put_int(e->value, type, get_int(e->def, type));
    else if (type == FM_TYPE_FLOAT)
        e->value.f = e->def.f;
    else if (type == FM_TYPE_STRING)
        replace_text(e->value, e->def.s);
    else {
        add_error(309);
        return;
    }
    e->flags = (e->flags & ~FM_PROP_OWN) | (e->initial_flags & FM_PROP_OWN);
}

void report_entry(const FmInfoNode *node, const FmProperty *e) {
    Section path(node);
    const char *name = e->definition->name;
    if ((e->flags ^ e->initial_flags) & FM_PROP_OWN)
        log_printf("%s of %s, specified=%d", name, path.text, (e->flags & FM_PROP_OWN) ? 1 : 0);
    const uint8_t type = e->definition->type;
    if (is_int_type(type))
        log_printf("%s of %s = %lld", name, path.text, (long long)get_int(e->value, type));
    else if (type == FM_TYPE_STRING && fm_property_desc_is_secret(e->definition))
        log_printf("%s of %s = (not shown)", name, path.text);
    else if (type == FM_TYPE_STRING)
        log_printf("%s of %s = %s", name, path.text, e->value.s ? e->value.s : "");
    else if (type == FM_TYPE_FLOAT)
        log_printf("%s of %s = %f", name, path.text, double(e->value.f));
    else
        add_error(310);
}

}  // namespace

void fm_entry_free(FmProperty *entry) {
    if (!entry) return;
    if (entry->definition && entry->definition->type == FM_TYPE_STRING) {
        std::free(entry->value.s);
        std::free(entry->def.s);
    }
    std::free(entry);
}

FmProperty *fm_property_entry(FmInfoNode *node, const FmPropertyDesc *def) {
    if (!node || !def) return nullptr;
    for (FmProperty *p = node->properties; p; p = p->next)
        if (p->definition == def) return p;
    return nullptr;
}

FmProperty *fm_property_entry_inherited(FmInfoNode *node, const FmPropertyDesc *def) {
    for (FmInfoNode *n = node; n; n = n->parent) {
        FmProperty *p = fm_property_entry(n, def);
        if (p && (p->flags & FM_PROP_OWN)) return p;
    }
    return nullptr;
}

int64_t fm_property_int_value(const FmProperty *entry) {
    return entry ? get_int(entry->value, entry->definition->type) : 0;
}

FmProperty *fm_property_find(const char *path, const char *name, int create) {
    FmInfoNode *node;
    const FmPropertyDesc *def;
    if (!resolve(path, name, &node, &def)) return nullptr;
    return create ? entry_for(node, def) : fm_property_entry(node, def);
}

int64_t fm_property_define_int(FmInfoNode *node, const FmPropertyDesc *def, int64_t dflt,
                               uint32_t flags) {
    if (!node || !def) return dflt;
    if (!is_int_type(def->type)) return add_error(483), dflt;
    FmProperty *e = fm_property_entry(node, def);
    if (!declared(e)) {
        if (!(e = entry_for(node, def))) return add_error(308), dflt;
        e->flags = FM_PROP_DECLARED | (flags & FM_DEF_NOT_STORED ? FM_PROP_NOT_STORED : 0u);
        e->initial_flags = flags;
        put_int(e->def, def->type, dflt);
        int64_t stored = 0;
        if (prefs_get_int64(Section(node).text, def->name, &stored) == 0) {
            put_int(e->value, def->type, stored);
            e->flags |= FM_PROP_OWN | (flags & FM_DEF_CARRY ? FM_PROP_CARRY : 0u);
        } else {
            put_int(e->value, def->type, dflt);
            if (flags & FM_DEF_OWN_DEFAULT) e->flags |= FM_PROP_OWN;
        }
    }
    if (flags & FM_DEF_INHERIT) {
        if (FmProperty *p = fm_property_entry_inherited(node, def))
            return get_int(p->value, def->type);
    }
    if (!(e->flags & FM_PROP_OWN)) {
        e->flags |= FM_PROP_OWN | (flags & FM_DEF_CARRY ? FM_PROP_CARRY : 0u);
        e->initial_flags |= FM_PROP_OWN;
        put_int(e->value, def->type, dflt);
        if (!(flags & FM_DEF_NOT_STORED))
            prefs_set_int64(Section(node).text, def->name, get_int(e->value, def->type));
    }
    return get_int(e->value, def->type);
}

float fm_property_define_float(FmInfoNode *node, const FmPropertyDesc *def, uint32_t flags,
                               float dflt) {
    if (!node || !def) return dflt;
    if (def->type != FM_TYPE_FLOAT) return add_error(309), dflt;
    FmProperty *e = fm_property_entry(node, def);
    if (!declared(e)) {
        if (!(e = entry_for(node, def))) return add_error(308), dflt;
        e->flags = FM_PROP_DECLARED | (flags & FM_DEF_NOT_STORED ? FM_PROP_NOT_STORED : 0u);
        e->initial_flags = flags;
        e->def.f = dflt;
        float stored = 0;
        if (prefs_get_float(Section(node).text, def->name, &stored) == 0) {
            e->value.f = stored;
            e->flags |= FM_PROP_OWN | (flags & FM_DEF_CARRY ? FM_PROP_CARRY : 0u);
        } else {
            e->value.f = dflt;
            if (flags & FM_DEF_OWN_DEFAULT) e->flags |= FM_PROP_OWN;
        }
    }
    if (flags & FM_DEF_INHERIT) {
        if (FmProperty *p = fm_property_entry_inherited(node, def)) return p->value.f;
    }
    if (!(e->flags & FM_PROP_OWN)) {
        e->flags |= FM_PROP_OWN | (flags & FM_DEF_CARRY ? FM_PROP_CARRY : 0u);
        e->initial_flags |= FM_PROP_OWN;
        e->value.f = dflt;
        if (!(flags & FM_DEF_NOT_STORED)) prefs_set_float(Section(node).text, def->name, dflt);
    }
    return e->value.f;
}

const char *fm_property_define_string(FmInfoNode *node, const FmPropertyDesc *def, const char *dflt,
                                      int inherit) {
    if (!dflt) dflt = "";
    if (!node || !def) return dflt;
    if (def->type != FM_TYPE_STRING) return add_error(309), dflt;
    FmProperty *e = fm_property_entry(node, def);
    if (!declared(e)) {
        if (!(e = entry_for(node, def))) return add_error(311), dflt;
        char stored[kStringValueSize];
        bool found = prefs_get_string(Section(node).text, def->name, stored, sizeof stored) == 0;
        replace_text(e->def, dflt);
        replace_text(e->value, found ? stored : dflt);
        if (!e->def.s || !e->value.s) return add_error(311), dflt;
        e->flags = FM_PROP_DECLARED | (found ? FM_PROP_OWN : 0u);
        e->initial_flags = inherit ? 0u : FM_PROP_OWN;
    }
    if (inherit) {
        if (FmProperty *p = fm_property_entry_inherited(node, def))
            return p->value.s ? p->value.s : "";
    }
    if (!(e->flags & FM_PROP_OWN)) {
        replace_text(e->value, dflt);
        if (!e->value.s) return add_error(311), dflt;
        e->flags |= FM_PROP_OWN;
        prefs_set_string(Section(node).text, def->name, dflt);
    }
    return e->value.s;
}

int fm_property_set_int(FmInfoNode *node, const FmPropertyDesc *def, int64_t value) {
    FmProperty *e = fm_property_entry(node, def);
    if (!e || !is_int_type(def->type)) return -1;
    put_int(e->value, def->type, value);
    e->flags |= FM_PROP_OWN;
    if (!(e->flags & FM_PROP_NOT_STORED))
        prefs_set_int64(Section(node).text, def->name, get_int(e->value, def->type));
    return 0;
}

int fm_property_set_float(FmInfoNode *node, const FmPropertyDesc *def, double value) {
    FmProperty *e = fm_property_entry(node, def);
    if (!e) return -1;
    if (def->type == FM_TYPE_FLOAT) {
        e->value.f = float(value);
        e->flags |= FM_PROP_OWN;
        if (!(e->flags & FM_PROP_NOT_STORED))
            prefs_set_float(Section(node).text, def->name, e->value.f);
        return 0;
    }
    if (!is_int_type(def->type)) return -1;
    // Not a number, or beyond int64: nothing sensible to store.
    if (!(value >= -0x1p63 && value < 0x1p63)) return -1;
    double whole = std::trunc(value);
    if (whole != value)
        log_printf("Setting integer property %s to nonintegral value %f with truncation.",
                   def->name, value);
    return fm_property_set_int(node, def, int64_t(whole));
}

int fm_property_set_float_notify(FmInfoNode *node, const FmPropertyDesc *def, double value) {
    int r = fm_property_set_float(node, def, value);
    if (r == 0) notify_post("PrefsChanged", nullptr);
    return r;
}

int fm_property_set_string(FmInfoNode *node, const FmPropertyDesc *def, const char *text) {
    if (!node || !def) return -1;
    return set_string(node, def, text, true);
}

int fm_property_set_int_by_path(const char *path, const char *name, int64_t value) {
    FmInfoNode *node;
    const FmPropertyDesc *def;
    if (!resolve(path, name, &node, &def) || !is_int_type(def->type)) return -1;
    int result = -1;
    if (fm_property_entry(node, def)) {
        result = fm_property_set_int(node, def, value);
    } else {
        for (FmInfoNode *c = node->first_child; c; c = c->next_sibling)
            if (fm_property_entry(c, def) && fm_property_set_int(c, def, value) == 0) result = 0;
    }
    if (result == 0) notify_post("PrefsChanged", nullptr);
    return result;
}

int fm_property_set_int_by_path_test(const char *path, const char *name, int64_t value, int test) {
    FmInfoNode *node;
    const FmPropertyDesc *def;
    if (!resolve(path, name, &node, &def)) return -1;
    int result = 0;
    if (!test) result = fm_property_set_int(node, def, value);
    if (std::strcmp(def->name, "enabled") == 0 && node->enable_callback)
        result = node->enable_callback(node, node->user_data, value, test);
    if (!test) notify_post("PrefsChanged", nullptr);
    return result;
}

int fm_property_set_float_by_path(const char *path, const char *name, double value) {
    FmInfoNode *node;
    const FmPropertyDesc *def;
    if (!resolve(path, name, &node, &def)) return -1;
    return fm_property_set_float(node, def, value);
}

int fm_property_set_string_by_path(const char *path, const char *name, const char *text) {
    FmInfoNode *node;
    const FmPropertyDesc *def;
    if (!resolve(path, name, &node, &def)) return -1;
    return set_string(node, def, text, false);
}

int fm_property_remove_by_path(const char *path, const char *name, int test) {
    FmInfoNode *node;
    const FmPropertyDesc *def;
    if (!resolve(path, name, &node, &def)) return -1;
    FmProperty *e = fm_property_entry(node, def);
    if (!e) return -1;
    const FmProperty *fallback = nullptr;
    if (std::strcmp(def->name, "enabled") == 0 && node->enable_callback)
        fallback = fm_property_entry_inherited(node->parent, def);
    if (test) {
        if (fallback && fm_property_int_value(fallback) != 0 && fm_property_int_value(e) == 0)
            return node->enable_callback(node, node->user_data, 1, 1);
        return 0;
    }
    if (fallback) node->enable_callback(node, node->user_data, fm_property_int_value(fallback), 0);
    e->flags &= ~FM_PROP_OWN;
    prefs_remove(Section(node).text, def->name);
    notify_post("PrefsChanged", nullptr);
    return 0;
}

int fm_property_remove_setting(const char *path, const char *name) {
    FmInfoNode *node;
    const FmPropertyDesc *def;
    if (!resolve(path, name, &node, &def)) return -1;
    FmProperty *e = fm_property_entry(node, def);
    if (!e) return -1;
    e->flags &= ~FM_PROP_OWN;
    prefs_remove(Section(node).text, def->name);
    return 0;
}

void fm_check_defaults(FmInfoNode *node, int mode) {
    if (!node) return;
    for (FmInfoNode *c = node->first_child; c; c = c->next_sibling) fm_check_defaults(c, mode);
    for (FmProperty *e = node->properties; e; e = e->next) {
        if (!declared(e)) continue;
        bool supported;
        if (!values_differ(e, &supported) || !supported) continue;
        if (mode == 0)
            reset_entry(e);
        else
            report_entry(node, e);
    }
}

void fm_reset_defaults() {
    fm_check_defaults(fm_root(), 0);
    notify_post("PrefsChanged", nullptr);
}

void fm_report_nondefaults() {
    bool pushed = fm_log_push("Def");
    fm_check_defaults(fm_root(), 1);
    if (pushed) log_pop_prefix();
}
