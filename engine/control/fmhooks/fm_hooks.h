// What the engine's control layer calls of the file-module framework, which
// sits above it. The start-up function fills the table; an empty slot means
// nothing is registered and its call does nothing.
#pragma once

struct FmHooks {
    void (*init)(int flag);  // output folders, shared settings, observers
    void (*register_all)(int phase);
    void (*define_folder_props)();
    void (*set_cbr_name)(const char *text);
    void (*set_force_all_types)(int flag);
};

// Replaces the whole table (NULL empties it).
void engine_set_fm_hooks(const FmHooks *hooks);
const FmHooks *engine_fm_hooks();

// The calls through the table.
void fmh_init(int flag);
void fmh_register_all(int phase);
void fmh_define_folder_props();
void fmh_set_cbr_name(const char *text);
void fmh_set_force_all_types(int flag);
