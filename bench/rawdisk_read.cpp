// Reads a loop device over a 2 GiB image from start to end, once through
// VX::RawDisk and once with `dd bs=1M`, each after the same cache reset, and
// prints both rates and their ratio. Needs root. Run by hand:
//
//   bench_rawdisk_read [folder for the image, default /var/tmp] [--warm]
//                      [--chunk=<KiB per raw-disk read, default 1024>]
//
// Cold (the default) drops every cache before each pass; --warm keeps the
// image file cached and drops only the loop device's own buffers. Five
// alternating passes each; the best pass of each method counts.
#include "engine/media/rawdisk/raw_disk.h"
#include "tests/support/loop_device.h"
#include "tests/support/pattern_image.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kImageSize = 2ull << 30;
size_t kChunk = 1 << 20;

void reset_caches(const std::string &device, bool warm) {
    sync();
    int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        ioctl(fd, BLKFLSBUF, 0);
        close(fd);
    }
    if (!warm) {
        FILE *f = fopen("/proc/sys/vm/drop_caches", "we");
        if (f) {
            fputs("3\n", f);
            fclose(f);
        }
    }
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double time_dd(const std::string &device) {
    auto start = std::chrono::steady_clock::now();
    int rc = sktest::run_quiet("dd if=" + device + " of=/dev/null bs=1M");
    double s = seconds_since(start);
    return rc == 0 ? s : -1;
}

double time_raw_disk(const std::string &device) {
    auto start = std::chrono::steady_clock::now();
    VX::RawDisk disk(device);
    if (!disk.openRead()) {
        fprintf(stderr, "open %s: %s\n", device.c_str(), strerror(disk.lastErrno()));
        return -1;
    }
    void *p = nullptr;
    if (posix_memalign(&p, 4096, kChunk) != 0) return -1;
    uint64_t total = 0;
    for (;;) {
        int64_t r = disk.read(p, kChunk, total);
        if (r < 0) {
            fprintf(stderr, "read at %llu: %s\n", (unsigned long long)total,
                    strerror(disk.lastErrno()));
            free(p);
            return -1;
        }
        if (r == 0) break;
        total += uint64_t(r);
    }
    free(p);
    double s = seconds_since(start);
    if (total != disk.size()) {
        fprintf(stderr, "read %llu of %llu bytes\n", (unsigned long long)total,
                (unsigned long long)disk.size());
        return -1;
    }
    return s;
}

}  // namespace

int main(int argc, char **argv) {
    std::string folder = "/var/tmp";
    bool warm = false;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--warm") == 0) {
            warm = true;
        } else if (strncmp(argv[i], "--chunk=", 8) == 0) {
            kChunk = size_t(atol(argv[i] + 8)) << 10;
        } else {
            folder = argv[i];
        }
    }
    if (geteuid() != 0) {
        fprintf(stderr, "needs root (loop devices, dropping caches)\n");
        return 2;
    }
    const std::string image = folder + "/skarvel-rawdisk-bench.img";
    printf("making a 2 GiB image in %s ...\n", folder.c_str());
    fflush(stdout);
    unlink(image.c_str());
    if (!sktest::make_pattern_image(image, kImageSize, kChunk)) {
        fprintf(stderr, "cannot write %s\n", image.c_str());
        unlink(image.c_str());
        return 1;
    }
    double dd_best = 0, raw_best = 0;
    bool failed = false;
    {
        sktest::LoopDevice loop(image);
        if (!loop.ok()) {
            fprintf(stderr, "losetup failed\n");
            unlink(image.c_str());
            return 1;
        }
        const std::string &device = loop.path();
        // One untimed pass first, so that neither method pays alone for what
        // the layers below this machine still cache.
        time_dd(device);
        // Alternating passes, so drifting conditions hit both methods alike.
        for (int round = 0; round < 5 && !failed; ++round) {
            reset_caches(device, warm);
            double dd = time_dd(device);
            reset_caches(device, warm);
            double raw = time_raw_disk(device);
            failed = dd <= 0 || raw <= 0;
            if (failed) break;
            printf("pass %d: dd %.2f s, raw disk %.2f s\n", round + 1, dd, raw);
            if (dd_best == 0 || dd < dd_best) dd_best = dd;
            if (raw_best == 0 || raw < raw_best) raw_best = raw;
        }
    }
    unlink(image.c_str());
    if (failed) {
        fprintf(stderr, "a pass failed\n");
        return 1;
    }
    const double mib = double(kImageSize) / (1 << 20);
    const double dd_rate = mib / dd_best, raw_rate = mib / raw_best;
    printf("cache: %s; raw disk reads of %zu KiB\n", warm ? "warm image file" : "cold",
           kChunk >> 10);
    printf("dd bs=1M:  %.1f MiB/s\n", dd_rate);
    printf("raw disk:  %.1f MiB/s\n", raw_rate);
    printf("ratio raw disk / dd: %.3f\n", raw_rate / dd_rate);
    return 0;
}
