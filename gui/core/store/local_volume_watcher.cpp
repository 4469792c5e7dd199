/*
 * Watches the kernel's mount table from one background thread and posts volume events to the
 * registered clients. The thread starts with the first record and is stopped when the last one is
 * removed. It sleeps in poll on the mount table and on an eventfd, through which other threads
 * tell it that the clients have changed or that it has to end. A change is found by comparing
 * fresh volumes and labels with the previous ones, and deliver then queues the callback on the
 * client's thread. The records and the stop flag are guarded by lock_.
 */
#include "gui/core/store/local_volume_watcher.h"

#include "gui/core/store/local_volumes.h"

#include <QCoreApplication>
#include <QHash>
#include <QObject>
#include <QThread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Labels change without a mount-table event: they are compared this often
// while a client wants name events.
constexpr int kLabelPollMs = 5000;

// One registration. The records_ list holds it by shared_ptr and posted events only by weak_ptr,
// so an event cannot keep a removed record alive.
struct Record {
    LocalVolumeCallback callback;
    void *context;
    uint32_t flags;
    QObject *receiver;  // lives in the client's thread; events are posted to it
};

using Labels = QHash<QString, QString>;  // device -> label

// A volume whose label cannot be read is left out, so renamed does not take a failed read for a
// new label.
Labels labels_of(const QList<SKLocalVolume> &volumes) {
    Labels out;
    for (const SKLocalVolume &v : volumes) {
        bool found = false;
        const QString label = sk_volume_label(v, &found);
        if (found) out.insert(v.device, label);
    }
    return out;
}

// True when a device present in both has another label.
bool renamed(const Labels &before, const Labels &after) {
    // With sdb1 going from "A" to "B" this is true; a newly mounted sdc1 has no earlier label and
    // does not count, since that is a mount event.
    for (auto it = after.begin(); it != after.end(); ++it) {
        auto old = before.find(it.key());
        if (old != before.end() && old.value() != it.value()) return true;
    }
    return false;
}

class Watcher {
  public:
    ~Watcher() {
        stop();
        for (const auto &r : records_) delete r->receiver;
    }

    void add(std::shared_ptr<Record> r) {
        std::unique_lock<std::mutex> guard(lock_);
        records_.push_back(std::move(r));
        if (!thread_.joinable()) {
            stop_ = false;
            wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            table_ = open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC);
            // The mount table events are measured against, before anyone can
            // miss one. Labels are read on the thread: reading a superblock
            // may take long on a failing disk.
            volumes_ = sk_local_volumes();
            labels_.clear();
            thread_ = std::thread([this] { run(); });
        } else {
            // The thread may be in a poll without a time limit; waking it makes it work out its
            // timeout again, in case this client wants name events.
            wakeUp();
        }
    }

    // The removed record, if its last kind went.
    std::shared_ptr<Record> remove(uint32_t flags, LocalVolumeCallback cb, void *context,
                                   bool *stop_now) {
        // Only the first match is changed. A record with flags 3 that loses kind 1 stays with 2;
        // losing kind 2 as well brings it to 0 and it is erased.
        std::lock_guard<std::mutex> guard(lock_);
        *stop_now = false;
        auto it = std::find_if(records_.begin(), records_.end(), [&](const auto &r) {
            return r->callback == cb && r->context == context;
        });
        if (it == records_.end()) return nullptr;
        (*it)->flags &= ~flags;
        if ((*it)->flags != 0) {
            wakeUp();
            return nullptr;
        }
        std::shared_ptr<Record> gone = *it;
        records_.erase(it);
        *stop_now = records_.empty();
        return gone;
    }

    // Takes lock_, so it must not be called with the lock held; the mutex is not recursive.
    uint32_t flagsOf(const Record *r) {
        std::lock_guard<std::mutex> guard(lock_);
        return r->flags;
    }

    int count() {
        std::lock_guard<std::mutex> guard(lock_);
        return int(records_.size());
    }

    void stop() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            if (!thread_.joinable()) return;
            stop_ = true;
            wakeUp();
        }
        if (thread_.get_id() == std::this_thread::get_id()) {
            thread_.detach();
            return;
        }
        // Joined without lock_, because the thread needs that lock to read stop_ and would
        // otherwise never end. The descriptors are closed only afterwards, when poll no longer
        // uses them.
        thread_.join();
        std::lock_guard<std::mutex> guard(lock_);
        if (wake_ >= 0) close(wake_);
        if (table_ >= 0) close(table_);
        wake_ = table_ = -1;
    }

  private:
    void wakeUp() {
        if (wake_ >= 0) {
            const uint64_t one = 1;
            (void)!::write(wake_, &one, sizeof one);
        }
    }

    bool wantsNames() {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto &r : records_)
            if (r->flags & kLocalVolumeNameEvents) return true;
        return false;
    }

    void deliver(int kind) {
        std::lock_guard<std::mutex> guard(lock_);
        for (const auto &r : records_) {
            if (!(r->flags & uint32_t(kind))) continue;
            std::weak_ptr<Record> weak = r;
            // Queued, so the callback runs later from the receiver's event loop and not under
            // lock_, which leaves it free to register or unregister. Deleting the receiver also
            // discards the events still posted to it.
            QMetaObject::invokeMethod(
                r->receiver,
                [this, weak, kind] {
                    auto rec = weak.lock();
                    // Unregistered since the event was posted: not told.
                    if (rec && (flagsOf(rec.get()) & uint32_t(kind)))
                        rec->callback(kind, rec->context);
                },
                Qt::QueuedConnection);
        }
    }

    void run() {
        labels_ = labels_of(volumes_);
        for (;;) {
            {
                std::lock_guard<std::mutex> guard(lock_);
                if (stop_) return;
            }
            const bool names = wantsNames();
            pollfd fds[2] = {{table_, POLLPRI, 0}, {wake_, POLLIN, 0}};
            // Without a client for name events there is nothing to compare at intervals, so the
            // thread sleeps until a descriptor is ready.
            const int n = poll(fds, 2, names ? kLabelPollMs : -1);
            if (n < 0 && errno != EINTR) return;
            if (fds[1].revents & POLLIN) {
                // Reading resets the eventfd counter; left unread, it would make each later poll
                // return at once.
                uint64_t v;
                (void)!::read(wake_, &v, sizeof v);
            }
            // The kernel reports a changed mount table as a priority or error condition on
            // mountinfo, not as ordinary readable data.
            const bool table_changed = fds[0].revents & (POLLPRI | POLLERR);
            // A result of 0 is the label timeout and goes on to the comparison below. A wake-up or
            // an interrupted poll gives another value and starts the loop over.
            if (!table_changed && n != 0) continue;  // woken: look at the clients again
            if (table_changed) {
                const QList<SKLocalVolume> now = sk_local_volumes();
                // The table also changes for mounts that are not local volumes; comparing the
                // lists keeps those from reaching clients.
                const bool moved = now != volumes_;
                volumes_ = now;
                if (moved) deliver(kLocalVolumeMountEvents);
            }
            if (!table_changed && !names) continue;
            const Labels labels = labels_of(volumes_);
            const bool changed = renamed(labels_, labels);
            // Stored even when nothing was renamed, so that volumes that have come or gone since
            // are part of the next comparison.
            labels_ = labels;
            if (changed) deliver(kLocalVolumeNameEvents);
        }
    }

    std::mutex lock_;
    std::vector<std::shared_ptr<Record>> records_;
    std::thread thread_;
    bool stop_ = false;
    int wake_ = -1;
    int table_ = -1;
    // The watcher thread's own once it runs.
    QList<SKLocalVolume> volumes_;
    Labels labels_;
};

Watcher &watcher() {
    static Watcher w;
    return w;
}

}  // namespace

void watch_local_volumes_in_thread(uint32_t flags, LocalVolumeCallback callback, void *context,
                                   QThread *thread) {
    // Unknown bits are dropped because remove erases a record only once its flags reach 0, and a
    // stray bit would keep it there.
    flags &= kLocalVolumeMountEvents | kLocalVolumeNameEvents;
    if (!callback || !flags) return;
    auto r = std::make_shared<Record>();
    r->callback = callback;
    r->context = context;
    r->flags = flags;
    // Made without a parent, since Qt does not move an object that has one to another thread.
    r->receiver = new QObject;
    if (thread && thread != QThread::currentThread()) r->receiver->moveToThread(thread);
    watcher().add(std::move(r));
}

void watch_local_volumes(uint32_t flags, LocalVolumeCallback callback, void *context) {
    watch_local_volumes_in_thread(flags, callback, context, nullptr);
}

void unwatch_local_volumes(uint32_t flags, LocalVolumeCallback callback, void *context) {
    bool stop_now = false;
    std::shared_ptr<Record> gone = watcher().remove(flags, callback, context, &stop_now);
    if (gone) {
        // Events still queued for it go with it.
        if (gone->receiver->thread() == QThread::currentThread())
            delete gone->receiver;
        else
            gone->receiver->deleteLater();
        gone->receiver = nullptr;
    }
    // Called after remove has returned, because stop takes lock_ itself and then waits for the
    // thread.
    if (stop_now) watcher().stop();
}

int local_volume_watch_count() {
    return watcher().count();
}
