// Writes a 2 GiB raw image onto a loop device with the staged vxdiskimager
// ("imagedisk", O_DIRECT in 2 MiB pieces, then a flush) and, in the same
// run, with `dd bs=1M oflag=direct conv=fsync`; prints both rates and their
// ratio. Needs root and a free loop device. Run by hand:
//
//   bench_diskimager_write [folder for the files, default /var/tmp]
//
// The image and the loop device's backing file are made first and removed at
// the end; the image is read once and the device written once before timing,
// so both writers read from the page cache and write allocated blocks.
#include "tests/support/loop_device.h"
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kImageSize = 2ull << 30;

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool write_image(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<uint8_t> mib(1 << 20);
    uint64_t x = 88172645463325252ull;
    bool ok = true;
    for (uint64_t m = 0; m < kImageSize >> 20 && ok; ++m) {
        for (uint8_t &b : mib) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            b = uint8_t(x);
        }
        ok = write(fd, mib.data(), mib.size()) == ssize_t(mib.size());
    }
    return close(fd) == 0 && ok;
}

}  // namespace

int main(int argc, char **argv) {
    if (!sktest::have_root()) {
        fprintf(stderr, "needs root for a loop device\n");
        return 1;
    }
    const std::string dir = argc > 1 ? argv[1] : "/var/tmp";
    const std::string image = dir + "/bench_diskimager_write.img";
    const std::string backing = dir + "/bench_diskimager_write.disk";
    const std::string program =
        std::string(SKARVEL_BINARY_DIR) + "/stage/lib/skarvel/Helpers/vxdiskimager";
    unlink(image.c_str());
    unlink(backing.c_str());
    if (!write_image(image)) {
        fprintf(stderr, "cannot write %s\n", image.c_str());
        return 1;
    }
    int fd = open(backing.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    const bool sized = fd >= 0 && ftruncate(fd, off_t(kImageSize + (64 << 20))) == 0;
    if (fd >= 0) close(fd);
    int status = 1;
    if (sized) {
        sktest::LoopDevice loop(backing);
        if (loop.ok()) {
            sktest::run_quiet("cat '" + image + "' > /dev/null");
            // One untimed pass allocates the backing file's blocks, so
            // neither timed writer pays for that.
            sktest::run(
                {"dd", "if=" + image, "of=" + loop.path(), "bs=1M", "oflag=direct", "conv=fsync"});
            auto start = std::chrono::steady_clock::now();
            const int imager =
                sktest::run({program, "imagedisk", "--file", image, "--disk", loop.path()});
            const double ti = seconds_since(start);
            start = std::chrono::steady_clock::now();
            const int dd = sktest::run(
                {"dd", "if=" + image, "of=" + loop.path(), "bs=1M", "oflag=direct", "conv=fsync"});
            const double td = seconds_since(start);
            const double mib = double(kImageSize) / (1 << 20);
            printf("vxdiskimager imagedisk: %.0f MiB/s (%.2f s, exit %d)\n", mib / ti, ti, imager);
            printf("dd bs=1M oflag=direct:  %.0f MiB/s (%.2f s, exit %d)\n", mib / td, td, dd);
            printf("time ratio imager/dd: %.2f\n", ti / td);
            status = imager == 0 && dd == 0 ? 0 : 1;
        } else {
            fprintf(stderr, "no free loop device\n");
        }
    }
    unlink(image.c_str());
    unlink(backing.c_str());
    return status;
}
