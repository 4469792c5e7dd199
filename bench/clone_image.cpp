// Clones a healthy 2 GiB image to a file with the engine's clone (default
// settings: segment order, 128 KiB pieces), with `dd bs=1M conv=fsync` and
// with ddrescue, on the same image in the same run, and prints the rates and
// the ratio of the clone to the faster of the other two. Every pass starts
// with the image out of the system's cache and a new target, and ends when
// the target is on disk (ddrescue does not sync: its time includes an fsync
// of the target afterwards). Run by hand:
//
//   bench_clone_image [folder for the image and targets, default /var/tmp]
//
// Five alternating rounds; the best pass of each method counts.
#include "engine/foundation/log/log.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/media/clone/clone.h"
#include "tests/support/pattern_image.h"
#include "tests/support/run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

constexpr int64_t kImageSize = int64_t(2) << 30;
constexpr size_t kChunk = 1 << 20;

// Drops the file's pages from the system's cache (they are clean).
void uncache(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

bool fsync_path(const std::string &path) {
    int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    return close(fd) == 0 && ok;
}

bool same_bytes(const std::string &a, const std::string &b) {
    FILE *fa = fopen(a.c_str(), "rb"), *fb = fopen(b.c_str(), "rb");
    bool same = fa && fb;
    std::vector<char> ba(kChunk), bb(kChunk);
    while (same) {
        size_t na = fread(ba.data(), 1, kChunk, fa), nb = fread(bb.data(), 1, kChunk, fb);
        same = na == nb && memcmp(ba.data(), bb.data(), na) == 0;
        if (na == 0) break;
    }
    if (fa) fclose(fa);
    if (fb) fclose(fb);
    return same;
}

enum Method { kClone, kDd, kDdrescue, kMethods };
const char *const kNames[kMethods] = {"clone", "dd bs=1M conv=fsync", "ddrescue"};

// Seconds of one pass, or -1.
double pass(Method m, const std::string &image, const std::string &target,
            const std::string &mapfile) {
    unlink(target.c_str());
    unlink(mapfile.c_str());
    uncache(image);
    const auto start = std::chrono::steady_clock::now();
    bool ok = false;
    switch (m) {
        case kClone:
            ok = clone_path(image.c_str(), 0, kImageSize, target.c_str(), 0, kImageSize) ==
                 CLONE_DONE;
            break;
        case kDd:
            ok = sktest::run({"dd", "if=" + image, "of=" + target, "bs=1M", "conv=fsync",
                              "status=none"}) == 0;
            break;
        case kDdrescue:
            ok = sktest::run({"ddrescue", "-q", image, target, mapfile}) == 0 && fsync_path(target);
            break;
        default:
            break;
    }
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return ok ? s : -1;
}

}  // namespace

int main(int argc, char **argv) {
    const std::string folder = argc > 1 ? argv[1] : "/var/tmp";
    const std::string image = folder + "/skarvel-clone-bench.img";
    const std::string target = folder + "/skarvel-clone-bench.out";
    const std::string mapfile = folder + "/skarvel-clone-bench.map";
    // Settings and log of the run stay in a folder of its own.
    char home[] = "/tmp/skclone-bench-XXXXXX";
    if (!mkdtemp(home)) return 1;
    prefs_set_home(home);
    log_set_path((std::string(home) + "/ScanEngineLog.txt").c_str());
    fm_init_builtin_source();
    clone_register_prefs();

    printf("making a 2 GiB image in %s ...\n", folder.c_str());
    fflush(stdout);
    unlink(image.c_str());
    if (!sktest::make_pattern_image(image, kImageSize, kChunk)) {
        fprintf(stderr, "cannot write %s\n", image.c_str());
        unlink(image.c_str());
        return 1;
    }
    double best[kMethods] = {};
    bool failed = false;
    for (int round = 0; round < 5 && !failed; ++round) {
        printf("round %d:", round + 1);
        for (int i = 0; i < kMethods && !failed; ++i) {
            // Rotating order, so drifting conditions hit every method alike.
            const Method m = Method((i + round) % kMethods);
            const double s = pass(m, image, target, mapfile);
            failed = s <= 0;
            if (failed) {
                fprintf(stderr, "\n%s failed\n", kNames[m]);
                break;
            }
            if (m == kClone && round == 0 && !same_bytes(image, target)) {
                fprintf(stderr, "\nthe clone differs from the image\n");
                failed = true;
            }
            printf("  %s %.2f s", kNames[m], s);
            fflush(stdout);
            if (best[m] == 0 || s < best[m]) best[m] = s;
        }
        printf("\n");
    }
    unlink(image.c_str());
    unlink(target.c_str());
    unlink(mapfile.c_str());
    log_close();
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
    if (failed) return 1;
    const double mib = double(kImageSize) / (1 << 20);
    double rate[kMethods];
    for (int m = 0; m < kMethods; ++m) {
        rate[m] = mib / best[m];
        printf("%-22s %.1f MiB/s\n", kNames[m], rate[m]);
    }
    const double faster = rate[kDd] > rate[kDdrescue] ? rate[kDd] : rate[kDdrescue];
    printf("ratio clone / dd:       %.3f\n", rate[kClone] / rate[kDd]);
    printf("ratio clone / ddrescue: %.3f\n", rate[kClone] / rate[kDdrescue]);
    printf("ratio clone / faster:   %.3f\n", rate[kClone] / faster);
    return 0;
}
