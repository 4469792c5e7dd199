// Where the engine writes (a recovery folder, the workspace) against the
// medium it reads: writing there would overwrite what is still to be found.
#pragma once

struct Media;

// The source path of m (a RAID set's member device, judged one by one) on
// which path lies, or null when it lies on none of them.
const char *media_source_holding(Media *m, const char *path);
