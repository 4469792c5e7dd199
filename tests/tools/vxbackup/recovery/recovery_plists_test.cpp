// The recovery setup's reader of the copied volume's property lists against
// the hostile table.
#include <gtest/gtest.h>
#include <plist/plist.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/bounded_run.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/temp_files.h"
#include "tools/vxbackup/recovery/recovery_setup.h"

namespace {

namespace fs = std::filesystem;

// Lists made to crash the reader or the write-back: refused, or read and
// written back in their own form, within the limits.
TEST(RecoverySetup, HostilePlistsAreRefusedOrReadAndWrittenBack) {
    sktest::TempDir dir("vxrec-hostile");
    const fs::path file = dir.path() / ".GlobalPreferences.plist";
    for (const sktest::HostilePlist &c : sktest::hostile_plists()) {
        SCOPED_TRACE(c.name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        const sktest::BoundedRun r = sktest::run_bounded([&] {
            bool binary = false;
            plist_t p = VX::recovery::readPlistFile(file.string(), &binary);
            if ((p != nullptr) != c.readable) return false;
            if (!p) return true;
            char *data = nullptr;
            uint32_t length = 0;
            if (binary)
                plist_to_bin(p, &data, &length);
            else
                plist_to_xml(p, &data, &length);
            const bool written = data != nullptr && length > 0;
            std::free(data);
            plist_free(p);
            return written;
        });
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_LT(r.seconds, sktest::kBoundedSeconds);
        EXPECT_LT(r.grown_kb, sktest::kBoundedKb);
    }
}

}  // namespace
