/*
 * Holds the home folder's path and keeps the settings store and the backend in step with it.
 * setLocation is the centre: apply stores the path, reloads SKUserDefaults and emits the signal,
 * then the backend link is asked to adopt the path, and a refusal applies the previous one again.
 * The two default methods choose a path and go through setLocation, while locationChoices only
 * gathers candidates and leaves the current location alone.
 */
#include "gui/core/store/sk_home_directory.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/fsutil/ptr_list.h"
#include "engine/foundation/membuf/membuf.h"
#include "gui/core/backend/backend.h"
#include "gui/core/extensions/sk_extensions.h"
#include "gui/core/store/local_volumes.h"
#include "gui/core/store/sk_user_defaults.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>

namespace {

SKHomeDirectory *g_shared = nullptr;
QString g_boot_device;

// Where user folders of mounted systems keep their settings folder.
const char *const kCandidatePatterns[] = {
    "/home/*|/.config",
    "/media/*/*/home/*|/.config",
    "/run/media/*/*/home/*|/.config",
    "/media/*/*|/.config",
};

// Looks the backend up in each call and keeps no pointer to it. Without a backend setHomeDir
// answers -1, which setLocation treats as a refusal.
class SharedBackendLink : public SKHomeBackendLink {
  public:
    bool isPresent() override {
        Backend *b = Backend::backend();
        return b && b->is_present();
    }
    int32_t setHomeDir(const QString &path) override {
        Backend *b = Backend::backend();
        if (!b) return -1;
        return b->sendInt("set_home_dir:", {sklink::Value(QFile::encodeName(path).toStdString())});
    }
};

SharedBackendLink *shared_link() {
    static SharedBackendLink link;
    return &link;
}

QString boot_device() {
    if (!g_boot_device.isEmpty()) return g_boot_device;
    // boot_raw_device answers in a static buffer.
    static std::mutex lock;
    std::lock_guard<std::mutex> guard(lock);
    const char *d = boot_raw_device();
    // The text is copied into the QString while the lock is still held, so another call to this
    // function cannot overwrite the buffer during the copy.
    return d ? QString::fromUtf8(d) : QString();
}

// "SkarvelHome" in the volume's root, made when missing; never a link.
bool make_home_in(const QString &mountPoint) {
    const int root = open(QFile::encodeName(mountPoint).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0) return false;
    // An existing entry is no failure yet: the openat below decides, and it fails when the name
    // belongs to a file or a link.
    if (mkdirat(root, SKHomeDirectory::kStorageHomeName, 0755) != 0 && errno != EEXIST) {
        close(root);
        return false;
    }
    const int home = openat(root, SKHomeDirectory::kStorageHomeName,
                            O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(root);
    if (home < 0) return false;
    close(home);
    return true;
}

}  // namespace

SKHomeDirectory *SKHomeDirectory::sharedInstance() {
    if (!g_shared) g_shared = new SKHomeDirectory;
    return g_shared;
}

SKHomeDirectory::SKHomeDirectory(QObject *parent) : QObject(parent) {
    // An instance made directly also becomes the shared one when there is none yet; the destructor
    // clears the pointer again.
    if (!g_shared) g_shared = this;
}

SKHomeDirectory::~SKHomeDirectory() {
    if (g_shared == this) g_shared = nullptr;
}

void SKHomeDirectory::setBootDeviceForTesting(const QString &device) {
    g_boot_device = device;
}

// The order matters: unless its setup names another home, the store asks location() where to read,
// so the path is set first. The signal comes last, when listeners already find the reloaded
// settings.
void SKHomeDirectory::apply(const QString &path) {
    homeDir_ = path;
    SKUserDefaults::standardUserDefaults()->updateFromFile();
    emit locationDidChange();
}

bool SKHomeDirectory::setLocation(const QString &path, QString *refusal) {
    const QString previous = homeDir_;
    apply(path);
    SKHomeBackendLink *link = link_ ? link_ : shared_link();
    // With no backend present there is nobody to refuse, so the path stands.
    if (!link->isPresent()) return true;
    if (link->setHomeDir(path) == 0) return true;
    // The backend keeps its old home: so does the application.
    VXLog("The backend refused the home folder %s", QFile::encodeName(path).constData());
    apply(previous);
    if (refusal)
        *refusal = VXLocalizedString(
                       "Skarvel can't use the folder \"%@\" as its home folder. Choose a folder "
                       "that you can write to.")
                       .replace("%@", path);
    return false;
}

bool SKHomeDirectory::setDefaultLocation(QString *refusal) {
    return setLocation(QDir::homePath(), refusal);
}

// Takes the first volume, in mount order, that passes every test; a failure at one volume only
// moves the search on to the next.
bool SKHomeDirectory::setDefaultLocationLimitedSystem() {
    const QString boot = boot_device();
    if (boot.isEmpty()) return false;
    const QByteArray bootPath = QFile::encodeName(boot);
    for (const SKLocalVolume &v : sk_local_volumes()) {
        bool labelled = false;
        QString name = sk_volume_label(v, &labelled);
        // Without a usable label the last part of the mount point serves as the name, so
        // "/media/Skarvel Storage" still matches.
        if (!labelled || name.isEmpty()) name = QDir(v.mountPoint).dirName();
        if (name != kStorageVolumeName) continue;
        // Only the answer 1 is accepted, so a volume of the same name on another disk is passed
        // over.
        if (dev_same_disk(QFile::encodeName(v.device).constData(), bootPath.constData()) != 1)
            continue;
        const QString home = QDir(v.mountPoint).filePath(kStorageHomeName);
        if (!make_home_in(v.mountPoint)) {
            VXLog("Can't mkdir %s", QFile::encodeName(home).constData());
            continue;
        }
        VXLog("Using home directory %s", QFile::encodeName(home).constData());
        // After a refusal setLocation has already restored the previous location, so the loop can
        // go on from a consistent state.
        if (setLocation(home)) return true;
    }
    return false;
}

QStringList SKHomeDirectory::locationChoices(const QString &currentHome, const QString &root) {
    SKPathSet set;
    // A positive answer is enough for the current home, which may still have to be created;
    // folders found by pattern must answer exactly 0.
    if (!currentHome.isEmpty() &&
        check_dir_writable(QFile::encodeName(currentHome).constData()) >= 0)
        set.add_path(currentHome);
    for (const char *pattern : kCandidatePatterns) {
        MemBuf *list = strptr_list_new();
        glob_append(list, (QFile::encodeName(root) + pattern).constData());
        for (int32_t i = 0; i < list->count; i++) {
            const char *path = strptr_list_get(list, i);
            if (path && check_dir_writable(path) == 0) set.add_path(QFile::decodeName(path));
        }
        membuf_free(list);
    }
    return set.all_paths();
}
