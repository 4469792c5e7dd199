// Pieces the correlation methods share.
#pragma once

#include "engine/media/ablcal/autocal.h"

#include <vector>

struct File;

// The status report hook, when set.
void autocal_report(const char *text);
void autocal_show_progress(int64_t done, int64_t total);
bool autocal_aborted();
// A new text file name in dir, or null (logged) when it cannot be made or
// no folder is given.
File *autocal_open_output(const TempFiles *dir, const char *name);
// The results as out's elements.
void autocal_put_results(const std::vector<AutocalResult> &results, MemBuf *out);
// Halves both until they fit the 16-bit score fields.
void autocal_fit_score(int64_t num, int64_t den, AutocalResult *r);
