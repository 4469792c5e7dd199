// Loop devices over image files for tests that need a real block device.
// They need root; tests skip when ok() is false. The device is detached when
// the object goes away, also when a test fails.
#pragma once

#include "engine/foundation/command/cmd.h"
#include "engine/foundation/membuf/membuf.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace sktest {

// Runs a tool given by its full path (no shell) and waits; its exit status,
// -1 when it could not run, and the first line of its output in *first_line.
inline int run_tool(const std::vector<std::string> &argv, std::string *first_line = nullptr) {
    Cmd *cmd = cmd_new(argv[0].c_str());
    if (!cmd) return -1;
    for (const std::string &a : argv) cmd_add_arg(cmd, a.c_str());
    cmd_add_arg(cmd, nullptr);
    int rc = cmd_run0(cmd) == 0 ? cmd->exit_status : -1;
    if (first_line) {
        std::string out = cmd->output && cmd->output->data ? cmd->output->data : "";
        *first_line = out.substr(0, out.find_first_of("\r\n"));
    }
    cmd_free(&cmd);
    return rc;
}

inline int losetup(std::vector<std::string> args, std::string *first_line = nullptr) {
    args.insert(args.begin(), "/usr/sbin/losetup");
    return run_tool(args, first_line);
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
        std::vector<std::string> args = {"--find", "--show"};
        if (sector != 512) {
            args.push_back("--sector-size");
            args.push_back(std::to_string(sector));
        }
        args.push_back(image);
        if (losetup(args, &out) == 0 && out.rfind("/dev/", 0) == 0) path_ = out;
    }
    ~LoopDevice() {
        if (!path_.empty()) losetup({"--detach", path_});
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
