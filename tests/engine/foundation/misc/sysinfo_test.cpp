#include "engine/foundation/misc/sysinfo.h"
#include "engine/foundation/misc/device.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <string>

namespace {

TEST(SysInfo, TextsAndNumbers) {
    EXPECT_STREQ(cpu_type_name(7), "x86");
    EXPECT_STREQ(cpu_type_name(18), "ppc");
    EXPECT_STREQ(cpu_type_name(0x1000012), "ppc64");
    EXPECT_STREQ(cpu_type_name(12), "unknown");

    const std::string hw = hw_info_text();
    // "<model> <cpu> <clock>GHz <memory> RAM"
    const size_t ghz = hw.find("GHz ");
    ASSERT_NE(ghz, std::string::npos) << hw;
    ASSERT_GE(ghz, 5u) << hw;
    bool named = false;
    for (const char *cpu : {" x86 ", " ppc ", " ppc64 ", " unknown "})
        named |= hw.find(cpu) != std::string::npos;
    EXPECT_TRUE(named) << hw;
    double clock = 0;
    float mem = 0;
    char unit[3] = "";
    EXPECT_EQ(sscanf(hw.c_str() + ghz - 5, "%lfGHz %f%2s RAM", &clock, &mem, unit), 3) << hw;
    EXPECT_GT(mem, 0) << hw;
    EXPECT_EQ(unit[1], 'B') << hw;
    EXPECT_EQ(hw.substr(hw.size() - 4), " RAM") << hw;

    struct utsname u;
    ASSERT_EQ(uname(&u), 0);
    EXPECT_STREQ(os_release_text(), u.release);
    int major = -1, minor = -1, patch = -1;
    os_version_numbers(&major, &minor, &patch);
    int m = 0, n = 0;
    sscanf(u.release, "%d.%d", &m, &n);
    EXPECT_EQ(major, m);
    EXPECT_EQ(minor, n);
    EXPECT_GE(patch, 0);
    int index = 0, osminor = 0;
    darwin_to_osx_version(&index, &osminor);
    if (index < 0) {
        EXPECT_EQ(osminor, -1);
    }

    EXPECT_NE(home_folder()[0], 0);
}

TEST(SysInfo, ProcessSizeFromProcStatus) {
    const int64_t self = process_vm_size(getpid());
    ASSERT_GT(self, 0);
    std::ifstream in("/proc/self/status");
    std::string line;
    long long kb = 0;
    while (std::getline(in, line))
        if (sscanf(line.c_str(), "VmSize: %lld kB", &kb) == 1) break;
    EXPECT_NEAR(double(self), double(kb) * 1024, 64.0 * 1024 * 1024);
    EXPECT_EQ(process_vm_size(0x3FFFFFFF), -1);
}

TEST(Device, ProbeAndSyncOnAFile) {
    sktest::TempDir t;
    const std::string f = (t.path() / "image").string();
    std::ofstream(f) << std::string(16384, 'z');
    EXPECT_EQ(dev_block_size_probe(f.c_str()), 512);
    EXPECT_EQ(dev_sync_cache(f.c_str()), 0);
    std::ofstream((t.path() / "tiny").string()) << "ab";  // shorter than every probe size
    EXPECT_EQ(dev_block_size_probe(((t.path() / "tiny").string()).c_str()), -1);
    EXPECT_EQ(dev_block_size_probe(((t.path() / "none").string()).c_str()), -1);
    EXPECT_EQ(dev_sync_cache(((t.path() / "none").string()).c_str()), -1);
}

// Runs a command line and gives its first output line (empty on failure).
std::string run(const std::string &cmd) {
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return "";
    char buf[256] = "";
    if (!fgets(buf, sizeof buf, p)) buf[0] = 0;
    int rc = pclose(p);
    std::string s = buf;
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return rc == 0 ? s : "";
}

TEST(Device, ProbeFindsTheSectorSizeOfALoopDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for loop devices";
    sktest::TempDir t;
    const std::string img = (t.path() / "disk.img").string();
    std::ofstream(img) << std::string(1 << 20, 'q');
    const std::string dev = run("losetup -f --show -b 4096 " + img + " 2>/dev/null");
    if (dev.empty()) GTEST_SKIP() << "no loop device available";
    struct Detach {
        std::string dev;
        ~Detach() { run("losetup -d " + dev); }
    } detach{dev};
    EXPECT_EQ(dev_block_size_probe(dev.c_str()), 4096);
    EXPECT_EQ(dev_sync_cache(dev.c_str()), 0);
}

}  // namespace
