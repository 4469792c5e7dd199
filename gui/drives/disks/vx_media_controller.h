// The one owner of every disk object. A discovery thread reads the kernel's
// block-device events (netlink) and the mount table's change notices
// (/proc/self/mountinfo), and looks at sysfs on each event and every two
// seconds; a serial worker applies what changed to the registry; probes and
// backing-store searches run on a small pool. Notices reach the main thread
// as `notification`, "VezEDMediaNotificationUpdatedInfo" coalesced for 0.2 s
// and any notice of a medium that left dropped, its Disappeared excepted.
//
// Mounting belongs to SKBackend: mount, unmount, eject and rename are asked
// of it through the Backend proxy, and what it did is seen in the registry.
#pragma once

#include "gui/drives/disks/vx_media.h"

#include <QBasicTimer>
#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <thread>
#include <vector>

class Backend;
struct MountRecord;

struct VXMediaNotice {
    QString name;
    VXMediaPtr media;  // the medium, when the notice is about one
    QString object;    // the kernel name (CreationFailed) or empty
    QVariantMap userInfo;
};
Q_DECLARE_METATYPE(VXMediaNotice)

struct VXMediaControllerOptions {
    int pollMs = 2000;
    // The probe helper; empty: the bundle's "dmprobe"; "-": no probing.
    QString probeTool;
    QString udevDir = "/run/udev/data";
};

class VXMediaController : public QObject {
    Q_OBJECT

  public:
    static constexpr char kMonitorThreadName[] = "vezed.diskeventmonitor";
    static constexpr char kProcessorThreadName[] = "vezed.diskeventprocessor";
    using Options = VXMediaControllerOptions;

    // The shared controller, made on first use (main thread).
    static VXMediaController *mediaController();

    explicit VXMediaController(Options options = {}, QObject *parent = nullptr);
    ~VXMediaController() override;

    // ---- Registry (any thread) ----
    size_t mediaCount() const;
    std::vector<VXMediaPtr> media() const;
    std::vector<VXMediaPtr> rootMedia() const;
    std::vector<VXMediaPtr> mediaPassingTest(
        const std::function<bool(const VXMediaPtr &)> &test) const;
    std::vector<VXMediaPtr> mediaWithFSType(int32_t type) const;
    std::vector<VXMediaPtr> mediaWithIOTransportBus(uint32_t bus) const;
    VXMediaPtr mediaWithBSDName(const QString &name) const;
    // The medium mounted exactly at path (not below it), or nullptr.
    VXMediaPtr mediaMountedAtPath(const QString &path) const;
    // No single-user mode here: nothing is refused.
    bool singleUserBoot() const { return false; }
    bool initialDiscoveryCompleted() const { return initialDone_.load(); }
    QString probeToolPath() const { return probeTool_; }
    QString sysfsRoot() const { return sysfsRoot_; }
    // Looks again now instead of at the next tick.
    void rescan();

    // ---- Operations (main thread) ----
    // 0 when SKBackend mounted it (the registry follows), 36 when a request
    // for it is under way or it is mounted already, 2 without a medium, -1
    // when the backend refused (reported as an operation failure).
    int mount(const VXMediaPtr &m, const QString &path = {}, int options = 0);
    // As mount; 22 when nothing of it is mounted and no eject applies.
    // Eject applies to an ejectable medium: its whole disk is ejected.
    int unmount(const VXMediaPtr &m, bool force, bool eject);
    // true when SKBackend renamed the volume; else reported as a failure.
    bool renameMedia(const VXMediaPtr &m, const QString &name);
    bool isPending(const VXMediaPtr &m) const;
    void removePending(const VXMediaPtr &m);
    void reportDiskOpFailure(const QString &bsdName, int type, int32_t status);
    // The backend asked; nullptr: the shared proxy.
    void setBackend(Backend *backend) { backend_ = backend; }

    // Any thread: handed to the main thread without waiting.
    void postNotification(const QString &name, const VXMediaPtr &m,
                          const QVariantMap &userInfo = {}, const QString &object = {});

  signals:
    void notification(const VXMediaNotice &notice);
    // A medium appeared, disappeared, was mounted or unmounted.
    void devicesChanged();

  protected:
    void timerEvent(QTimerEvent *e) override;

  private:
    void stopThreads();  // once stopped, no notice is posted again
    struct Snapshot;
    void monitorLoop();
    void processorLoop();
    void enqueue(std::function<void()> job, unsigned id);
    void apply(const Snapshot &s);
    void updateMountStatus(const std::vector<MountRecord> &mounts);
    void removeDevice(const QString &name);
    void onMain(const VXMediaNotice &n);
    void deliver(const VXMediaNotice &n);
    int32_t backendCall(const char *selector, const std::vector<std::string> &args);
    void mountDidTimeOut(const VXMediaPtr &m);

    Options options_;
    QString probeTool_;
    QString sysfsRoot_;
    mutable std::shared_mutex lock_;  // the registry and the pending lists
    QHash<QString, VXMediaPtr> media_;
    std::vector<VXMediaPtr> pending_[2];  // mounts, unmounts
    std::atomic<bool> initialDone_{false};
    Backend *backend_ = nullptr;  // not owned

    std::thread monitor_, processor_;
    int wake_ = -1;  // eventfd: stop or look now
    std::atomic<bool> stopping_{false};
    std::mutex queueMutex_;
    std::condition_variable queueCv_;
    std::deque<std::pair<unsigned, std::function<void()>>> queue_;
    QThreadPool pool_;

    struct Delayed {
        int timer;
        VXMediaNotice notice;
    };
    QHash<QString, Delayed> delayed_;  // by name and kernel name
};
