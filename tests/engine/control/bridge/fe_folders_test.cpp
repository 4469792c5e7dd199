// The engine's workspace folders: made writable, and removed only inside.
#include "engine/control/bridge/fe_report.h"

#include "engine/foundation/tempfiles/tempfiles.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace fsys = std::filesystem;

namespace {

TEST(EngineFolders, WorkDirsAreMadeAndTempFilesRemovedInsideOnly) {
    sktest::TempDir dir("skfolders");
    std::string ws = (dir.path() / "SkarvelWorkspace").string();
    ASSERT_EQ(fe_make_work_dirs(ws.c_str()), 0);
    EXPECT_TRUE(fsys::is_directory(ws + "/Recovered Files/RFTemp"));
    // Masked with all permission bits, the mode must be exactly 0700: full rights for the owner
    // and none for group or others.
    EXPECT_EQ(fsys::status(ws).permissions() & fsys::perms::all, fsys::perms::owner_all);

    std::string outside = (dir.path() / "outside").string();
    fsys::create_directories(outside);
    std::ofstream(outside + "/keep") << "k";
    std::ofstream(ws + "/Recovered Files/RFTemp/part") << "p";
    std::ofstream(ws + "/ScanEngineLog.txt") << "log";
    // The link leads out of the workspace. A removal that followed it would delete `keep`, which
    // is checked below.
    fsys::create_directory_symlink(outside, ws + "/Recovered Files/link");

    TempFiles *root = tf_new(nullptr, ws.c_str());
    tf_set_workspace(root);
    fe_set_temp_root(root);
    fe_remove_temp_files();
    EXPECT_FALSE(fsys::exists(ws)) << "files, recovered tree and the folder itself";
    EXPECT_TRUE(fsys::exists(outside + "/keep"));
    // Both registrations are dropped before tf_free(), so neither is left pointing at a freed
    // root.
    fe_set_temp_root(nullptr);
    tf_set_workspace(nullptr);
    tf_free(&root);

    std::string file = (dir.path() / "plain").string();
    // The path exists but is a regular file, so making the folders must report failure.
    std::ofstream(file) << "x";
    EXPECT_NE(fe_make_work_dirs(file.c_str()), 0) << "a file is no work folder";
}

}  // namespace
