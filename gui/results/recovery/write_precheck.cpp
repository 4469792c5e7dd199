#include "gui/results/recovery/write_precheck.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/fsutil/dirs.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QString>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace {

// The kernel name of a "/dev/<name>" path with links below /dev resolved,
// or empty.
std::string kernel_name(const char *path) {
    char resolved[kDevPathSize];
    unsigned major = 0, minor = 0;
    if (dev_resolve_node(path, resolved, sizeof resolved, &major, &minor) != 0) return {};
    return std::string(resolved + 5);
}

bool read_dir_names(const std::string &dir, std::vector<std::string> *names) {
    QDir d(QString::fromStdString(dir));
    if (!d.exists()) return false;
    for (const QString &n : d.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System))
        names->push_back(n.toStdString());
    return true;
}

// True when the device named upper is lower or is stacked over it (dm, md,
// loop partitions are not stacking): sysfs's slaves, followed down.
bool stacked_on(const std::string &upper, const std::string &lower, int depth = 0) {
    if (upper.empty() || lower.empty() || depth > 8) return false;
    if (upper == lower) return true;
    std::vector<std::string> slaves;
    read_dir_names(std::string(dev_sysfs_root()) + "/class/block/" + upper + "/slaves", &slaves);
    for (const std::string &s : slaves)
        if (stacked_on(s, lower, depth + 1)) return true;
    return false;
}

}  // namespace

int32_t write_precheck_path(const char *path, const char *source) {
    if (!path || !*path) return kPrecheckNoPath;
    const QString folder = QString::fromUtf8(path);
    const QString name = SKWorkspace::folderName();
    if (folder.contains("/" + name + "/") || QDir::cleanPath(folder).section('/', -1) == name ||
        SKWorkspace::path_contains_workspace_dir(folder))
        return kPrecheckInWorkspace;

    MountRecord volume{};
    const bool have_volume = statfs_up(path, &volume) == 0;
    const bool on_device = have_volume && strncmp(volume.device, "/dev/", 5) == 0;
    if (source && *source) {
        struct stat sst;
        if (stat(source, &sst) == 0 && S_ISREG(sst.st_mode)) {
            struct stat fst;
            if (stat(path, &fst) == 0) {
                if (fst.st_dev == sst.st_dev && fst.st_ino == sst.st_ino) return kPrecheckSameFile;
            } else if (errno != ENOENT && errno != ENOTDIR) {
                return kPrecheckSameFile;  // there, but it cannot be examined
            }
            // A volume of a loop device over the image is on the image.
            char backing[kDevPathSize];
            struct stat bst;
            if (on_device && dev_loop_backing_file(volume.device, backing, sizeof backing) == 0 &&
                stat(backing, &bst) == 0 && bst.st_dev == sst.st_dev && bst.st_ino == sst.st_ino)
                return dev_is_slice_name(volume.device) ? kPrecheckSameDrive : kPrecheckSameVolume;
        } else if (on_device && strncmp(source, "/dev/", 5) == 0) {
            const std::string dev = kernel_name(volume.device), src = kernel_name(source);
            if (dev_same_slice(volume.device, source) == 1 || stacked_on(dev, src))
                return kPrecheckSameVolume;
            if (dev_same_disk(volume.device, source) == 1 ||
                dev_disk_carries(source, volume.device) == 1 ||
                dev_disk_carries(volume.device, source) == 1)
                return kPrecheckSameDrive;
        }
    }
    if (strlen(path) >= 1024 || check_dir_writable(path) < 0) return kPrecheckNotWritable;
    return kPrecheckOK;
}
