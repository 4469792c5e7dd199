// A deliberate abnormal end for states that must never happen, at most once
// per machine: the marker file records that the crash report was made.
#pragma once

// Marker "/var/tmp/.forced_crash".
void force_crash_once();
// Creates marker (read-only, never through a link planted at its name),
// logs "Forced crash.", flushes the log and aborts. Returns at once when
// the marker exists already or cannot be made: a machine never crashes
// twice by this road.
void force_crash_once_at(const char *marker);
