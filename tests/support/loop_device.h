// A loop device over an image file for tests that need a real block device.
// Needs root and a free loop device; ok() tells whether it was made. The
// device is detached when the object goes away, also when a test fails.
#pragma once

#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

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

inline bool have_root() {
    return geteuid() == 0;
}

// Bytes that differ at every offset, so a block read from the wrong place
// never passes for the right one.
inline std::vector<uint8_t> pattern_bytes(size_t size, uint32_t seed = 1) {
    std::vector<uint8_t> v(size);
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        v[i] = uint8_t(x >> 24);
    }
    return v;
}

inline bool write_whole_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    FILE *f = fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && ok;
}

class LoopDevice {
  public:
    // sector_size 0 keeps the default (512).
    explicit LoopDevice(const std::string &image, int sector_size = 0) {
        if (!have_root()) return;
        std::string cmd = "losetup -f --show";
        if (sector_size > 0) cmd += " -b " + std::to_string(sector_size);
        // Partitions that a partitioning tool made the kernel add on an
        // earlier use of a loop device outlive its detach: drop them. One
        // still held (a volume of another test not yet gone) cannot be
        // dropped; that device stays attached while another one is taken,
        // so that it is not handed out again at once.
        std::vector<std::string> stale;
        for (int attempt = 0; attempt < 4 && path_.empty(); attempt++) {
            std::string out = run_output(cmd + " '" + image + "' 2>/dev/null");
            while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
            if (out.rfind("/dev/loop", 0) != 0) break;
            run_quiet("partx -d " + out);
            if (has_partitions(out.substr(5)))
                stale.push_back(out);
            else
                path_ = out;
        }
        for (const std::string &s : stale) run_quiet("losetup -d " + s);
    }
    ~LoopDevice() {
        if (path_.empty()) return;
        run_quiet("partx -d " + path_);
        run_quiet("losetup -d " + path_);
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;
    // True once the device no longer holds image (its canonical path): an
    // eject detached it. The object then forgets the device, which another
    // test may attach next.
    bool detached(const std::string &image) {
        if (path_.empty()) return true;
        auto line = [](const std::string &file) {
            char text[4096] = {0};
            if (FILE *f = fopen(file.c_str(), "r")) {
                if (!fgets(text, sizeof text, f)) text[0] = 0;
                fclose(f);
            }
            std::string s = text;
            if (!s.empty() && s.back() == '\n') s.pop_back();
            return s;
        };
        const std::string dir = "/sys/class/block/" + name();
        if (line(dir + "/size") != "0" && line(dir + "/loop/backing_file") == image) return false;
        path_.clear();
        return true;
    }
    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string name() const { return path_.substr(5); }

  private:
    static bool has_partitions(const std::string &name) {
        std::error_code ec;
        for (const auto &e :
             std::filesystem::directory_iterator("/sys/class/block/" + name, ec))
            if (e.path().filename().string().rfind(name + "p", 0) == 0) return true;
        return false;
    }
    std::string path_;
};

// Unmounts what is mounted on dir. A volume is busy for the instant another
// process walks a path on it (a test listing every mount point's free space
// does): a few tries, and at last a lazy unmount, so that nothing stays.
inline void unmount_dir(const std::string &dir) {
    for (int i = 0; i < 5; i++) {
        if (run_quiet("umount '" + dir + "'") == 0) return;
        usleep(50000);
    }
    run_quiet("umount -l '" + dir + "'");
}

// A mount of a device on a folder, unmounted when the object goes away.
class Mount {
  public:
    // options: extra mount(8) options, e.g. "ro".
    Mount(const std::string &device, const std::string &dir, const std::string &options = "")
        : dir_(dir) {
        const std::string o = options.empty() ? "" : "-o " + options + " ";
        ok_ = run_quiet("mount " + o + "'" + device + "' '" + dir + "'") == 0;
        // Test children that enter their own mount namespace (as slaves)
        // then see our unmount, so their copy never keeps the disk busy.
        if (ok_) run_quiet("mount --make-shared '" + dir + "'");
    }
    ~Mount() {
        if (ok_) unmount_dir(dir_);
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
