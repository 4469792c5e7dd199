// Streams one image through the read-ahead reader and through
// `dd bs=1M` in the same run and the same cache state: cold (the image's
// pages dropped with posix_fadvise and 5 s waited first) and warm (read once
// before; each warm pass reads it as many times as last a second).
// Prints the rates and the reader's share of dd's rate, as medians (and
// ranges) of alternating passes and as the median (range) of each pass's own
// ratio, and the processor time the reader's thread uses while its consumer
// waits 10 s with every buffer full.
// With a fourth argument of 0 only the unloaded passes run, of 1 only those
// beside a busy loop on every processor.
//   bench_readahead_stream [image (made when missing)] [GiB, default 2] [passes, default 3] [0|1]
#include "engine/foundation/command/cmd.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/media/readahead/readahead.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <pthread.h>
#include <time.h>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// Real data on disk (a sparse file would read without touching it).
bool make_image(const std::string &path, int64_t bytes) {
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return false;
    std::vector<uint64_t> chunk((8 << 20) / 8);
    uint64_t x = 0x9e3779b97f4a7c15ull;
    for (int64_t done = 0; done < bytes;) {
        for (uint64_t &v : chunk) v = (x ^= x << 13, x ^= x >> 7, x ^= x << 17);
        const size_t n = size_t(std::min<int64_t>(bytes - done, int64_t(chunk.size() * 8)));
        if (write(fd, chunk.data(), n) != ssize_t(n)) {
            close(fd);
            return false;
        }
        done += int64_t(n);
    }
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Drops the image's pages and waits: on a virtual machine the host takes
// back freed pages a second or two later, and refilling them then costs
// several times what refilling them at once does, so every cold pass starts
// after the same wait whatever it does first.
void drop_cache(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(5));
}

// Bytes per second, or 0 on failure.
double run_dd(const std::string &path, int64_t bytes) {
    Cmd *cmd = cmd_new("/usr/bin/dd");
    if (!cmd) return 0;
    const std::string in = "if=" + path;
    const auto t = Clock::now();
    const int rc = cmd_run(cmd, in.c_str(), "of=/dev/null", "bs=1M", nullptr);
    const double s = seconds_since(t);
    const bool ok = rc == 0 && cmd->exit_status == 0;
    cmd_free(&cmd);
    return ok ? double(bytes) / s : 0;
}

struct Shape {
    const char *name;
    int32_t block_size;
    int32_t buffer_size;
};

// What setup_reader gives the Deep Scan of an image file: 1-byte blocks
// (a regular file), buffers of 512 I/O blocks of 512 bytes, 8 of them, and
// the 100 KiB look-ahead.
constexpr Shape kDeepScanShape = {"reader 8 x 256 KiB (the Deep Scan's)", 1, 512 * 512};
constexpr int32_t kLookahead = 102400;

// The consumer takes the largest requests and looks at one byte of every
// page, as a parser that skims the data would.
double run_reader(const std::string &path, int64_t bytes, const Shape &shape, uint64_t *sum) {
    RdParams p{};
    p.path = path.c_str();
    p.block_size = shape.block_size;
    p.lookahead_size = kLookahead;
    p.buffer_size = shape.buffer_size;
    p.buffer_count = 8;
    p.threaded = 1;
    const auto t = Clock::now();
    RdReader *r = rd_new(&p);
    if (!r) return 0;
    int64_t total = 0;
    int32_t got = 0;
    for (;;) {
        const uint8_t *d = rd_get(r, p.lookahead_size, &got);
        if (!d || got <= 0) break;
        for (int32_t i = 0; i < got; i += 4096) *sum += d[i];
        total += got;
    }
    const double s = seconds_since(t);
    const bool failed = rd_get_error(r) != 0;
    rd_close_files(r);
    rd_free(r);
    if (total != bytes || failed) {
        fprintf(stderr, "reader delivered %lld of %lld bytes%s\n", (long long)total,
                (long long)bytes, failed ? " with read errors" : "");
        return 0;
    }
    return double(bytes) / s;
}

uint64_t mix(uint64_t h, const uint8_t *d, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ d[i]) * 0x100000001b3ull;
    return h;
}

// The reader must hand out exactly the file's bytes: a hash of everything it
// delivers against a hash of plain reads of the file. 0 when they agree.
int verify(const std::string &path, int64_t bytes) {
    uint64_t plain = 0xcbf29ce484222325ull, streamed = plain;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return 1;
    std::vector<uint8_t> buf(1 << 20);
    int64_t total = 0;
    for (ssize_t n; (n = read(fd, buf.data(), buf.size())) > 0; total += n)
        plain = mix(plain, buf.data(), size_t(n));
    close(fd);
    RdParams p{};
    p.path = path.c_str();
    p.block_size = kDeepScanShape.block_size;
    p.lookahead_size = kLookahead;
    p.buffer_size = kDeepScanShape.buffer_size;
    p.buffer_count = 8;
    p.threaded = 1;
    RdReader *r = rd_new(&p);
    if (!r) return 1;
    int64_t got_total = 0;
    int32_t got = 0;
    // Odd request sizes so that requests cross buffers and the ring's end.
    for (int32_t want = 4093;; want = want * 7 % kLookahead + 1) {
        const uint8_t *d = rd_get(r, want, &got);
        if (!d || got <= 0) break;
        streamed = mix(streamed, d, size_t(got));
        got_total += got;
    }
    rd_close_files(r);
    rd_free(r);
    if (total != bytes || got_total != bytes || plain != streamed) {
        fprintf(stderr, "reader's bytes differ from the file's (%lld / %lld bytes)\n",
                (long long)got_total, (long long)total);
        return 1;
    }
    return 0;
}

double thread_cpu_seconds(RdReader *r) {
    clockid_t id;
    timespec ts{};
    if (pthread_getcpuclockid(r->thread.native_handle(), &id) != 0 || clock_gettime(id, &ts) != 0)
        return -1;
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// The share of a processor the reader's thread uses over an idle wait, or -1.
double idle_share(const std::string &path, double wait_s) {
    RdParams p{};
    p.path = path.c_str();
    p.block_size = kDeepScanShape.block_size;
    p.lookahead_size = kLookahead;
    p.buffer_size = kDeepScanShape.buffer_size;
    p.buffer_count = 8;
    p.threaded = 1;
    RdReader *r = rd_new(&p);
    if (!r) return -1;
    int32_t got = 0;
    double share = -1;
    if (rd_get(r, p.lookahead_size, &got) && got > 0) {
        std::this_thread::sleep_for(std::chrono::seconds(1));  // the ring fills
        const double before = thread_cpu_seconds(r);
        std::this_thread::sleep_for(std::chrono::duration<double>(wait_s));
        const double after = thread_cpu_seconds(r);
        if (before >= 0 && after >= 0) share = (after - before) / wait_s;
    }
    rd_close_files(r);
    rd_free(r);
    return share;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// "median MB/s (min - max)"
void print_rate(const char *name, const std::vector<double> &v) {
    printf("  %-40s %8.1f MB/s (%.0f - %.0f)", name, median(v) / 1e6,
           *std::min_element(v.begin(), v.end()) / 1e6,
           *std::max_element(v.begin(), v.end()) / 1e6);
}

// A busy loop on every processor this process may use, in
// processes of a session of their own: dd runs in a session of its own too
// (the command runner starts it on a terminal), so the reader and dd meet
// the same competition (with the scheduler's per-session groups, busy loops
// inside this process would compete with the reader alone).
class Load {
  public:
    Load() {
        cpu_set_t set;
        CPU_ZERO(&set);
        const int cpus = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
        loops_ = cpus;
        if (loops_ < 1) return;
        leader_ = fork();
        if (leader_ != 0) return;
        // The child (the benchmark has no other thread now): one process per loop.
        setsid();
        for (int i = 1; i < loops_; ++i)
            if (fork() == 0) break;
        uint64_t x = 1;
        for (;;) x = x * 6364136223846793005ull + 1;
    }
    ~Load() {
        if (leader_ <= 0) return;
        kill(-leader_, SIGKILL);
        waitpid(leader_, nullptr, 0);
    }
    int loops() const { return leader_ > 0 ? loops_ : 0; }

  private:
    int loops_ = 0;
    pid_t leader_ = -1;
};

}  // namespace

int main(int argc, char **argv) {
    fm_init_builtin_source();
    const std::string path = argc > 1 ? argv[1] : "/tmp/skarvel-bench-readahead.img";
    const double gib = argc > 2 ? atof(argv[2]) : 2.0;
    const int passes = argc > 3 ? std::max(1, atoi(argv[3])) : 3;
    const int loaded_arg = argc > 4 ? atoi(argv[4]) : -1;
    const int64_t bytes = int64_t(gib * 1024 * 1024 * 1024) / 512 * 512;
    struct stat sb;
    const bool made = stat(path.c_str(), &sb) != 0 || sb.st_size != bytes;
    if (made) {
        printf("writing %s (%.2f GiB)\n", path.c_str(), double(bytes) / (1 << 30));
        if (!make_image(path, bytes)) {
            fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
    }
    const Shape shapes[] = {kDeepScanShape, {"reader 8 x 2 MiB (4096-byte blocks)", 4096, 512 * 4096}};
    constexpr int kShapes = 2;
    uint64_t sum = 0;
    int status = verify(path, bytes);
    if (status != 0) return status;
    for (const bool busy : {false, true}) {
        if ((busy && loaded_arg == 0) || (!busy && loaded_arg == 1)) continue;
        for (const bool cold : {true, false}) {
            // A warm pass reads the cached image as many times as make it
            // last a second: a read of a tenth of a second is within what
            // one preemption beside busy loops takes.
            int reps = 1;
            if (!cold) {
                run_dd(path, bytes);  // warm the cache
                const double rate = run_dd(path, bytes);
                if (rate > 0) reps = std::clamp(int(rate / double(bytes)) + 1, 1, 32);
            }
            // The rate of reps reads in a row, each timed by one.
            auto repeated = [&](auto one) {
                double secs = 0;
                for (int i = 0; i < reps; ++i) {
                    const double rate = one();
                    if (rate <= 0) return 0.0;
                    secs += double(bytes) / rate;
                }
                return double(bytes) * reps / secs;
            };
            std::vector<double> dd, rd[kShapes];
            int busy_threads = 0;
            {
                std::unique_ptr<Load> load(busy ? new Load : nullptr);
                if (load) busy_threads = load->loops();
                auto time_dd = [&] {
                    if (cold) drop_cache(path);
                    dd.push_back(repeated([&] { return run_dd(path, bytes); }));
                };
                for (int pass = 0; pass < passes; ++pass) {
                    // dd goes first in even passes and last in odd ones, so
                    // that a drift of the machine's speed within a pass
                    // favours neither.
                    if (pass % 2 == 0) time_dd();
                    for (int s = 0; s < kShapes; ++s) {
                        if (cold) drop_cache(path);
                        rd[s].push_back(
                            repeated([&] { return run_reader(path, bytes, shapes[s], &sum); }));
                    }
                    if (pass % 2 != 0) time_dd();
                }
            }
            const double dd_rate = median(dd);
            printf("%s cache", cold ? "cold" : "warm");
            if (busy) printf(", %d busy loops", busy_threads);
            printf(", %d alternating passes", passes);
            if (reps > 1) printf(" of %d reads each", reps);
            printf(", median (range):\n");
            print_rate("dd bs=1M", dd);
            printf("\n");
            for (int s = 0; s < kShapes; ++s) {
                const double rate = median(rd[s]);
                print_rate(shapes[s].name, rd[s]);
                printf("  %.3f of dd\n", dd_rate > 0 ? rate / dd_rate : 0);
                if (rate <= 0 || dd_rate <= 0) status = 1;
            }
            // The machine's speed changes between passes more than the
            // reader and dd differ: each pass's own ratio, as median (range).
            for (int s = 0; s < kShapes; ++s) {
                std::vector<double> ratio;
                for (int pass = 0; pass < passes; ++pass)
                    if (dd[pass] > 0) ratio.push_back(rd[s][pass] / dd[pass]);
                if (ratio.empty()) continue;
                printf("  %-40s %.3f of dd (%.3f - %.3f) by pass\n", shapes[s].name, median(ratio),
                       *std::min_element(ratio.begin(), ratio.end()),
                       *std::max_element(ratio.begin(), ratio.end()));
            }
        }
    }
    const double idle = idle_share(path, 10);
    printf("reader thread over a 10 s idle wait: %.3f%% of a processor\n", idle * 100);
    if (idle < 0) status = 1;
    printf("(checksum %llu)\n", (unsigned long long)sum);
    if (made && argc <= 1) unlink(path.c_str());
    return status;
}
