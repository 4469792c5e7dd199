/*
 * Decides whether a folder may receive recovered files and creates the folder they go into. The
 * source media are reduced to device or image paths, and a candidate folder is checked against
 * each of them so that recovery does not write onto what it reads. prepareRequiredSpace works out
 * the needed room, perhaps asynchronously, and isValidFilename uses the result; it should
 * therefore have reported ready before the user's choice is judged. chooserEnded drops the state
 * that belongs to one chooser session, and makeRecoveryDestination then makes or reuses the
 * labelled folder.
 */
#include "gui/results/recovery/sk_recovery_destination.h"

#include "VXCommon/foundation/vx_byte_value.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/devices/mounts.h"
#include "gui/results/browser/browser_model.h"
#include "gui/drives/media/media_list.h"
#include "gui/results/recovery/write_precheck.h"
#include "gui/results/tree/cat_item.h"
#include "gui/core/store/sk_user_defaults.h"
#include "gui/core/base/app_delegate.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>

#include <cerrno>
#include <cstring>
#include <memory>

namespace {

// Owns one file descriptor and closes it on every return path. Copying is disabled because two
// owners would close the same number twice.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    void reset(int fd) {
        if (fd_ >= 0) close(fd_);
        fd_ = fd;
    }
    int get() const { return fd_; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }

  private:
    int fd_;
};

// O_NOFOLLOW makes the open fail when the last name is a symbolic link, and O_DIRECTORY when it is
// not a folder.
constexpr int kDirFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The folder at path, made (with every missing folder above it) when it is
// not there; the part made is entered one name at a time, never through a
// link. -1 on failure.
int open_or_make_folder(const QString &path) {
    const QString clean = QDir::cleanPath(path);
    if (!clean.startsWith('/')) return -1;
    QString existing = clean;
    QStringList missing;
    // Walks up to the nearest folder that exists and keeps the missing names in order from the
    // top. For /home/u/a/b with only /home/u present, existing ends as /home/u and missing as a,
    // b.
    while (existing != "/" && !QFileInfo::exists(existing)) {
        missing.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    // The part that exists is where the user went in the chooser.
    Fd dir(open(QFile::encodeName(existing).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return -1;
    for (const QString &name : missing) {
        const QByteArray n = QFile::encodeName(name);
        // A name that has appeared in the meantime is accepted here; the openat that follows
        // decides whether it is a real folder.
        if (mkdirat(dir.get(), n.constData(), 0755) != 0 && errno != EEXIST) return -1;
        const int next = openat(dir.get(), n.constData(), kDirFlags);
        if (next < 0) return -1;
        // The parent is closed only now, since its descriptor was needed to open the child
        // relative to it.
        dir.reset(next);
    }
    return dir.release();
}

}  // namespace

SKRecoveryDestination *SKRecoveryDestination::sharedInstance() {
    static SKRecoveryDestination *shared = new SKRecoveryDestination(qApp);
    return shared;
}

SKRecoveryDestination::SKRecoveryDestination(QObject *parent) : QObject(parent) {}

MediaPtr SKRecoveryDestination::mediaWithID(int32_t id) const {
    if (media_lookup_) return media_lookup_(id);
    MediaList *list = MediaList::sharedList();
    return list ? list->mediaWithID(id) : nullptr;
}

// Gathers the current source, the filtered-out media and the media of the scans to recover,
// without duplicates. An id of 0 does not identify a medium, so two such media are the same only
// when they are the same object.
MediaArray SKRecoveryDestination::sourceMedia() const {
    MediaArray out;
    auto add = [&out](const MediaPtr &m) {
        if (!m) return;
        for (const MediaPtr &o : out)
            if (o == m || (o->media_id() != 0 && o->media_id() == m->media_id())) return;
        out.push_back(m);
    };
    if (current_source_) add(current_source_());
    for (const MediaPtr &m : filter_out_) add(m);
    if (recovery_scans_)
        for (const ScanPtr &s : recovery_scans_())
            if (s) add(mediaWithID(s->mediaID()));  // scans without a known medium are skipped
    return out;
}

QStringList SKRecoveryDestination::sourcePaths() const {
    // A captured list takes precedence over a fresh one until chooserEnded discards it, so the
    // checks of one session can share the same sources.
    return captured_ ? *captured_ : computeSourcePaths();
}

QStringList SKRecoveryDestination::computeSourcePaths() const {
    QStringList out;
    // A volume of an image's drive lies in the image file.
    auto pathOf = [](const Media &m) {
        // The nearest ancestor that is an image file gives the path. A partition inside disk.img
        // thus yields the path of disk.img, and a partition of a physical drive yields its own
        // device.
        for (MediaPtr p = m.parent(); !m.is_file() && p; p = p->parent())
            if (p->is_file()) return p->file();
        return m.is_file() ? m.file() : m.dev();
    };
    for (const MediaPtr &m : sourceMedia()) {
        if (m->isRAID()) {
            // A set's own path names no device: its members are the media.
            BackendRecoveryService shared;
            RecoveryBackend *b = backend_ ? backend_ : &shared;
            // This asks the backend and waits for its answer, so computing the paths can take
            // noticeably longer with a RAID set among the sources.
            if (auto info = b->raidInfo(m->name())) {
                for (int32_t id : info->memberMediaIDs)
                    if (MediaPtr member = mediaWithID(id); member && !member->isRAID())
                        out << pathOf(*member);
            } else {
                VXLog("No members known for the RAID set %s", qPrintable(m->name()));
            }
            continue;
        }
        out << pathOf(*m);
    }
    // Volumes of the same image give the same path, and one check per path is enough.
    out.removeAll(QString());
    out.removeDuplicates();
    return out;
}

int32_t SKRecoveryDestination::precheck(const QString &path) const {
    const QByteArray p = QFile::encodeName(path);
    const QStringList sources = sourcePaths();
    // Without a known source the folder itself is still checked.
    if (sources.isEmpty()) return write_precheck_path(p.constData(), nullptr);
    // The folder has to pass against every source; the first code other than OK is returned and
    // later explained to the user.
    for (const QString &s : sources)
        if (int32_t code = write_precheck_path(p.constData(), QFile::encodeName(s).constData()))
            return code;
    return kPrecheckOK;
}

bool SKRecoveryDestination::shouldShowFilename(const QString &path) const {
    // A formattable volume stays selectable although it may fail the precheck, because
    // isValidFilename answers it with eraseFirst.
    return SKWorkspace::isVolumeAtPathFormattable(path) || precheck(path) == kPrecheckOK;
}

// Adds an allowance of kBytesPerFile for each file to the content's bytes; 10 files with 5000
// bytes need 10 * kBytesPerFile + 5000. Negative totals count as 0, and an overflow gives
// INT64_MAX, so a huge recovery is refused instead of wrapping round to a small figure.
int64_t SKRecoveryDestination::requiredSpaceFor(const TreeInfo &t) {
    const int64_t files = t.files > 0 ? t.files : 0, bytes = t.bytes > 0 ? t.bytes : 0;
    int64_t room = 0, total = 0;
    if (__builtin_mul_overflow(files, kBytesPerFile, &room) ||
        __builtin_add_overflow(room, bytes, &total))
        return INT64_MAX;
    return total;
}

SKRecoveryDestination::Check SKRecoveryDestination::isValidFilename(const QString &path) const {
    Check c;
    // This test comes first, since a volume that is to be erased would otherwise be turned down by
    // the precheck or for lack of space.
    if (SKWorkspace::isVolumeAtPathFormattable(path)) {
        c.verdict = Verdict::eraseFirst;
        return c;
    }
    const QString title = VXLocalizedString("Invalid recovery folder. %@");
    const int32_t code = precheck(path);
    if (code != kPrecheckOK) {
        c.title = QString(title).replace("%@", writeCheckString(code));
        c.message = VXLocalizedString("Please choose another folder for the recovered files.");
        return c;
    }
    // Without a known requirement the space is not checked and the folder can still be accepted.
    if (required_) {
        const int64_t free = fs_free_bytes(QFile::encodeName(path).constData());
        // A negative figure for the free space also ends here, as the requirement is at least 0;
        // the message then shows it as 0.
        if (free < *required_) {
            VXByteValue &bv = VXByteValue::shared();
            c.title = QString(title).replace(
                "%@", VXLocalizedString("There is not enough free space at the location."));
            c.message =
                VXLocalizedString(
                    "The recovered files need %1, the location has %2 free. "
                    "Please choose another folder for the recovered files.")
                    .arg(bv.humanReadableStringFromByteCount(uint64_t(*required_)),
                         bv.humanReadableStringFromByteCount(uint64_t(free > 0 ? free : 0)));
            return c;
        }
    }
    c.verdict = Verdict::accept;
    return c;
}

// Making a folder is itself a write, so it is refused on a source's volume, drive or image file.
// Other precheck codes do not matter here.
bool SKRecoveryDestination::canCreateFolders(const QString &path) const {
    const QByteArray p = QFile::encodeName(path);
    for (const QString &s : sourcePaths()) {
        const int32_t code = write_precheck_path(p.constData(), QFile::encodeName(s).constData());
        if (code == kPrecheckSameVolume || code == kPrecheckSameDrive || code == kPrecheckSameFile)
            return false;
    }
    return true;
}

std::optional<TreeInfo> SKRecoveryDestination::markedTotals(const BrowserModel &browser) {
    TreeInfo sum{};
    const ScanList scans = browser.recoveryScans();
    if (scans.isEmpty()) return std::nullopt;
    for (const ScanPtr &s : scans) {
        auto t = s ? browser.treeInfoForScan(s->keyref()) : std::nullopt;
        // One scan without totals voids the whole sum, since a partial one would understate the
        // space needed.
        if (!t) return std::nullopt;
        if (__builtin_add_overflow(sum.files, t->files > 0 ? t->files : 0, &sum.files))
            sum.files = INT64_MAX;
        if (__builtin_add_overflow(sum.bytes, t->bytes > 0 ? t->bytes : 0, &sum.bytes))
            sum.bytes = INT64_MAX;
    }
    return sum;
}

// Sets required_ for the coming checks and then calls ready. Type 1 uses the totals of the marked
// items; other types add up the listed items, asking the backend about the folders among them.
void SKRecoveryDestination::prepareRequiredSpace(int type,
                                                 const std::optional<TreeInfo> &markedTotals,
                                                 const std::vector<CatItem::Ptr> &listed,
                                                 std::function<void()> ready) {
    // The old figure is cleared at once, so a check made while the backend is still counting does
    // not use the previous selection's size.
    required_.reset();
    auto finish = [ready] {
        // Queued so that ready runs after this method has returned, as it does when
        // BackendRecoveryService delivers the totals.
        if (ready) QMetaObject::invokeMethod(qApp, ready, Qt::QueuedConnection);
    };
    if (type == 1) {
        if (markedTotals) required_ = requiredSpaceFor(*markedTotals);
        finish();
        return;
    }
    TreeInfo files{};
    QList<int64_t> folders;
    for (const CatItem::Ptr &item : listed) {
        if (!item) continue;
        // Files are summed here from their own sizes, while a folder's contents are known to the
        // backend alone. Two files of 300 and 500 bytes plus a folder give files = 2, bytes = 800
        // and one keyref to ask for.
        if (item->is_dir()) {
            folders << item->keyref();
        } else {
            files.files += 1;
            const int64_t size = item->total_size();
            if (size > 0 && __builtin_add_overflow(files.bytes, size, &files.bytes))
                files.bytes = INT64_MAX;
        }
    }
    if (folders.isEmpty()) {
        required_ = requiredSpaceFor(files);
        finish();
        return;
    }
    // A service made here has to outlive this method, so the callback deletes it. That relies on
    // the interface's promise that done is called exactly once.
    BackendRecoveryService *owned = backend_ ? nullptr : new BackendRecoveryService();
    RecoveryBackend *b = backend_ ? backend_ : owned;
    b->treeInfoList(folders, [this, files, ready, owned](std::optional<TreeInfo> t) {
        delete owned;
        if (t) {
            TreeInfo all = files;
            if (__builtin_add_overflow(all.files, t->files > 0 ? t->files : 0, &all.files))
                all.files = INT64_MAX;
            if (__builtin_add_overflow(all.bytes, t->bytes > 0 ? t->bytes : 0, &all.bytes))
                all.bytes = INT64_MAX;
            required_ = requiredSpaceFor(all);
        } else {
            VXLog("No totals for the listed folders: the free space is not checked");
        }
        // The caller goes on even without totals; required_ then stays unset and isValidFilename
        // skips the space check.
        if (ready) ready();
    });
}

bool SKRecoveryDestination::mergeSetting() const {
    return SKUserDefaults::standardUserDefaults()->boolForKey(kMergeKey);
}

bool SKRecoveryDestination::holdsRecoveredFilesFolder(const QString &folder) const {
    struct stat st;
    const QByteArray p = QFile::encodeName(folder + "/" + recoveryFolderLabel());
    // lstat does not follow links, so a symbolic link with the folder's name does not count, in
    // line with what makeRecoveryDestination accepts for merging.
    return lstat(p.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Call it for a cancelled chooser too, or the next session would start with this one's filtered
// media and captured paths. The merge choice is remembered only when confirmed.
void SKRecoveryDestination::chooserEnded(bool confirmed, bool merge) {
    filter_out_.clear();
    captured_.reset();
    if (confirmed) SKUserDefaults::standardUserDefaults()->setBool(merge, kMergeKey);
}

QString SKRecoveryDestination::recoveryFolderLabel() const {
    SKAppDelegate *d = SKAppDelegate::shared();
    return d ? d->recoveryFolderLabel() : VXLocalizedString("Recovered Files");
}

QString SKRecoveryDestination::writeCheckString(int32_t code) const {
    if (SKAppDelegate *d = SKAppDelegate::shared()) return d->write_check_string(code);
    return QString::number(code);
}

// Returns the path of the folder to recover into, or none after logging the reason. Without merge
// it takes the first free name: label, then "label 1", "label 2" and so on. With merge the loop
// ends in its first round, by creating, reusing or refusing the plain label.
std::optional<QString> SKRecoveryDestination::makeRecoveryDestination(const QString &folder,
                                                                      bool merge) const {
    const QString label = recoveryFolderLabel();
    const QString base = QDir::cleanPath(folder);
    Fd dir(open_or_make_folder(base));
    // A slash in the label would name a folder further down instead of a single entry of this one.
    if (dir.get() < 0 || label.isEmpty() || label.contains('/')) {
        VXLog("Can't make recovery path: %s", qPrintable(base + "/" + label));
        return std::nullopt;
    }
    for (int i = 0; i < 100000; i++) {
        const QString name = i == 0 ? label : QString("%1 %2").arg(label).arg(i);
        const QByteArray n = QFile::encodeName(name);
        const QString path = base + "/" + name;
        // Creating and testing are one step, so success means that the folder is new. Looking
        // first and creating afterwards would let another process take the name in between.
        if (mkdirat(dir.get(), n.constData(), 0755) == 0) return path;
        // Only a taken name is worth another attempt; a full or read-only volume would refuse the
        // next number as well.
        if (errno != EEXIST) {
            VXLog("Can't make recovery path: %s: %s", qPrintable(path), strerror(errno));
            return std::nullopt;
        }
        if (!merge) continue;
        // Merging reuses a folder of the user's own, never a link or a file
        // planted under that name.
        Fd existing(openat(dir.get(), n.constData(), kDirFlags));
        struct stat st;
        // Owner and type are read from the opened descriptor, so they belong to the very folder
        // that was opened, even if the name is changed meanwhile.
        if (existing.get() < 0 || fstat(existing.get(), &st) != 0 || st.st_uid != geteuid()) {
            VXLog("Can't make recovery path: %s is not a folder of this user", qPrintable(path));
            return std::nullopt;
        }
        return path;
    }
    VXLog("Can't make recovery path: %s", qPrintable(base + "/" + label));
    return std::nullopt;
}
