// The definition-driven module's share of the Deep Scan's block pass: the
// pass over an image of random bytes without the module, then with 512
// definitions loaded (start patterns of 4 to 12 bytes from offset 0, as
// file magic goes; with "scattered" every fourth begins at an offset of its
// own up to 1,536, which the 32 index positions cannot prune), and the
// difference as a share of the second pass.
//
//   bench_gfm_start_test [MiB] [scattered]
#include "bench/bench_clock.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/filemodules/gfm/gfm_module.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/cbr_pass.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace fs = std::filesystem;

namespace {

std::string definitions(int n, std::mt19937 &rng, bool scattered) {
    std::string text;
    char hex[8];
    for (int i = 0; i < n; ++i) {
        text += "Title: \"Type " + std::to_string(i) + "\"\nFolder: \"T" + std::to_string(i) +
                "\"\nParentFolder: \"Bench\"\nNameTemplate: \"t.bin\"\nStartPattern:";
        if (scattered && i % 4 == 3) {
            std::snprintf(hex, sizeof hex, " @%X", unsigned(rng() % 1536));
            text += hex;
        }
        const int len = 4 + int(rng() % 9);
        for (int k = 0; k < len; ++k) {
            std::snprintf(hex, sizeof hex, " %02X", unsigned(rng() & 0xFF));
            text += hex;
        }
        text += "\n";
    }
    return text;
}

double pass_seconds(TempFiles *root, const std::string &image) {
    sktest::CbrPass pass(root, image);
    if (!pass.ok()) return -1;
    const auto t = std::chrono::steady_clock::now();
    if (pass.scan_blocks() != 0) return -1;
    return skbench::seconds_since(t);
}

// The best of a few passes: the first ones also warm the page cache.
double best_pass_seconds(TempFiles *root, const std::string &image) {
    double best = -1;
    for (int i = 0; i < 4; ++i) {
        const double s = pass_seconds(root, image);
        if (s >= 0 && (best < 0 || s < best)) best = s;
    }
    return best;
}

}  // namespace

int main(int argc, char **argv) {
    const int64_t mib = argc > 1 ? std::atoll(argv[1]) : 256;
    char tmpl[] = "/tmp/skbench-gfm-XXXXXX";
    if (!mkdtemp(tmpl)) return 1;
    const fs::path dir = tmpl;
    log_set_path((dir / "log.txt").c_str());
    prefs_set_home(dir.c_str());
    fs::create_directories(dir / "ws");
    fs::create_directories(dir / "bundle");
    fs::create_directories(dir / "home");
    TempFiles *root = tf_new(nullptr, (dir / "ws").c_str());
    tf_set_workspace(root);
    engine_install_hooks();
    fm_set_register_fn(fm_code("fat "), nullptr);
    fm_set_register_fn(fm_code("ntfs"), nullptr);
    fm_set_register_fn(fm_code("hfs "), nullptr);
    fm_init(0);
    fm_src_table_init();
    be_set_user_home((dir / "home").c_str());
    gfm_set_bundle_dir((dir / "bundle").c_str());

    std::mt19937 rng(42);
    {
        MemBuf *body = membuf_alloc(0, 0), *out = membuf_alloc(0, 0);
        const bool scattered = argc > 2 && std::string(argv[2]) == "scattered";
        const std::string text = definitions(512, rng, scattered);
        membuf_append(body, text.data(), int32_t(text.size()));
        gfm_encipher(body, out, "gfm file bench");
        std::ofstream(dir / "bundle" / "bench.gfm", std::ios::binary).write(out->data, out->count);
        membuf_free(body);
        membuf_free(out);
    }
    const std::string image = (dir / "random.img").string();
    {
        std::ofstream img(image, std::ios::binary);
        std::string chunk(1 << 20, 0);
        for (int64_t i = 0; i < mib; ++i) {
            for (char &c : chunk) c = char(rng());
            img.write(chunk.data(), std::streamsize(chunk.size()));
        }
    }

    const double without = best_pass_seconds(root, image);
    gfm_register(0, kGfmFmId);
    GfmModule *m = gfm_module();
    std::printf("definitions loaded: %d, index positions: %d\n", m ? m->count : 0,
                m ? m->n_positions : 0);
    const double with = best_pass_seconds(root, image);
    std::printf(
        "block pass over %lld MiB: %.3f s without the module, %.3f s with 512 definitions\n",
        (long long)mib, without, with);
    if (with > 0 && without >= 0)
        std::printf("module's share: %.1f %% (%.1f ns per 512-byte block)\n",
                    100.0 * (with - without) / with,
                    1e9 * (with - without) / (double(mib) * 2048.0));
    std::printf("peak memory: %ld KiB\n", skbench::peak_kib());

    gfm_forget();
    fm_registry_clear();
    tf_set_workspace(nullptr);
    tf_free(&root);
    log_close();
    fs::remove_all(dir);
    return 0;
}
