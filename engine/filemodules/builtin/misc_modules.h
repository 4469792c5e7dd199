// The miscellaneous ("misc"), system-file ("etc "), disk-image ("dmg "),
// resource-fork ("rsrc"), code-fragment ("pef ") and Norton volume-item
// ("nfs ") modules: their registration functions and what they share.
#pragma once

#include <cstdint>

struct FilModule;
struct FmFolder;
struct MemBuf;
struct SpanRecord;

// Registration functions (phase 0 registers, phase 1 does nothing).
void misc_register(int phase, uint32_t fm_id);
void etc_register(int phase, uint32_t fm_id);
void dmg_register(int phase, uint32_t fm_id);
void rsrc_register(int phase, uint32_t fm_id);
void pef_register(int phase, uint32_t fm_id);
void nfs_register(int phase, uint32_t fm_id);

// The system-file module's start test on the reconstruction's current block,
// for the HFS scanner's block test: 1 when it wrote a span, else 0.
int etc_start_from_hfs();

// A start test's acceptance counted in counter (may be NULL) rather than the
// module's own starts: 1 when score's achieved half is not 0.
int mac_accept_start(FilModule *m, uint32_t score, uint32_t *counter);
// A category record for path (localized here) when the module's test passed.
void mac_classify(FilModule *m, MemBuf *list, const char *path);
// The output file of span in folder, "%s" name, mode 0644.
int mac_add_file(FmFolder *folder, const SpanRecord *span, const char *name);
