/*
 * Keeps a registry of the kernel's block devices in step with sysfs and the mount table, and tells
 * observers what changed. The monitor thread takes a complete look and queues it; the processor
 * thread applies looks in order, so they don't overlap. Backing-store searches and probes follow
 * on a two-thread pool, while notices are queued to the controller's own thread, where delayed_ is
 * used. Mounts and unmounts go to the backend and wait in pending_[0] and pending_[1] until a
 * later look confirms them. lock_ guards media_ and pending_, queueMutex_ guards queue_, and a
 * media's own lock is taken after lock_.
 */
#include "gui/drives/disks/vx_media_controller.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/membuf/membuf.h"
#include "gui/core/backend/backend.h"
#include "gui/drives/disks/disk_scan.h"

#include <QCoreApplication>
#include <QTimer>
#include <QTimerEvent>

#include <fcntl.h>
#include <linux/netlink.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <set>
#include <string>

namespace {

// Two notices get special treatment: onMain holds back updates of a device, and deliver lets a
// disappearance through although its device has left the registry.
const QString kUpdatedInfo = "VezEDMediaNotificationUpdatedInfo";
const QString kDisappeared = "VezEDMediaNotificationDisappeared";

void name_thread(const char *name) {
    // The kernel keeps 15 characters of a thread's name.
    const std::string shortName = std::string(name).substr(0, 15);
    // pthread_setname_np refuses a longer name with ERANGE instead of cutting it, so the thread
    // would keep its old name.
    pthread_setname_np(pthread_self(), shortName.c_str());
}

// "/dev/sda1" gives "sda1"; a source outside /dev/, such as "tmpfs", gives an empty string, which
// both callers take as no device.
QString bsd_of_device(const char *device) {
    if (strncmp(device, "/dev/", 5) != 0) return {};
    const char *slash = strrchr(device, '/');
    return QString::fromUtf8(slash + 1);
}

// Copies the records out because the buffer is freed before returning; when the table can't be
// read the list is empty.
std::vector<MountRecord> mount_table() {
    std::vector<MountRecord> out;
    MemBuf *mb = membuf_new();
    if (mb && fs_mount_table(mb) == 0) {
        const auto *r = reinterpret_cast<const MountRecord *>(mb->data);
        out.assign(r, r + mb->count);
    }
    membuf_free(mb);
    return out;
}

// Compares kernel names, not pointers, so two objects for the same name count as one. For the
// pending lists the caller must hold lock_.
bool contains(const std::vector<VXMediaPtr> &list, const VXMediaPtr &m) {
    return std::any_of(list.begin(), list.end(),
                       [&](const VXMediaPtr &x) { return x->isEqual(m.get()); });
}

void erase(std::vector<VXMediaPtr> &list, const VXMediaPtr &m) {
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&](const VXMediaPtr &x) { return x->isEqual(m.get()); }),
               list.end());
}

}  // namespace

// One look, devices read before mounts. A mount of a device that the scan did not yet see is
// ignored, since updateMountStatus walks the registry and not the mount table.
struct VXMediaController::Snapshot {
    std::vector<DiskProperties> devices;
    std::vector<MountRecord> mounts;
};

VXMediaController *VXMediaController::mediaController() {
    // Made once and kept for the life of the process.
    static VXMediaController *shared = [] {
        auto *c = new VXMediaController();
        // Never deleted, but its threads must end before exit frees the
        // statics they read (the notices' names among them): at the end of
        // the application object if there is one, else at exit.
        if (QCoreApplication::instance()) qAddPostRoutine([] { mediaController()->stopThreads(); });
        std::atexit([] { mediaController()->stopThreads(); });
        return c;
    }();
    return shared;
}

VXMediaController::VXMediaController(Options options, QObject *parent)
    : QObject(parent), options_(std::move(options)) {
    qRegisterMetaType<VXMediaNotice>();
    qRegisterMetaType<VXMediaPtr>();
    sysfsRoot_ = QString::fromUtf8(dev_sysfs_root());
    // "-" switches probing off, an empty option picks the bundled helper, and anything else is
    // used as the tool's path.
    if (options_.probeTool == "-")
        probeTool_.clear();
    else if (!options_.probeTool.isEmpty())
        probeTool_ = options_.probeTool;
    else
        probeTool_ = VXBundle::mainBundle().pathForHelper("dmprobe");
    if (options_.pollMs <= 0) options_.pollMs = 2000;
    pool_.setMaxThreadCount(2);
    // Made before the threads because the monitor polls it. If it fails, the -1 is skipped by poll
    // and rescan does nothing, so looks then depend on the other wake-ups and the poll timeout.
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    processor_ = std::thread([this] { processorLoop(); });
    monitor_ = std::thread([this] { monitorLoop(); });
}

VXMediaController::~VXMediaController() {
    // The threads must end first, otherwise a queued look could register devices while the
    // registry is being emptied.
    stopThreads();
    std::vector<VXMediaPtr> all;
    {
        std::unique_lock lock(lock_);
        for (const VXMediaPtr &m : media_) all.push_back(m);
        media_.clear();
        pending_[0].clear();
        pending_[1].clear();
    }
    // A disk and its partitions hold each other by shared pointer, so without detach they would
    // never be freed. It also makes objects still held elsewhere drop their pointer to this
    // controller.
    for (const VXMediaPtr &m : all) m->detach();
}

// ---- Threads ----

void VXMediaController::stopThreads() {
    // The order follows the flow of work: the monitor ends before the queue is cleared, and the
    // processor before the pool, so no stage can be fed after it was emptied. A second call finds
    // no joinable thread and wake_ at -1.
    stopping_ = true;
    if (wake_ >= 0) {
        uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    if (monitor_.joinable()) monitor_.join();
    {
        // Taking the mutex after stopping_ is set also prevents a lost wake-up: the processor has
        // either yet to test its condition, and will see the flag, or is already waiting and gets
        // the notify below.
        std::lock_guard g(queueMutex_);
        queue_.clear();
    }
    queueCv_.notify_all();
    if (processor_.joinable()) processor_.join();
    pool_.clear();
    pool_.waitForDone();
    if (wake_ >= 0) close(wake_);
    wake_ = -1;
}

// Returns at once. Several calls before the monitor wakes add up in the eventfd's counter, which
// one read resets, so they lead to one look.
void VXMediaController::rescan() {
    if (wake_ < 0) return;
    uint64_t one = 1;
    (void)!write(wake_, &one, sizeof one);
}

void VXMediaController::monitorLoop() {
    name_thread(kMonitorThreadName);
    // Opened and bound before the first scan, so a device that arrives during the scan leaves an
    // event that wakes the poll below. Without the socket nl stays -1, which poll ignores, and new
    // devices are found at the next timeout at the latest.
    int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT);
    if (nl >= 0) {
        sockaddr_nl addr{};
        addr.nl_family = AF_NETLINK;
        addr.nl_groups = 1;  // the kernel's own events
        if (bind(nl, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
            close(nl);
            nl = -1;
        }
    }
    // A change of the mount table wakes poll with POLLPRI.
    int mi = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
    DiskScanner scanner(sysfsRoot_, options_.udevDir);
    bool first = true;
    while (!stopping_) {
        auto snap = std::make_shared<Snapshot>();
        snap->devices = scanner.scan();
        snap->mounts = mount_table();
        enqueue([this, snap] { apply(*snap); }, 1);
        if (first) {
            first = false;
            // Queued behind the first look, so observers get the completion notice after the
            // Appeared notices of the devices found at start.
            enqueue(
                [this] {
                    initialDone_ = true;
                    postNotification("VezEDMediaNotificationInitialDiscoveryCompleted", nullptr);
                },
                2);
        }
        pollfd fds[3] = {{wake_, POLLIN, 0}, {nl, POLLIN, 0}, {mi, POLLPRI, 0}};
        int n = poll(fds, 3, options_.pollMs);
        if (stopping_) break;
        // A timeout or an interrupted poll still leads to a new look, so a change that raised no
        // event is found after about pollMs.
        if (n <= 0) continue;
        if (fds[0].revents & POLLIN) {
            // Resets the counter; left unread, it would make every following poll return at once.
            uint64_t v;
            (void)!read(wake_, &v, sizeof v);
        }
        // A burst of events (a disk and its partitions) ends in one look.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        if (nl >= 0) {
            char buf[8192];
            // The events serve as a wake-up only and their content is dropped. Draining comes
            // before the next scan, so that scan already sees what the dropped events announced.
            while (recv(nl, buf, sizeof buf, MSG_DONTWAIT) > 0) {
            }
        }
    }
    if (nl >= 0) close(nl);
    if (mi >= 0) close(mi);
}

void VXMediaController::enqueue(std::function<void()> job, unsigned id) {
    {
        std::lock_guard g(queueMutex_);
        // Tested under the mutex: stopThreads sets the flag before it clears the queue, so no job
        // can slip in after the clearing.
        if (stopping_) return;
        queue_.emplace_back(id, std::move(job));
    }
    queueCv_.notify_one();
}

void VXMediaController::processorLoop() {
    name_thread(kProcessorThreadName);
    for (;;) {
        std::pair<unsigned, std::function<void()>> job;
        {
            std::unique_lock g(queueMutex_);
            queueCv_.wait(g, [&] { return stopping_ || !queue_.empty(); });
            // An empty queue gets past the wait only when stopping, so this is the thread's way
            // out.
            if (queue_.empty()) return;
            job = std::move(queue_.front());
            queue_.pop_front();
        }
        // The job runs without the mutex, so the monitor can queue meanwhile. An exception that
        // left the thread function would end the whole process; here it costs one job, and the id
        // tells which kind it was.
        try {
            job.second();
        } catch (const std::exception &e) {
            VXLog("Exception @ %u: %s Backtrace: %s", job.first, e.what(), "");
        }
    }
}

// ---- Applying a look ----

void VXMediaController::apply(const Snapshot &s) {
    std::set<QString> present;
    std::vector<VXMediaPtr> touched;
    bool knownUpdated = false;
    for (const DiskProperties &p : s.devices) {
        const QString name = p.value(diskprop::kName);
        if (name.isEmpty()) continue;
        present.insert(name);
        const QString parentName = p.value(diskprop::kParent);
        // The parent is found if an earlier look registered it or if it comes earlier in this
        // list; otherwise the device is handled as having none.
        VXMediaPtr parent = parentName.isEmpty() ? nullptr : mediaWithBSDName(parentName);
        if (VXMediaPtr m = mediaWithBSDName(name)) {
            // An unchanged map ends the work for this device: no notice, no new backing-store
            // search and no probe.
            if (!m->updateProperties(p)) continue;
            m->setParentDisk(parent);
            postNotification(kUpdatedInfo, m);
            knownUpdated = true;
            touched.push_back(m);
            continue;
        }
        auto m = std::make_shared<VXMedia>(this, p);
        {
            // Registered before its notice is posted, because deliver drops notices of devices
            // that the registry doesn't know.
            std::unique_lock lock(lock_);
            media_.insert(name, m);
        }
        m->setParentDisk(parent);
        postNotification("VezEDMediaNotificationAppeared", m);
        touched.push_back(m);
    }
    // Partitions leave before their disks.
    std::vector<QString> gone;
    {
        std::shared_lock lock(lock_);
        for (auto it = media_.begin(); it != media_.end(); ++it)
            if (!present.count(it.key())) gone.push_back(it.key());
    }
    // Sorted after the shared lock is released, since the comparison looks names up through
    // mediaWithBSDName, which takes lock_ itself. With sda, sda1 and sda2 gone, sda comes last.
    std::sort(gone.begin(), gone.end(), [&](const QString &a, const QString &b) {
        VXMediaPtr ma = mediaWithBSDName(a), mb = mediaWithBSDName(b);
        const bool wa = ma && ma->isWholeDisk(), wb = mb && mb->isWholeDisk();
        if (wa != wb) return !wa;
        return vx_compare_bsd_names(a, b) < 0;
    });
    for (const QString &n : gone) removeDevice(n);
    // Runs after new devices are registered, so a device that appears already mounted gets its
    // mount in the same look, and before the early return, since mounts can change while no device
    // does.
    updateMountStatus(s.mounts);
    if (touched.empty()) return;
    pool_.start([touched] {
        for (const VXMediaPtr &m : touched) try {
                m->discoverBackingStore();
            } catch (...) {
            }
    });
    std::vector<VXMediaPtr> sorted = touched;
    std::sort(sorted.begin(), sorted.end(), [](const VXMediaPtr &a, const VXMediaPtr &b) {
        return vx_compare_bsd_names(a->bsdName(), b->bsdName()) < 0;
    });
    if (probeTool_.isEmpty()) return;
    pool_.start(
        [this, sorted, knownUpdated] {
            // One changed known device delays the whole batch; a batch of new devices is probed
            // without delay. stopping_ is read after the sleep, so stopThreads may have to wait it
            // out.
            if (knownUpdated) std::this_thread::sleep_for(std::chrono::milliseconds(500));
            for (const VXMediaPtr &m : sorted) {
                if (stopping_) return;
                // The captured pointer keeps the object alive, but its device may have left the
                // registry since the job was queued.
                if (!mediaWithBSDName(m->bsdName())) continue;
                try {
                    m->probe();
                } catch (...) {
                }
            }
        },
        QThread::LowPriority);
}

void VXMediaController::updateMountStatus(const std::vector<MountRecord> &mounts) {
    // The values point into mounts, so the map must not outlive that list.
    QHash<QString, const MountRecord *> byName;
    for (const MountRecord &r : mounts) {
        const QString bsd = bsd_of_device(r.device);
        // The first mount of a device is the one a user sees first; bind
        // mounts and later ones of the same volume add nothing.
        if (!bsd.isEmpty() && !byName.contains(bsd)) byName.insert(bsd, &r);
    }
    for (const VXMediaPtr &m : media()) {
        const MountRecord *r = byName.value(m->bsdName(), nullptr);
        if (r) {
            {
                // Clears a waiting mount even when the object already counts as mounted; the test
                // below limits setIsMounted to a new mount or a changed mount point.
                std::unique_lock lock(lock_);
                erase(pending_[0], m);
            }
            if (!m->isMounted() || m->mountPoint() != QString::fromUtf8(r->mount_point))
                m->setIsMounted(r);
        } else if (m->isMounted()) {
            m->setIsMounted(nullptr);
        }
    }
    // An unmount or eject is done once nothing of its medium is mounted.
    std::unique_lock lock(lock_);
    auto &un = pending_[1];
    // With an eject of sdb pending, sdb stays in the list while sdb1 is still in the mount table.
    // children() takes the media's lock under lock_, so code that holds a media's lock must not
    // call anything here that takes lock_.
    un.erase(std::remove_if(un.begin(), un.end(),
                            [&](const VXMediaPtr &m) {
                                if (byName.contains(m->bsdName())) return false;
                                for (const VXMediaPtr &c : m->children())
                                    if (byName.contains(c->bsdName())) return false;
                                return true;
                            }),
             un.end());
}

void VXMediaController::removeDevice(const QString &name) {
    VXMediaPtr m = mediaWithBSDName(name);
    if (!m) return;
    if (VXMediaPtr p = m->parent()) p->remChild(m);
    {
        std::unique_lock lock(lock_);
        media_.remove(name);
        erase(pending_[0], m);
        erase(pending_[1], m);
    }
    m->setClaimedExclusive(false);
    // Posted after removal from the registry, so a lookup by name already fails when observers
    // hear of it. The notice keeps the object alive, though detach may have cut its parent and
    // children by then.
    postNotification(kDisappeared, m);
    m->detach();
}

// ---- Registry ----

size_t VXMediaController::mediaCount() const {
    std::shared_lock lock(lock_);
    return size_t(media_.size());
}

std::vector<VXMediaPtr> VXMediaController::media() const {
    std::shared_lock lock(lock_);
    return std::vector<VXMediaPtr>(media_.begin(), media_.end());
}

std::vector<VXMediaPtr> VXMediaController::rootMedia() const {
    return mediaPassingTest([](const VXMediaPtr &m) { return !m->parent(); });
}

// Works on the copy that media() returns, so the test runs without lock_ and may call back into
// the controller.
std::vector<VXMediaPtr> VXMediaController::mediaPassingTest(
    const std::function<bool(const VXMediaPtr &)> &test) const {
    std::vector<VXMediaPtr> out;
    for (const VXMediaPtr &m : media())
        if (test(m)) out.push_back(m);
    return out;
}

std::vector<VXMediaPtr> VXMediaController::mediaWithFSType(int32_t type) const {
    return mediaPassingTest([type](const VXMediaPtr &m) { return m->fsType() == type; });
}

std::vector<VXMediaPtr> VXMediaController::mediaWithIOTransportBus(uint32_t bus) const {
    return mediaPassingTest([bus](const VXMediaPtr &m) { return m->transportBus() == bus; });
}

VXMediaPtr VXMediaController::mediaWithBSDName(const QString &name) const {
    std::shared_lock lock(lock_);
    return media_.value(name);
}

// The path must equal the mount point exactly; a folder below it finds nothing. A later mount
// without a device also wins: tmpfs over sda1 on the same point gives nullptr.
VXMediaPtr VXMediaController::mediaMountedAtPath(const QString &path) const {
    if (path.isEmpty()) return nullptr;
    const QByteArray p = path.toUtf8();
    QString bsd;
    // The last mount on the point is the one visible there.
    for (const MountRecord &r : mount_table())
        if (strcmp(r.mount_point, p.constData()) == 0) bsd = bsd_of_device(r.device);
    return bsd.isEmpty() ? nullptr : mediaWithBSDName(bsd);
}

// ---- Notices ----

void VXMediaController::postNotification(const QString &name, const VXMediaPtr &m,
                                         const QVariantMap &userInfo, const QString &object) {
    // Queued even when called from the controller's own thread, so no observer runs inside the
    // caller or under its locks.
    VXMediaNotice n{name, m, object, userInfo};
    QMetaObject::invokeMethod(
        this, [this, n] { onMain(n); }, Qt::QueuedConnection);
}

void VXMediaController::onMain(const VXMediaNotice &n) {
    if (n.name != kUpdatedInfo || !n.media) {
        deliver(n);
        return;
    }
    // A later equal notice replaces the waiting one: a burst posts once.
    const QString key = n.name + '\n' + n.media->bsdName();
    auto it = delayed_.find(key);
    // Each update restarts the 200 ms: updates at 0, 100 and 250 ms give one delivery at about 450
    // ms, with the last notice.
    if (it != delayed_.end()) killTimer(it->timer);
    delayed_[key] = {startTimer(200), n};
}

void VXMediaController::timerEvent(QTimerEvent *e) {
    for (auto it = delayed_.begin(); it != delayed_.end(); ++it)
        if (it->timer == e->timerId()) {
            // Qt timers repeat until killed. The notice is copied and its entry erased before
            // delivery, because an observer that runs a nested event loop could change delayed_
            // and invalidate the iterator.
            killTimer(e->timerId());
            VXMediaNotice n = it->notice;
            delayed_.erase(it);
            deliver(n);
            return;
        }
    QObject::timerEvent(e);
}

void VXMediaController::deliver(const VXMediaNotice &n) {
    // A device can leave between posting and delivery, for instance while an update waits for its
    // timer. Notices without a media skip this test.
    if (n.media && n.name != kDisappeared && !mediaWithBSDName(n.media->bsdName())) return;
    try {
        emit notification(n);
    } catch (...) {
        // An observer's failure is dropped.
    }
    if (n.name == "VezEDMediaNotificationAppeared" || n.name == kDisappeared ||
        n.name == "VezEDMediaNotificationMounted" || n.name == "VezEDMediaNotificationUnmounted")
        emit devicesChanged();
}

// ---- Operations ----

int32_t VXMediaController::backendCall(const char *selector, const std::vector<std::string> &args) {
    // Blocks the caller for up to 60 seconds. A timeout gives 60, the status mountDidTimeOut
    // reports too; a missing backend or failed call gives -1.
    Backend *b = backend_ ? backend_ : Backend::backend();
    if (!b) return -1;
    sklink::Args a;
    for (const std::string &s : args) a.push_back(sklink::Value(s));
    sklink::Result r = b->call(selector, std::move(a), sklink::Millis(60000));
    if (r.status == sklink::Status::timed_out) return 60;
    if (!r.ok()) return -1;
    return r.value.as_i32(-1);
}

bool VXMediaController::isPending(const VXMediaPtr &m) const {
    std::shared_lock lock(lock_);
    return m && (contains(pending_[0], m) || contains(pending_[1], m));
}

void VXMediaController::removePending(const VXMediaPtr &m) {
    if (!m) return;
    std::unique_lock lock(lock_);
    erase(pending_[0], m);
    erase(pending_[1], m);
}

// 0 means the backend accepted the request; the mounted state itself comes with a later look. 2
// stands for no media, 36 for one already mounted or pending, and -1 for a backend failure.
int VXMediaController::mount(const VXMediaPtr &m, const QString &, int) {
    if (!m) return 2;
    {
        // Test and insertion share one exclusive lock, so of two simultaneous requests one gets
        // 36.
        std::unique_lock lock(lock_);
        if (contains(pending_[0], m) || contains(pending_[1], m)) return 36;
        // The backend mounts a mounted volume again without a word: the
        // registry tells it was mounted already.
        if (m->isMounted()) return 36;
        pending_[0].push_back(m);
    }
    const int32_t status = backendCall("mount:", {m->rawDevicePath().toStdString()});
    if (status != 0) {
        reportDiskOpFailure(m->bsdName(), kOpMount, status);
        // reportDiskOpFailure returns early for a device that has left the registry, so the entry
        // is removed here as well.
        removePending(m);
        return -1;
    }
    // The weak pointer keeps the timer from holding a removed device alive for 30 seconds.
    QTimer::singleShot(30000, this, [this, w = std::weak_ptr<VXMedia>(m)] {
        if (auto m = w.lock()) mountDidTimeOut(m);
    });
    rescan();
    return 0;
}

void VXMediaController::mountDidTimeOut(const VXMediaPtr &m) {
    bool pending;
    {
        std::shared_lock lock(lock_);
        pending = contains(pending_[0], m);
    }
    // Called after the shared lock is released, because the report removes the pending entry under
    // the exclusive lock.
    if (pending) reportDiskOpFailure(m->bsdName(), kOpMount, 60);
}

int VXMediaController::unmount(const VXMediaPtr &m, bool, bool eject) {
    if (!m) return 2;
    // Asking to eject a medium that isn't ejectable becomes a plain unmount. A real eject acts on
    // the whole disk: for sdb1 the walk up the parents ends at sdb.
    const bool ejects = eject && m->isEjectable();
    VXMediaPtr target = m;
    if (ejects)
        for (VXMediaPtr p = m; p; p = p->parent())
            if (p->isWholeDisk()) {
                target = p;
                break;
            }
    bool mounted = target->isMounted();
    for (const VXMediaPtr &c : target->children()) mounted = mounted || c->isMounted();
    {
        std::unique_lock lock(lock_);
        if (contains(pending_[0], target) || contains(pending_[1], target)) return 36;
        // Ejecting needs nothing mounted, unmounting does. The pending test comes first, so a
        // repeated request gets 36 and not 22.
        if (!mounted && !ejects) return 22;
        pending_[1].push_back(target);
    }
    const int32_t status =
        backendCall(ejects ? "eject:" : "unmount:", {target->rawDevicePath().toStdString()});
    if (status != 0) {
        reportDiskOpFailure(target->bsdName(), ejects ? kOpEject : kOpUnmount, status);
        removePending(target);
        return -1;
    }
    rescan();
    return 0;
}

bool VXMediaController::renameMedia(const VXMediaPtr &m, const QString &name) {
    if (!m) return false;
    const int32_t status =
        backendCall("rename_volume:name:", {m->rawDevicePath().toStdString(), name.toStdString()});
    if (status != 0) {
        reportDiskOpFailure(m->bsdName(), kOpRename, status);
        return false;
    }
    // The name changes only after the backend answered 0, and before the notice is posted, so
    // observers of the rename read the new name.
    m->nameDidChange(name);
    postNotification("VezEDMediaNotificationRenamed", m);
    return true;
}

void VXMediaController::reportDiskOpFailure(const QString &bsdName, int type, int32_t status) {
    VXMediaPtr m = mediaWithBSDName(bsdName);
    if (!m) return;
    removePending(m);
    const DiskOpTexts t = vx_disk_op_texts(type);
    // A late mount failure, such as a timeout, is not announced once the device is mounted; its
    // pending entry has already been removed above.
    if (type == kOpMount && m->isMounted()) return;
    QVariantMap info{{"ExtMediaKeyOpFailureID", t.id},
                     {"ExtMediaKeyOpFailureType", t.title},
                     {"ExtMediaKeyOpFailureBSDName", bsdName},
                     {"ExtMediaKeyOpFailureError", int(status)},
                     {"ExtMediaKeyOpFailureErrorString", vx_disk_error_text(status)}};
    if (type == kOpUnmount || type == kOpMount) info["ExtMediaKeyOpFailureMsgString"] = t.message;
    postNotification("VezEDMediaNotificationOpFailure", m, info);
    // The log shows the status in hexadecimal, the notice as a plain number: a timeout's 60 is
    // logged as 0x3C, and -1 as 0xFFFFFFFF.
    VXLog("VezED: DiskArb failure for device '%s', with type %d and status 0x%X\n",
          bsdName.toUtf8().constData(), type, unsigned(status));
}
