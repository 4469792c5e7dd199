// The audio modules (WAV, Ogg, MP3): their registration functions. Their
// slots are made of the image modules' helpers (image_module.h).
#pragma once

#include <cstdint>

// Registration functions (phase 0 registers, phase 1 does nothing).
void wav_register(int phase, uint32_t fm_id);
void ogg_register(int phase, uint32_t fm_id);
void mp3_register(int phase, uint32_t fm_id);

struct FilModule;
struct FmInfoNode;
struct SpanRecord;

// A max_file_size of the module's own node that no group passes on (the WAV
// and Ogg limits): into m->max_file_size.
void audio_own_max_file_size(FilModule *m, FmInfoNode *node, int64_t dflt);

// The audio modules' name maker: the name stored in "cbrnames" at the
// offset in payload field name_at (up to size - 1 bytes), else fallback
// (a format with one %s for the folder's number text), as a 0644 entry.
int audio_add_named_file(FilModule *m, SpanRecord *span, int32_t name_at, int32_t size,
                         const char *fallback);
// The name's offset in "cbrnames" for payload field name_at; nothing when
// the name cannot be stored.
void audio_store_name(FilModule *m, SpanRecord *span, int32_t name_at, const char *name);
