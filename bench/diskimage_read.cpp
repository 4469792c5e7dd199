// Reads a 2 GiB zlib UDIF image and a 2 GiB monolithicSparse VMDK image end
// to end through the image stream in 2 MiB pieces, as the copy to a disk
// does, and in the same run times `qemu-img convert -O raw` of each image
// and `dd bs=2M` of the raw source; prints the rates and their ratios.
// Needs python3 and qemu-img. Run by hand:
//
//   bench_diskimage_read [folder for the images, default /var/tmp]
//
// The images are made first (that takes a few minutes) and removed at the
// end. Every timed pass reads from the page cache: the images and the
// source are read once before timing.
#include "tests/support/loop_device.h"
#include "tests/support/run_program.h"
#include "tools/vxdiskimager/diskimage/byte_stream_disk_image.h"
#include "tools/vxdiskimager/diskimage/byte_stream_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kImageSize = 2ull << 30;
constexpr uint64_t kPiece = 2 << 20;
constexpr uint64_t kChunkSectors = 2048;  // 1 MiB chunks, as common images use

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Data that compresses as disks do: text-like runs, some random bytes and a
// zero stretch in every 64 MiB.
bool write_source(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<uint8_t> mib(1 << 20);
    uint64_t x = 88172645463325252ull;
    bool ok = true;
    for (uint64_t m = 0; m < kImageSize >> 20 && ok; ++m) {
        if (m % 64 >= 56) {
            std::fill(mib.begin(), mib.end(), 0);
        } else {
            for (size_t i = 0; i < mib.size(); ++i) {
                x ^= x << 13;
                x ^= x >> 7;
                x ^= x << 17;
                mib[i] =
                    i % 4096 < 1024 ? uint8_t(x) : uint8_t("the quick brown fox "[(i + m) % 20]);
            }
        }
        ok = write(fd, mib.data(), mib.size()) == ssize_t(mib.size());
    }
    return close(fd) == 0 && ok;
}

// Seconds to read the image through the image stream, or -1.
double time_reader(const std::string &path) {
    auto start = std::chrono::steady_clock::now();
    auto file = std::make_shared<VX::ByteStreamFile>(quorbit::u8string(path));
    if (!file->open(VX::ByteStream::kRead)) return -1;
    auto image = VX::DiskImage::open(file);
    if (!image) return -1;
    VX::ByteStreamDiskImage stream(image);
    if (!stream.open(VX::ByteStream::kRead)) return -1;
    std::vector<uint8_t> piece(kPiece);
    uint64_t total = 0;
    for (;;) {
        const int64_t r = stream.readBuffered(piece.data(), piece.size());
        if (r < 0) return -1;
        if (r == 0) break;
        total += uint64_t(r);
    }
    const double s = seconds_since(start);
    return total == kImageSize ? s : -1;
}

double time_command(const std::vector<std::string> &argv) {
    auto start = std::chrono::steady_clock::now();
    const int rc = sktest::run(argv);
    const double s = seconds_since(start);
    return rc == 0 ? s : -1;
}

void report(const char *what, double ours, double qemu, double dd) {
    const double mib = double(kImageSize >> 20);
    printf("%s: reader %.0f MiB/s, qemu-img convert %.0f MiB/s, dd of the raw source %.0f MiB/s\n",
           what, mib / ours, mib / qemu, mib / dd);
    printf("%s: reader/qemu-img %.2f, reader/dd %.2f (time ratios, lower is faster)\n", what,
           ours / qemu, ours / dd);
}

}  // namespace

int main(int argc, char **argv) {
    const std::string folder = argc > 1 ? argv[1] : "/var/tmp";
    char tmpl[4096];
    snprintf(tmpl, sizeof tmpl, "%s/bench-diskimage-XXXXXX", folder.c_str());
    if (!mkdtemp(tmpl)) {
        perror("mkdtemp");
        return 1;
    }
    const std::string dir = tmpl;
    const std::string src = dir + "/source.raw", dmg = dir + "/image.dmg",
                      vmdk = dir + "/image.vmdk";
    const std::string out = dir + "/out.raw";
    int rc = 1;
    do {
        if (!write_source(src)) {
            fprintf(stderr, "cannot write %s\n", src.c_str());
            break;
        }
        // One zlib table per 256 MiB.
        std::string plan = "[";
        for (uint64_t t = 0; t < kImageSize / (256ull << 20); ++t) {
            plan += t ? ",[" : "[";
            for (uint64_t c = 0; c < (256ull << 20) / (kChunkSectors * 512); ++c)
                plan +=
                    std::string(c ? "," : "") + "[\"zlib\"," + std::to_string(kChunkSectors) + "]";
            plan += "]";
        }
        plan += "]";
        if (sktest::run({"python3",
                         std::string(SKARVEL_SOURCE_DIR) + "/tests/fixtures/udif/make_udif.py", src,
                         dmg, plan}) != 0 ||
            sktest::run({"qemu-img", "convert", "-f", "raw", "-O", "vmdk", "-o",
                         "subformat=monolithicSparse", src, vmdk}) != 0) {
            fprintf(stderr, "cannot make the images (python3, qemu-img)\n");
            break;
        }
        // Warm the page cache so every pass reads the same way.
        for (const std::string &f : {src, dmg, vmdk})
            sktest::run({"dd", "if=" + f, "of=/dev/null", "bs=2M"});
        const double dd = time_command({"dd", "if=" + src, "of=/dev/null", "bs=2M"});
        const double udif = time_reader(dmg);
        const double qudif =
            time_command({"qemu-img", "convert", "-f", "dmg", "-O", "raw", dmg, out});
        unlink(out.c_str());
        const double vm = time_reader(vmdk);
        const double qvm =
            time_command({"qemu-img", "convert", "-f", "vmdk", "-O", "raw", vmdk, out});
        unlink(out.c_str());
        if (dd < 0 || udif < 0 || qudif < 0 || vm < 0 || qvm < 0) {
            fprintf(
                stderr,
                "a pass failed (dd %.2f, udif %.2f, qemu udif %.2f, vmdk %.2f, qemu vmdk %.2f)\n",
                dd, udif, qudif, vm, qvm);
            break;
        }
        report("UDIF zlib", udif, qudif, dd);
        report("VMDK monolithicSparse", vm, qvm, dd);
        rc = 0;
    } while (false);
    for (const std::string &f : {src, dmg, vmdk, out}) unlink(f.c_str());
    rmdir(dir.c_str());
    return rc;
}
