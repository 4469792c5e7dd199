// Registration of the mail, SQLite and application-document modules, and
// the slot helpers they share on top of the image modules' ones.
#pragma once

#include "engine/control/filmodule/fil_module.h"

#include <cstdint>

struct FmInfoNode;

// Registration functions (phase 0 registers, phase 1 does nothing).
void endb_register(int phase, uint32_t fm_id);
void emlx_register(int phase, uint32_t fm_id);
void eml_register(int phase, uint32_t fm_id);
void sqlt_register(int phase, uint32_t fm_id);
void indd_register(int phase, uint32_t fm_id);
void acad_register(int phase, uint32_t fm_id);
void pano_register(int phase, uint32_t fm_id);
void qcph_register(int phase, uint32_t fm_id);
void qbw_register(int phase, uint32_t fm_id);

// ---- Helpers of the slots ----

// The span's stored name offset (payload at record offset 40), 0 for none.
uint32_t doc_name_offset(const SpanRecord *span);
// Stores name in "cbrnames" and its offset in the span; nothing for "".
void doc_store_name(FilModule *m, SpanRecord *span, const char *name);
// The stored name read back (at most size - 1 bytes): 1, else 0 (buffer "").
int doc_stored_name(FilModule *m, const SpanRecord *span, char *buffer, int32_t size);
// A 32-bit setting of the module's node (a four-character code), flags as
// the settings registry takes them.
uint32_t doc_code_setting(FmInfoNode *node, const char *name, uint32_t dflt, uint32_t flags);
// The category record when the head test's achieved half is non-zero.
void doc_classify(FilModule *m, uint32_t score, MemBuf *list, const char *path);
