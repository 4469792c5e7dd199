// Comparing two scans file system by file system: the file systems of the
// two scans are paired by display name and each pair goes to the modules'
// exact or equivalence comparison, which write the details into the report
// and "scan-compare-%d.txt" in the workspace.
#pragma once

#include <cstdint>

struct MemBuf;
struct ScanContext;
struct TempFiles;

// -15 unless keyrefs holds exactly two; -7 when a scan does not exist; -1
// once the comparison has run (its outcome is in the report and the file).
int scx_compare_exact(MemBuf *keyrefs, int32_t mode, TempFiles *ws, int32_t index_base,
                      MemBuf *report);
int scx_compare_equiv(MemBuf *keyrefs, int32_t mode, TempFiles *ws, int32_t index_base,
                      MemBuf *report);
// New MemBuf of 16-byte pairs {FileSystem *a, FileSystem *b}.
MemBuf *scx_common_file_systems(const ScanContext *a, const ScanContext *b);
