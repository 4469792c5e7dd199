// The Deep Scan's content pass over a cached image: the block pass with
// every module (and, with --module CODE, one at a time), then span parsing,
// beside `cat` of the same image in the same run (warm cache). Prints MB/s,
// the pass's share of cat's rate, and each module's share of the extra time
// over a pass that asks no module (the scanning thread's CPU time): of the sum
// of the modules' own passes and of the pass with every module.
//   bench_cbr_block_pass [--image PATH] [--gib N] [--module CODE] [--passes N]
//                        [--shares 0|1] [--filters]
// --shares 0 leaves out the per-module passes (for instruction counts of the
// whole pass); --filters lists, per module, how many values of each of the
// first eight bytes its start_bytes let through (256 in every row: the module
// is asked on every block).
// The image (made when missing, by the recovery-test medium builder: random
// data plus samples of every module built so far) is kept for later runs.
#include "bench/bench_clock.h"
#include "tests/fuzz/cbr_driver.h"
#include "tests/support/run_program.h"
#include "tests/support/toy_modules.h"

#include "engine/foundation/misc/fourcc.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    std::string image = "/tmp/skarvel-bench/cbr_block_pass.img";
    int64_t gib = 2;
    std::string module;
    int passes = 3;
    bool shares = true;
    bool filters = false;
};

// Stand-ins for the content modules not built yet; the real ones register
// through fm_register_all and are measured the same way.
void register_modules() {
    fm_register_all(0);
    sktest::toy_register({.code = "toya", .magic = "TOYA"});
    sktest::toy_register({.code = "toyn", .magic = "TOYN", .parse = sktest::TOY_NEXT});
}

std::string base64(const std::string &in) {
    static const char *t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < in.size(); i += 3) {
        uint32_t v = uint32_t(uint8_t(in[i])) << 16;
        if (i + 1 < in.size()) v |= uint32_t(uint8_t(in[i + 1])) << 8;
        if (i + 2 < in.size()) v |= uint8_t(in[i + 2]);
        out += t[(v >> 18) & 63];
        out += t[(v >> 12) & 63];
        out += i + 1 < in.size() ? t[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? t[v & 63] : '=';
    }
    return out;
}

bool make_image(const Options &o) {
    const std::string dir = o.image.substr(0, o.image.rfind('/'));
    mkdir(dir.c_str(), 0700);
    const std::string desc = o.image + ".json";
    std::ofstream d(desc);
    d << "{\"image\": {\"size\": " << o.gib * (int64_t(1) << 30) << ", \"fill\": \"random\", \"seed\": 3},\n"
      << " \"samples\": [";
    // One sample of each toy every 4 MiB.
    const int64_t step = 4 << 20;
    int n = 0;
    for (int64_t at = 1 << 20; at + step <= o.gib * (int64_t(1) << 30); at += step, ++n) {
        const bool a = n % 2 == 0;
        const std::string bytes = sktest::toy_file(a ? "TOYA" : "TOYN", 64 * 1024, "s" + std::to_string(n));
        d << (n ? ",\n  " : "\n  ") << "{\"name\": \"s" << n << ".toy\", \"data\": {\"base64\": \""
          << base64(bytes) << "\"}, \"offset\": " << at << "}";
    }
    d << "]}\n";
    d.close();
    std::printf("making %s (%lld GiB) ...\n", o.image.c_str(), (long long)o.gib);
    return sktest::run({"python3", SKARVEL_SOURCE_DIR "/tests/fixtures/medium/build_medium.py", desc,
                        o.image}) == 0;
}

double cat_rate(const std::string &image, int64_t bytes) {
    const auto t = Clock::now();
    if (sktest::run({"sh", "-c", "exec cat \"$0\" > /dev/null", image}) != 0) return 0;
    return double(bytes) / skbench::seconds_since(t) / 1e6;
}

double thread_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Only the modules in keep answer start tests during this pass.
struct Pass {
    double scan_mbs = 0;
    double cpu_ns_per_block = 0;  // the scanning thread's own CPU time
    double parse_s = 0;
    int64_t spans = 0;
};

Pass run_pass(TempFiles *ws, const std::string &image, int64_t bytes, const std::vector<uint32_t> &keep,
              bool parse) {
    std::map<FilModule *, fm_start_test_fn> saved;
    for (FilModule *m = fm_list_head(); m; m = m->next) {
        saved[m] = m->start_test;
        if (std::find(keep.begin(), keep.end(), m->fm_id) == keep.end()) m->start_test = nullptr;
    }
    Pass p;
    {
        sktest::CbrPass pass(ws, image);
        pass.delete_on_exit();
        pass.use_reader_thread();
        const auto t = Clock::now();
        const double cpu0 = thread_cpu_s();
        const int rc = pass.scan_blocks();
        p.scan_mbs = rc == 0 ? double(bytes) / skbench::seconds_since(t) / 1e6 : 0;
        p.cpu_ns_per_block = (thread_cpu_s() - cpu0) * 1e9 / double(bytes / 512);
        p.spans = pass.cbr() ? pass.cbr()->n_spans : 0;
        for (auto &[m, fn] : saved) m->start_test = fn;
        if (parse && rc == 0) {
            const auto t2 = Clock::now();
            pass.post();
            p.parse_s = skbench::seconds_since(t2);
        }
    }
    for (auto &[m, fn] : saved) m->start_test = fn;
    return p;
}

void list_filters() {
    for (FilModule *m = fm_list_head(); m; m = m->next) {
        if (!m->start_test) continue;
        std::printf("  %s", fourcc_text(m->fm_id));
        for (int p = 0; p < 8; ++p) {
            uint8_t table[256];
            std::memset(table, 1, sizeof table);
            if (m->start_bytes) m->start_bytes(p, table);
            int n = 0;
            for (uint8_t v : table) n += v != 0;
            std::printf(" %3d", n);
        }
        std::printf("\n");
    }
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i += 2) {
        const std::string k = argv[i];
        if (k == "--filters") {
            o.filters = true;
            --i;
            continue;
        }
        if (i + 1 >= argc) break;
        if (k == "--image") o.image = argv[i + 1];
        else if (k == "--gib") o.gib = std::max<int64_t>(1, atoll(argv[i + 1]));
        else if (k == "--module") o.module = argv[i + 1];
        else if (k == "--passes") o.passes = std::max(1, atoi(argv[i + 1]));
        else if (k == "--shares") o.shares = atoi(argv[i + 1]) != 0;
    }
    if (o.filters) {
        skfuzz::CbrDriver driver(register_modules);
        list_filters();
        return 0;
    }
    struct stat st;
    if (stat(o.image.c_str(), &st) != 0 && !make_image(o)) {
        std::fprintf(stderr, "cannot make %s\n", o.image.c_str());
        return 1;
    }
    if (stat(o.image.c_str(), &st) != 0) return 1;
    const int64_t bytes = st.st_size;
    skfuzz::CbrDriver driver(register_modules);
    TempFiles *ws = tf_workspace();
    std::vector<uint32_t> all, tested;
    for (FilModule *m = fm_list_head(); m; m = m->next)
        if (m->start_test) all.push_back(m->fm_id);
    if (!o.module.empty()) {
        char code[5] = {' ', ' ', ' ', ' ', 0};
        std::memcpy(code, o.module.data(), std::min<size_t>(4, o.module.size()));
        tested.push_back(fm_code(code));
    } else {
        tested = all;
    }
    cat_rate(o.image, bytes);  // warms the cache
    std::vector<double> cat, every, none, every_cpu, none_cpu;
    Pass last;
    for (int i = 0; i < o.passes; ++i) {
        cat.push_back(cat_rate(o.image, bytes));
        const Pass p = run_pass(ws, o.image, bytes, o.module.empty() ? all : tested, i == 0);
        if (i == 0) last = p;
        every.push_back(p.scan_mbs);
        every_cpu.push_back(p.cpu_ns_per_block);
        const Pass bare = run_pass(ws, o.image, bytes, {}, false);
        none.push_back(bare.scan_mbs);
        none_cpu.push_back(bare.cpu_ns_per_block);
    }
    if (every.empty() || cat.empty()) return 1;
    std::printf("image %s: %.0f MiB\n", o.image.c_str(), double(bytes) / (1 << 20));
    std::printf("cat                 %8.0f MB/s\n", median(cat));
    std::printf("block pass, %s %8.0f MB/s  (%.2f of cat), %lld starts\n",
                o.module.empty() ? "all    " : o.module.c_str(), median(every), median(every) / median(cat),
                (long long)last.spans);
    std::printf("block pass, none    %8.0f MB/s\n", median(none));
    std::printf("scan thread CPU     %8.1f ns per 512 bytes (all), %.1f (none)\n", median(every_cpu),
                median(none_cpu));
    if (last.parse_s > 0)
        std::printf("span parsing        %8.2f s for %lld starts\n", last.parse_s, (long long)last.spans);
    // Each module's share of the time the modules add to a bare pass: the
    // scanning thread's CPU time over a bare pass run just before, the median
    // of --passes pairs (a module adds a few ns a block, less than the wall
    // time of one pass varies by on a busy machine).
    std::vector<std::pair<double, uint32_t>> shares;
    double total = 0;
    for (uint32_t id : o.shares ? tested : std::vector<uint32_t>{}) {
        std::vector<double> cpu;
        for (int i = 0; i < o.passes; ++i) {
            const double bare = run_pass(ws, o.image, bytes, {}, false).cpu_ns_per_block;
            cpu.push_back(run_pass(ws, o.image, bytes, {id}, false).cpu_ns_per_block - bare);
        }
        const double extra = std::max(0.0, median(cpu));
        shares.push_back({extra, id});
        total += extra;
    }
    // The whole pass's added time (every module against none) holds what
    // asking many modules costs beyond each one's own test: the start bytes'
    // masks and the calls. Each module's share is given of both.
    const double whole = o.module.empty() ? median(every_cpu) - median(none_cpu) : 0;
    if (o.shares) {
        std::printf("added by the modules %6.1f ns per 512 bytes (sum of their passes)", total);
        if (whole > 0) std::printf(", %.1f by the pass with all of them", whole);
        std::printf("\n  module  of the sum%s\n", whole > 0 ? "  of all's added time" : "");
    }
    for (const auto &[extra, id] : shares) {
        std::printf("  %s %9.1f%%", fourcc_text(id), total > 0 ? 100.0 * extra / total : 0.0);
        if (whole > 0) std::printf(" %12.1f%%", 100.0 * extra / whole);
        std::printf("\n");
    }
    return 0;
}
