// A loop device over an image file for tests that need a real block device.
// Needs root and a free loop device; ok() tells whether it was made. The
// device is detached when the object goes away, also when a test fails.
#pragma once

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace sktest {

// Runs a command line of the test's own making; its exit status.
inline int run_quiet(const std::string &command) {
    int r = std::system((command + " >/dev/null 2>&1").c_str());
    return WIFEXITED(r) ? WEXITSTATUS(r) : -1;
}

// Standard output of a command line of the test's own making.
inline std::string run_output(const std::string &command) {
    std::string out;
    FILE *p = popen(command.c_str(), "r");
    if (!p) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    pclose(p);
    return out;
}

inline bool have_root() { return geteuid() == 0; }

class LoopDevice {
public:
    // sector_size 0 keeps the default (512).
    explicit LoopDevice(const std::string &image, int sector_size = 0) {
        if (!have_root()) return;
        std::string cmd = "losetup -f --show";
        if (sector_size > 0) cmd += " -b " + std::to_string(sector_size);
        std::string out = run_output(cmd + " '" + image + "' 2>/dev/null");
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        if (out.rfind("/dev/loop", 0) == 0) path_ = out;
    }
    ~LoopDevice() {
        if (!path_.empty()) run_quiet("losetup -d " + path_);
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string name() const { return path_.substr(5); }

private:
    std::string path_;
};

// A mount of a device on a folder, unmounted when the object goes away.
class Mount {
public:
    Mount(const std::string &device, const std::string &dir) : dir_(dir) {
        ok_ = run_quiet("mount '" + device + "' '" + dir + "'") == 0;
    }
    ~Mount() {
        if (ok_) run_quiet("umount '" + dir_ + "'");
    }
    Mount(const Mount &) = delete;
    Mount &operator=(const Mount &) = delete;
    bool ok() const { return ok_; }
    // Forget the mount (something else unmounted it).
    void release() { ok_ = false; }

private:
    std::string dir_;
    bool ok_ = false;
};

}  // namespace sktest
