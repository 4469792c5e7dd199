// Loop devices over image files for tests that need a real block device.
// They need root; tests skip when ok() is false. The device is detached when
// the object goes away, also when a test fails.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sktest {

// Runs argv without a shell; the exit status (-1 when it could not run) and
// standard output in *out.
inline int run_program(const std::vector<std::string> &argv, std::string *out = nullptr) {
    int pipefd[2];
    if (pipe(pipefd) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) {
        close(pipefd[0]);
        close(pipefd[1]);
        return -1;
    }
    if (pid == 0) {
        dup2(pipefd[1], 1);
        close(pipefd[0]);
        close(pipefd[1]);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    close(pipefd[1]);
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(pipefd[0], buf, sizeof buf)) > 0) text.append(buf, size_t(n));
    close(pipefd[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (out) *out = text;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    // sector: the device's logical block size (512 or 4096).
    explicit LoopDevice(const std::string &image, unsigned sector = 512) {
        if (geteuid() != 0) return;
        std::string out;
        std::vector<std::string> argv = {"losetup", "--find", "--show"};
        if (sector != 512) {
            argv.push_back("--sector-size");
            argv.push_back(std::to_string(sector));
        }
        argv.push_back(image);
        if (run_program(argv, &out) != 0) return;
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        path_ = out;
    }
    ~LoopDevice() {
        if (!path_.empty()) run_program({"losetup", "--detach", path_});
    }
    LoopDevice(const LoopDevice &) = delete;
    LoopDevice &operator=(const LoopDevice &) = delete;

    bool ok() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    // "loop3" for "/dev/loop3".
    std::string name() const { return path_.substr(path_.rfind('/') + 1); }

private:
    std::string path_;
};

}  // namespace sktest
