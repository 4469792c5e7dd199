// The reconstruction's fuzz driver: an input becomes a medium that runs
// through start detection, span parsing, naming and extraction with the
// modules a target registers; or its bytes become the workspace files and
// the archive block of a loaded scan. Module issues add family targets on
// it with their own modules.
#pragma once

#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/cbr_pass.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace skfuzz {

class CbrDriver {
  public:
    // Once per process: a private home and workspace, the engine's hooks,
    // fm_init and the target's modules.
    explicit CbrDriver(void (*register_modules)()) {
        base_ = fuzz_scratch_dir("skfuzz-cbr");
        log_set_path((base_ + "/ScanEngineLog.txt").c_str());
        prefs_set_home(base_.c_str());
        const std::string ws = base_ + "/SkarvelWorkspace";
        mkdir(ws.c_str(), 0700);
        root_ = tf_new(nullptr, ws.c_str());
        tf_set_workspace(root_);
        fm_init_builtin_source();
        engine_install_hooks();
        fm_init(0);
        if (register_modules) register_modules();
        medium_ = base_ + "/medium.img";
    }

    const std::string &base() const { return base_; }
    TempFiles *root() const { return root_; }

    static void put(const std::string &path, const uint8_t *data, size_t size) {
        FILE *f = std::fopen(path.c_str(), "wb");
        if (!f) std::abort();
        if (size && std::fwrite(data, 1, size, f) != size) std::abort();
        std::fclose(f);
    }

    // The input as a medium: every step of a Deep Scan, every file extracted.
    void run_medium(const uint8_t *data, size_t size, int zspans) {
        set_zspans(zspans);
        put(medium_, data, size);
        sktest::CbrPass pass(root_, medium_);
        if (!pass.ok()) return;
        pass.delete_on_exit();
        if (pass.run() != 0) return;
        check(pass.cbr());
        pass.extract_all(base_ + "/out");
    }

    // The input as "spans", "zspans" and "cbrnames" (cut where the first two
    // bytes say) of a scan of a fixed medium, then post-processed.
    void run_files(const uint8_t *data, size_t size) {
        if (size < 4) return;
        const size_t a = std::min<size_t>(size - 4, (size_t(data[0]) << 8 | data[1]) * 8);
        const size_t b = std::min<size_t>(size - 4 - a, (size_t(data[2]) << 8 | data[3]) * 8);
        data += 4;
        size -= 4;
        set_zspans(1);
        fixed_medium();
        sktest::CbrPass pass(root_, medium_);
        if (!pass.ok()) return;
        pass.delete_on_exit();
        if (pass.scan_blocks() != 0) return;
        const std::string folder = pass.fs()->folder->path;
        put(folder + "/spans", data, a);
        put(folder + "/zspans", data + a, b);
        put(folder + "/cbrnames", data + a + b, size - a - b);
        pass.cbr()->n_spans = int64_t(a / 64);
        if (pass.post() == 0) check(pass.cbr());
    }

    // The input as the "cbr" block of a loaded scan; a block that loads is
    // post-processed.
    void run_archive(const uint8_t *data, size_t size) {
        set_zspans(1);
        fixed_medium();
        sktest::CbrPass pass(root_, medium_);
        if (!pass.ok()) return;
        pass.delete_on_exit();
        if (pass.scan_blocks() != 0) return;
        const std::string path = base_ + "/cbr.arch";
        put(path, data, size);
        Archive *a = archive_new(path.c_str(), 1, 0);
        if (!a) return;
        const int rc = cbr_archive_read(pass.fs(), a);
        archive_free(&a);
        if (rc != 0 && rc != -1) std::abort();
        if (rc != 0) return;
        check(pass.cbr());
        if (pass.post() == 0) check(pass.cbr());
    }

  private:
    static void set_zspans(int on) {
        const std::string node = std::string("Scanning/") + cbr_get_name();
        fm_property_set_int_by_path(node.c_str(), "zspans", on);
    }
    void fixed_medium() {
        static const uint8_t head[] = {'T', 'O', 'Y', 'A', 0, 2, 0, 0};
        std::string bytes(64 * 1024, '\0');
        for (size_t at = 0; at < bytes.size(); at += 4096) bytes.replace(at, sizeof head, reinterpret_cast<const char *>(head), sizeof head);
        put(medium_, reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    }
    // What must hold whatever the input was.
    static void check(const FileSystemCbr *c) {
        if (!c || c->sc_r < 0 || c->sc_r >= kCbrRingSlots || c->sc_w < 0 || c->sc_w >= kCbrRingSlots ||
            c->n_spans < 0 || c->fence < 0 || c->_cbr_archive_end != kCbrArchiveEnd)
            std::abort();
    }

    std::string base_;
    std::string medium_;
    TempFiles *root_ = nullptr;
};

// The entry of the module targets: an input whose size is a multiple of 8
// is scanned as a medium, any other goes to the target's own format walks.
inline int medium_or_walks(CbrDriver &driver, const uint8_t *data, size_t size,
                           void (*walks)(const uint8_t *, size_t)) {
    if (size > (1 << 20)) return 0;
    if (size && size % 8 == 0)
        driver.run_medium(data, size, 0);
    else
        walks(data, size);
    return 0;
}

}  // namespace skfuzz
