// What the disk layer's tests share: a recorder of the controller's notices
// and a wait that runs the main thread's events.
#pragma once

#include <climits>
#include <cstdlib>

#include "gui/drives/disks/vx_media_controller.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/run_program.h"

#include <functional>
#include <string>
#include <vector>

namespace disktest {

inline bool waitFor(const std::function<bool()> &done, int ms) {
    QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// Every notice of one controller, in order.
struct Notices {
    explicit Notices(VXMediaController &c) {
        QObject::connect(&c, &VXMediaController::notification, &context,
                         [this](const VXMediaNotice &n) { seen.push_back(n); });
        QObject::connect(&c, &VXMediaController::devicesChanged, &context, [this] { changes++; });
    }
    int count(const QString &name, const QString &bsd) const {
        int n = 0;
        for (const VXMediaNotice &x : seen)
            n += x.name == name && x.media && x.media->bsdName() == bsd;
        return n;
    }
    bool has(const QString &name, const QString &bsd) const { return count(name, bsd) > 0; }
    // A notice about this very object: a name may have been another test's
    // device a moment before, with notices of its own.
    int countFor(const QString &name, const VXMediaPtr &m) const {
        int n = 0;
        for (const VXMediaNotice &x : seen) n += x.name == name && x.media == m;
        return n;
    }
    bool hasFor(const QString &name, const VXMediaPtr &m) const { return countFor(name, m) > 0; }
    const VXMediaNotice *last(const QString &name, const QString &bsd) const {
        for (auto it = seen.rbegin(); it != seen.rend(); ++it)
            if (it->name == name && it->media && it->media->bsdName() == bsd) return &*it;
        return nullptr;
    }
    // The first look's notices have all arrived after this one.
    bool waitInitial(int ms = 10000) {
        return waitFor(
            [this] {
                for (const VXMediaNotice &x : seen)
                    if (x.name == "VezEDMediaNotificationInitialDiscoveryCompleted") return true;
                return false;
            },
            ms);
    }
    QObject context;
    std::vector<VXMediaNotice> seen;
    int changes = 0;
};

// A 64 MiB image with a GUID partition table: a FAT volume "FATVOL" of 30 MiB
// at 1 MiB (basic data) and an ext4 volume "extvol" of 28 MiB at 31 MiB
// (Linux file system), made by the tools themselves. "" when a tool is missing
// or fails.
inline std::string make_gpt_image(const std::string &dir) {
    const std::string disk = dir + "/disk.img", fat = dir + "/fat.img", ext = dir + "/ext.img";
    if (!sktest::have_tool(sktest::kSgdisk)) return {};
    if (!sktest::make_sparse_image(disk, 64u << 20) || !sktest::make_sparse_image(fat, 30u << 20) ||
        !sktest::make_sparse_image(ext, 28u << 20))
        return {};
    if (sktest::run({"/usr/sbin/sgdisk", "-n", "1:2048:+30M", "-t", "1:0700", "-n", "2:63488:+28M",
                     "-t", "2:8300", disk}) != 0)
        return {};
    if (sktest::run({"mkfs.fat", "-n", "FATVOL", fat}) != 0) return {};
    if (sktest::run({"mkfs.ext4", "-q", "-F", "-L", "extvol", ext}) != 0) return {};
    if (sktest::run({"dd", "if=" + fat, "of=" + disk, "bs=1M", "seek=1", "conv=notrunc",
                     "status=none"}) != 0 ||
        sktest::run({"dd", "if=" + ext, "of=" + disk, "bs=1M", "seek=31", "conv=notrunc",
                     "status=none"}) != 0)
        return {};
    return disk;
}

// losetup -P: the kernel adds the partitions itself. Detached at the end.
class PartitionedLoop {
  public:
    explicit PartitionedLoop(const std::string &image) {
        if (!sktest::have_root()) return;
        std::string out = sktest::run_output("losetup -f --show -P '" + image + "' 2>/dev/null");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        if (out.rfind("/dev/loop", 0) != 0) return;
        path_ = out;
        // A kernel without a GUID partition reader of its own is told them.
        const std::string first =
            "/sys/class/block/" + path_.substr(5) + "/" + path_.substr(5) + "p1";
        if (access(first.c_str(), F_OK) != 0) sktest::run_quiet("partx -a " + path_);
    }
    ~PartitionedLoop() { detach(); }
    PartitionedLoop(const PartitionedLoop &) = delete;
    PartitionedLoop &operator=(const PartitionedLoop &) = delete;
    bool ok() const { return !path_.empty(); }
    QString name() const { return QString::fromStdString(path_.substr(5)); }
    const std::string &path() const { return path_; }
    // True once the device no longer holds image (an eject detached it);
    // it is then forgotten, since another test may attach that number next.
    bool forgetIfDetached(const std::string &image) {
        if (path_.empty()) return true;
        char resolved[PATH_MAX];
        const std::string want = realpath(image.c_str(), resolved) ? resolved : image;
        const std::string dir = "/sys/class/block/" + path_.substr(5);
        std::string size = sktest::run_output("cat '" + dir + "/size' 2>/dev/null");
        std::string back = sktest::run_output("cat '" + dir + "/loop/backing_file' 2>/dev/null");
        while (!size.empty() && size.back() == '\n') size.pop_back();
        while (!back.empty() && back.back() == '\n') back.pop_back();
        if (size != "0" && !size.empty() && back == want) return false;
        path_.clear();
        return true;
    }
    void detach() {
        if (path_.empty()) return;
        sktest::run_quiet("partx -d " + path_);
        for (int i = 0; i < 20 && sktest::run_quiet("losetup -d " + path_) != 0; i++)
            usleep(100000);
        path_.clear();
    }

  private:
    std::string path_;
};

inline QString probeTool() {
    return SKARVEL_BINARY_DIR "/stage/lib/skarvel/Helpers/dmprobe";
}

}  // namespace disktest
