#include "VXCommon/install_bom/vx_install_bom.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/foundation/settings/plist_read.h"
#include "tests/support/temp_files.h"

namespace {

namespace fs = std::filesystem;

// The reader's log lines, collected while one lives.
struct LogCapture {
    std::vector<std::string> lines;
    LogCapture() {
        VXInstallBOMSetLogSink([this](const std::string &line) { lines.push_back(line); });
    }
    ~LogCapture() { VXInstallBOMSetLogSink({}); }
};

VXPlist parse(const std::string &xml) {
    plist_t p = nullptr;
    plist_read_checked(xml.data(), xml.size(), &p);
    return VXPlist(p);
}

const char *kHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?><plist version=\"1.0\">";

// A bill whose install and uninstall arrays hold the given entries.
std::string bill(const std::string &install, const std::string &uninstall,
                 const std::string &extra = "") {
    return std::string(kHead) + "<dict><key>Install</key><dict>" + extra +
           "<key>Resources</key><array>" + install +
           "</array></dict><key>Uninstall</key><dict><key>Resources</key><array>" + uninstall +
           "</array></dict></dict></plist>";
}

std::string resource(const std::string &from, const std::string &to, const std::string &user = "",
                     const std::string &group = "", const std::string &mask = "755") {
    std::string x = "<dict>";
    if (!from.empty()) x += "<key>From</key><string>" + from + "</string>";
    x += "<key>To</key><string>" + to + "</string><key>User</key><string>" + user +
         "</string><key>Group</key><string>" + group + "</string><key>Mask</key><string>" + mask +
         "</string></dict>";
    return x;
}

std::string removal(const std::string &path, bool ignore = false) {
    return "<dict><key>Path</key><string>" + path + "</string><key>IgnoreForced</key>" +
           (ignore ? "<true/>" : "<false/>") + "</dict>";
}

std::string homeFolder() {
    struct passwd *pw = getpwuid(geteuid());
    return pw ? pw->pw_dir : "/";
}

TEST(VXInstallBOM, ReadsTheListIntoResources) {
    LogCapture log;
    auto dict = parse(bill(resource("Contents/Resources/tool", "/usr//local/./bin/tool/", "root",
                                    "root", "755") +
                               resource("", "/Library/Made", "", "", "700") +
                               resource("Contents/Resources/tool", "/opt/other", "", "", "4755"),
                           removal("/Library/Old") + removal("~/Library/Kept", true),
                           "<key>ForceClean</key><true/><key>DefaultLocation</key>"
                           "<string>/Library/Tools/</string>"));
    auto bom = VXInstallBOM::BOMWithDictionary(dict.get(), "/Bundles/Tool.app/");
    ASSERT_TRUE(bom);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_TRUE(bom->forceCleanInstall);
    EXPECT_EQ(bom->defaultLocation, "/Library/Tools");
    ASSERT_EQ(bom->installResources.size(), 3u);
    const VXInstallResource &tool = *bom->installResources[0];
    EXPECT_EQ(tool.from, "/Bundles/Tool.app/Contents/Resources/tool");
    EXPECT_EQ(tool.to, "/usr/local/bin/tool");
    EXPECT_EQ(tool.uid, 0u);
    EXPECT_EQ(tool.gid, 0u);
    EXPECT_EQ(tool.mask, 0755) << "a mask of 755 is the bits 0755";
    EXPECT_EQ(tool.mask, 493);
    const VXInstallResource &folder = *bom->installResources[1];
    EXPECT_FALSE(folder.from);
    EXPECT_EQ(folder.uid, geteuid()) << "an empty user is the effective user";
    EXPECT_EQ(folder.gid, getegid());
    EXPECT_EQ(folder.mask, 0700);
    EXPECT_EQ(bom->installResources[2]->mask, 04755);
    EXPECT_TRUE(tool == *bom->installResources[2]) << "the same source, other destinations";
    EXPECT_EQ(tool.hash(), bom->installResources[2]->hash());
    EXPECT_FALSE(tool == folder);
    ASSERT_EQ(bom->uninstallResources.size(), 2u);
    EXPECT_EQ(bom->uninstallResources[0]->path, "/Library/Old");
    EXPECT_FALSE(bom->uninstallResources[0]->ignoreForcedClean);
    EXPECT_EQ(bom->uninstallResources[1]->path, homeFolder() + "/Library/Kept");
    EXPECT_TRUE(bom->uninstallResources[1]->ignoreForcedClean);

    auto empty = VXInstallBOM::BOMWithDictionary(parse(bill("", "")).get(), "/b");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->installResources.empty());
    EXPECT_TRUE(empty->uninstallResources.empty());
    EXPECT_FALSE(empty->forceCleanInstall);
    EXPECT_FALSE(empty->defaultLocation);
}

// Every failed check fails the whole list, with the log naming the check.
TEST(VXInstallBOM, AFailedCheckFailsTheWholeList) {
    const std::string ok = resource("", "/Library/Made");
    struct Case {
        const char *what;
        std::string xml;
        const char *logged;  // in the first line
    } cases[] = {
        {"no Uninstall",
         std::string(kHead) +
             "<dict><key>Install</key><dict><key>Resources</key><array/></dict></dict></plist>",
         "nil @ "},
        {"no Install", std::string(kHead) + "<dict/></plist>", "nil @ "},
        {"an array root", std::string(kHead) + "<array/></plist>", "nil @ "},
        {"install resources not an array",
         std::string(kHead) +
             "<dict><key>Install</key><dict><key>Resources</key><dict/></dict><key>Uninstall</key>"
             "<dict><key>Resources</key><array/></dict></dict></plist>",
         "nil @ "},
        {"a relative To", bill(ok + resource("", "Library/rel"), ""),
         "Invalid resource destination."},
        {"a .. in To", bill(resource("", "/Library/../../etc"), ""),
         "Invalid resource destination."},
        {"a .. source", bill(resource("../../etc/passwd", "/etc/passwd"), ""), "nil @ "},
        {"an unknown user", bill(ok + resource("", "/x", "no-such-user-here"), ""), "nil @ "},
        {"an unknown group", bill(resource("", "/x", "", "no-such-group-here"), ""), "nil @ "},
        {"a mask that is not octal", bill(resource("", "/x", "", "", "0x1ed"), ""), "nil @ "},
        {"a mask beyond the permission bits", bill(resource("", "/x", "", "", "170000"), ""),
         "nil @ "},
        {"an empty mask", bill(resource("", "/x", "", "", ""), ""), "nil @ "},
        {"no User",
         bill("<dict><key>To</key><string>/x</string><key>Group</key><string/><key>Mask</key>"
              "<string>755</string></dict>",
              ""),
         "nil @ "},
        {"no To",
         bill("<dict><key>User</key><string/><key>Group</key><string/><key>Mask</key>"
              "<string>755</string></dict>",
              ""),
         "nil @ "},
        {"a Mask as an integer",
         bill("<dict><key>To</key><string>/x</string><key>User</key><string/><key>Group</key>"
              "<string/><key>Mask</key><integer>493</integer></dict>",
              ""),
         "nil @ "},
        {"a relative Path", bill(ok, removal("/ok") + removal("Library/rel")),
         "Invalid resource path."},
        {"a .. in Path", bill(ok, removal("/Library/../../victim")), "Invalid resource path."},
        {"a Path of \"~\" alone", bill(ok, removal("~")), "Invalid resource path."},
        {"a relative default location", bill(ok, "", "<key>DefaultLocation</key><string>rel</string>"),
         "nil @ "},
    };
    for (const Case &c : cases) {
        LogCapture log;
        auto dict = parse(c.xml);
        ASSERT_TRUE(dict) << c.what;
        EXPECT_FALSE(VXInstallBOM::BOMWithDictionary(dict.get(), "/b")) << c.what;
        ASSERT_FALSE(log.lines.empty()) << c.what;
        EXPECT_LE(log.lines.size(), 2u) << c.what << ": the resource's line and the list's";
        EXPECT_EQ(log.lines[0].rfind("Exception @ ", 0), 0u) << log.lines[0];
        EXPECT_NE(log.lines[0].find(c.logged), std::string::npos) << c.what << ": " << log.lines[0];
        EXPECT_NE(log.lines[0].find(" Backtrace: (0x"), std::string::npos) << log.lines[0];
    }
    LogCapture log;
    EXPECT_FALSE(VXInstallResource::installResourceWithDictionary(
        parse(std::string(kHead) + resource("", "rel") + "</plist>").get(), "/b"))
        << "a failed resource is null, not half filled";
    EXPECT_FALSE(VXUninstallResource::uninstallResourceWithDictionary(
        parse(std::string(kHead) + removal("rel") + "</plist>").get()));
}

TEST(VXInstallBOM, ValidationFollowsTheSourceIdentityTakenWhenRead) {
    sktest::TempDir dir("vxbom");
    const fs::path bundle = dir.path() / "Tool.app";
    fs::create_directories(bundle / "Contents/Resources");
    std::ofstream(bundle / "Contents/Resources/tool") << "tool";
    std::ofstream(dir.path() / "other") << "other";
    const std::string xml = bill(resource("Contents/Resources/tool", "/bin/tool") +
                                     resource("Contents/Resources/missing", "/bin/missing") +
                                     resource("", "/Library/Made"),
                                 "");
    std::ofstream(bundle / "Contents/Resources/BOM.plist") << xml;

    auto bom = VXInstallBOM::BOMWithBundle(bundle.string());
    ASSERT_TRUE(bom);
    const VXInstallResource &tool = *bom->installResources[0];
    EXPECT_NE(tool.expectedID(), 0u);
    EXPECT_EQ(tool.expectedID(), tool.uniqueResourceIdentifier());
    struct stat st;
    ASSERT_EQ(lstat(tool.from->c_str(), &st), 0);
    EXPECT_EQ(tool.expectedID(), (uint64_t(st.st_dev) << 32) ^ uint64_t(st.st_ino));
    std::shared_ptr<VX::Error> error;
    EXPECT_TRUE(tool.validateAndReturnError(&error));
    EXPECT_FALSE(error);
    EXPECT_TRUE(bom->installResources[2]->validateAndReturnError(&error)) << "no source";
    EXPECT_FALSE(bom->installResources[1]->validateAndReturnError(&error)) << "never there";

    auto info = VXInstallBOM::BOMInfoWithBundle(bundle.string());
    ASSERT_TRUE(info);
    EXPECT_EQ(info->installResources[0]->expectedID(), 0u);
    EXPECT_FALSE(info->installResources[0]->validateAndReturnError(nullptr))
        << "information only: a resource with a source never validates";
    EXPECT_TRUE(info->installResources[2]->validateAndReturnError(nullptr));

    // Replaced by another file, then by a link to the first one's copy.
    fs::rename(dir.path() / "other", bundle / "Contents/Resources/tool");
    error.reset();
    EXPECT_FALSE(tool.validateAndReturnError(&error));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain(), VX::ErrorDomain::system());
    EXPECT_EQ(error->code(), 1);
    const boost::any *failing = error->userInfoValue(VXFailingURLStringKey());
    ASSERT_TRUE(failing);
    EXPECT_EQ(boost::any_cast<std::string>(*failing), *tool.from);
    auto fresh = VXInstallBOM::BOMWithBundle(bundle.string());
    ASSERT_TRUE(fresh);
    EXPECT_TRUE(fresh->installResources[0]->validateAndReturnError(nullptr));
    fs::remove(bundle / "Contents/Resources/tool");
    fs::create_symlink(dir.path() / "elsewhere", bundle / "Contents/Resources/tool");
    EXPECT_FALSE(fresh->installResources[0]->validateAndReturnError(nullptr)) << "a link";
}

TEST(VXInstallBOM, TheBundlesListIsReadOnlyFromARegularFile) {
    sktest::TempDir dir("vxbom");
    const fs::path bundle = dir.path() / "Tool.app";
    const fs::path list = bundle / "Contents/Resources/BOM.plist";
    fs::create_directories(list.parent_path());
    EXPECT_FALSE(VXInstallBOM::BOMURLForBundle(bundle.string()));
    EXPECT_FALSE(VXInstallBOM::BOMDictionaryWithBundle(bundle.string()));
    std::ofstream(dir.path() / "real.plist") << bill("", "");
    fs::create_symlink(dir.path() / "real.plist", list);
    EXPECT_EQ(VXInstallBOM::BOMURLForBundle(bundle.string()), list.string());
    EXPECT_FALSE(VXInstallBOM::BOMDictionaryWithBundle(bundle.string())) << "a link";
    fs::remove(list);
    std::ofstream(list) << "not a property list";
    EXPECT_FALSE(VXInstallBOM::BOMDictionaryWithBundle(bundle.string()));
    EXPECT_FALSE(VXInstallBOM::BOMWithBundle(bundle.string()));
    fs::copy_file(dir.path() / "real.plist", list, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(VXInstallBOM::BOMDictionaryWithBundle(bundle.string()));
    EXPECT_TRUE(VXInstallBOM::BOMWithBundle(bundle.string()));
}

TEST(VXInstallBOM, TheFilterChoosesWhatIsRead) {
    LogCapture log;
    auto dict = parse(bill(resource("", "/a") + resource("", "/b"), ""));
    int seen = 0;
    auto bom = VXInstallBOM::BOMWithDictionary(dict.get(), "/r", [&](plist_t entry) -> plist_t {
        ++seen;
        plist_t copy = plist_copy(entry);
        plist_dict_set_item(copy, "To", plist_new_string("/filtered"));
        return copy;
    });
    ASSERT_TRUE(bom);
    EXPECT_EQ(seen, 2);
    EXPECT_EQ(bom->installResources[1]->to, "/filtered");
    EXPECT_FALSE(VXInstallBOM::BOMWithDictionary(dict.get(), "/r",
                                                 [](plist_t) -> plist_t { return nullptr; }))
        << "a filter answering nothing fails the list";
}

}  // namespace
