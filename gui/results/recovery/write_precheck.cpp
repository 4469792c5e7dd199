/*
 * Tests a folder against the rules in a fixed order and returns the code of the first one broken,
 * so a folder on the source's drive that is also unwritable gives kPrecheckSameDrive.
 */
#include "gui/results/recovery/write_precheck.h"

#include "engine/foundation/devices/dest_rule.h"
#include "engine/foundation/fsutil/dirs.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <QDir>
#include <QString>

#include <cstring>

int32_t write_precheck_path(const char *path, const char *source) {
    if (!path || !*path) return kPrecheckNoPath;
    const QString folder = QString::fromUtf8(path);
    const QString name = SKWorkspace::folderName();
    // For a name N, the first test catches "/a/N/b" and the second "/a/N" or "/a/N/", as cleanPath
    // drops the last slash.
    if (folder.contains("/" + name + "/") || QDir::cleanPath(folder).section('/', -1) == name ||
        SKWorkspace::path_contains_workspace_dir(folder))
        return kPrecheckInWorkspace;

    // The rule the backend applies before it writes anything.
    switch (source && *source ? dest_on_source(path, source) : DEST_CLEAR) {
        case DEST_IS_SOURCE:
            return kPrecheckSameFile;
        case DEST_SOURCE_VOLUME:
            return kPrecheckSameVolume;
        case DEST_SOURCE_DRIVE:
            return kPrecheckSameDrive;
        default:
            break;
    }
    // The limit counts bytes, not characters: 1023 is the longest that passes.
    if (strlen(path) >= 1024 || check_dir_writable(path) < 0) return kPrecheckNotWritable;
    return kPrecheckOK;
}
