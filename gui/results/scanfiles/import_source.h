// What the import window reads: the scans of a file and the room of the
// temporary storage location. The default asks the shared backend and
// the workspace's volume; tests give their own counts.
#pragma once

#include "gui/settings/workspace/scan.h"

#include <QString>

#include <cstdint>
#include <functional>

struct ImportSource {
    std::function<ScanList(const QString &path)> scansFromFile;
    std::function<int32_t()> workspaceScans;  // 0 when the backend is busy
    std::function<int64_t()> workspaceFree;   // 0 when it cannot be read

    static ImportSource fromBackend();
};
