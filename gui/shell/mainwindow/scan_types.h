// The scan-type vocabulary of the main window: what the Start button reads
// for a task, the options its progress display gets and its summary line;
// and the task strip's order. Names and icons are the scans' own
// (gui/settings/workspace/scan.h).
#pragma once

#include <QString>

#include <cstdint>

namespace SKScanTypes {

constexpr uint64_t kQuick = 1, kDeletedFiles = 2, kDeep = 3, kClone = 5, kTypelore = 15,
                   kNone = 999;

// Progress options: 1 can end early, 2 can be suspended, 8 a scan; 4 always.
int progress_options_for_scan_type(int type);
// The summary line, through the string table.
QString helpSummaryForScanType(uint64_t type);
// "Continue" for the tasks that lead to another step (clone, Typelore).
bool startLeadsToNextStep(uint64_t type);
QString startButtonTitle(uint64_t type);
QString startButtonToolTip(uint64_t type);
// Scans that need a valid temporary storage location.
inline bool isScan(uint64_t type) { return type >= kQuick && type <= kDeep; }

// The task strip: four items, scans first, clone last.
constexpr int kTaskCount = 4;
// 999 for -1 or any index out of range.
uint64_t scanTypeForTaskIndex(int64_t index);
// "taskQuickScan" ... ; "taskNone" for any other type.
QString descriptionResourceForScanType(uint64_t type);

}  // namespace SKScanTypes
