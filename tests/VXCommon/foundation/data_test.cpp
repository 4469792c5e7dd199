#include "VXCommon/foundation/vx_cfuncs.h"
#include "VXCommon/foundation/vx_data.h"

#include "engine/foundation/devices/mounts.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QFile>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

std::string run(const std::string &command) {
    std::string out;
    if (FILE *p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        pclose(p);
    }
    return out;
}

TEST(VXBase64, CFunctions) {
    char *e = VXBase64Encode("hello!?", 7);
    ASSERT_NE(e, nullptr);
    EXPECT_STREQ(e, "aGVsbG8hPw==");
    free(e);
    EXPECT_EQ(VXBase64Encode("x", 0), nullptr);

    struct Case {
        const char *text;
        const char *bytes;  // NULL: refused
    } cases[] = {
        {"aGVs bG8h\nPw==", "hello!?"},  // white space and "=" anywhere
        {"aGVsbG8hPw", "hello!?"},
        {"aGVsb", nullptr},  // a lone last character
        {"aGV$bG8h", nullptr},
        {"", nullptr},
        {" = \n", nullptr},
    };
    for (const Case &c : cases) {
        size_t n = 99;
        uint8_t *d = VXBase64Decode(c.text, &n);
        if (!c.bytes) {
            EXPECT_EQ(d, nullptr) << c.text;
            EXPECT_EQ(n, 0u);
        } else {
            ASSERT_NE(d, nullptr) << c.text;
            EXPECT_EQ(std::string(reinterpret_cast<char *>(d), n), c.bytes);
        }
        free(d);
    }
}

TEST(VXBase64, DataForms) {
    EXPECT_EQ(VXData::base64EncodedString(QByteArray("hello!?")), "aGVsbG8hPw==");
    EXPECT_EQ(VXData::base64EncodedString(QByteArray()), "");
    EXPECT_EQ(VXData::dataWithBase64EncodedString("aGVs\n*bG8hPw=="), QByteArray("hello!?"));
    EXPECT_TRUE(VXData::dataWithBase64EncodedString("").isEmpty());
    EXPECT_FALSE(VXData::dataWithBase64EncodedString("").isNull());
    EXPECT_THROW(VXData::dataWithBase64EncodedString(QString()), std::invalid_argument);
}

TEST(VXDigest, Sha256MatchesTheTool) {
    sktest::TempDir dir;
    const std::string p = dir.path().string() + "/blob";
    {
        std::ofstream out(p, std::ios::binary);
        for (int i = 0; i < 100000; i++) out.put(char(i * 7));
    }
    const QByteArray d = VXData::SHA256DigestWithContentsOfFile(QString::fromStdString(p));
    ASSERT_EQ(d.size(), 32);
    EXPECT_EQ(d.toHex().toStdString(), run("sha256sum '" + p + "'").substr(0, 64));
    EXPECT_TRUE(VXData::SHA256DigestWithContentsOfFile("/nonexistent/x").isNull());
}

TEST(VXGzip, CompressedDataUnpacksWithGzip) {
    EXPECT_TRUE(VXData::gzipCompressed(QByteArray()).isNull());
    sktest::TempDir dir;
    // Larger than one 16 KiB step of output, and hard to compress.
    QByteArray data;
    unsigned x = 1;
    for (int i = 0; i < 200000; i++) data.append(char((x = x * 1103515245 + 12345) >> 16));
    const QByteArray gz = VXData::gzipCompressed(data);
    ASSERT_FALSE(gz.isEmpty());
    const std::string p = dir.path().string() + "/d.gz";
    {
        QFile f(QString::fromStdString(p));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(gz);
    }
    EXPECT_EQ(QByteArray::fromStdString(run("gzip -dc '" + p + "'")), data);
    EXPECT_EQ(VXData::dataWithDecompressedContentsOfGzipFile(QString::fromStdString(p)), data);
    EXPECT_TRUE(VXData::dataWithDecompressedContentsOfGzipFile("/nonexistent/x.gz").isNull());
}

TEST(VXCFunctions, ToolOutputLines) {
    sktest::TempDir dir;
    const std::string p = dir.path().string() + "/err";
    fflush(stderr);
    const int saved = dup(2);
    FILE *f = fopen(p.c_str(), "w");
    ASSERT_NE(f, nullptr);
    dup2(fileno(f), 2);
    VXPrintError(12, "bad %s", "thing");
    VXPrintWarning(-3, "%d left", 4);
    VXPrintError(1, "%s", std::string(5000, 'x').c_str());
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    fclose(f);
    const std::string text = sktest::read_file(p);
    EXPECT_EQ(text.substr(0, 35), "ERROR,12,bad thing\nWARN,-3,4 left\nE");
    EXPECT_EQ(text.size(), 35 + std::string("RROR,1,").size() + 4095 + 1);
    EXPECT_EXIT(VXFatalError(7, "gone"), ::testing::ExitedWithCode(7), "ERROR,7,gone");
}

TEST(VXCFunctions, MountsFromTheTable) {
    sktest::TempDir dir;
    const std::string table = dir.path().string() + "/mountinfo";
    std::ofstream(table) << "21 1 0:90 / " << dir.path().string()
                         << " rw,relatime - ext4 /dev/null rw\n"
                            "22 1 0:91 / /nonexistent/ro ro,relatime - ext4 /dev/zero ro\n";
    fs_set_mountinfo_path(table.c_str());
    EXPECT_TRUE(VXDeviceIsMounted("/dev/null"));
    EXPECT_TRUE(VXDeviceIsMountedWritable("/dev/null"));
    EXPECT_TRUE(VXDeviceIsMounted("/dev/zero"));
    EXPECT_FALSE(VXDeviceIsMountedWritable("/dev/zero"));
    EXPECT_FALSE(VXDeviceIsMounted("/dev/full"));
    EXPECT_FALSE(VXDeviceIsMounted("/dev/no-such-device"));
    fs_set_mountinfo_path(nullptr);

    char buf[4096];
    EXPECT_STREQ(VXDevicePathForPath("/dev/sda1", buf, sizeof buf), "/dev/sda1");
    EXPECT_STREQ(VXMountPointForPath("/", buf, sizeof buf), "/");
    EXPECT_EQ(VXVolumeFormatCapabilities("/"), 0u);
    char raw[64] = "/dev/sda1";
    EXPECT_STREQ(VXRawDevicePath(raw, sizeof raw), "/dev/sda1");
}

TEST(VXCFunctions, LoadedModulesCount) {
    int all = -1;
    const char *none[] = {"no_such_module_xyz"};
    const int rc = VXCountLoadedKexts(none, 1, &all, 0);
    if (rc != 0) GTEST_SKIP() << "no /proc/modules here";
    EXPECT_EQ(all, 0);
    std::ifstream modules("/proc/modules");
    std::string first;
    if (!(modules >> first)) GTEST_SKIP() << "no modules loaded";
    const char *ids[] = {first.c_str(), "no_such_module_xyz"};
    int exact = -1, contains = -1;
    ASSERT_EQ(VXCountLoadedKexts(ids, 2, &exact, 1), 0);
    EXPECT_EQ(exact, 1);
    const std::string upper = QString::fromStdString(first).toUpper().toStdString();
    const char *loose[] = {upper.c_str()};
    ASSERT_EQ(VXCountLoadedKexts(loose, 1, &contains, 0), 0);
    EXPECT_GE(contains, 1);
}

TEST(VXCFunctions, FollowingAGrowingFile) {
    sktest::TempDir dir;
    const std::string p = dir.path().string() + "/log";
    std::ofstream(p) << "first\n";
    std::mutex m;
    std::string seen;
    auto stop = VXFollowFileAtPath(p.c_str(), [&](const char *b, size_t n) {
        std::lock_guard<std::mutex> lock(m);
        seen.append(b, n);
        if (seen.find("boom") != std::string::npos) throw std::runtime_error("handler failed");
    });
    ASSERT_TRUE(stop);
    std::ofstream(p, std::ios::app) << "second\n";
    std::ofstream(p, std::ios::app) << "boom\n";
    std::ofstream(p, std::ios::app) << "third\n";
    for (int i = 0; i < 200; i++) {
        {
            std::lock_guard<std::mutex> lock(m);
            if (seen.find("third") != std::string::npos) break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    stop();
    stop();  // a second stop is harmless
    EXPECT_EQ(seen, "first\nsecond\nboom\nthird\n");
    EXPECT_FALSE(VXFollowFileAtPath("/nonexistent/file", [](const char *, size_t) {}));
}

TEST(VXCFunctions, BlocksAndStrings) {
    int ran = 0;
    const std::function<void()> block = [&] {
        ran++;
        throw std::runtime_error("dropped");
    };
    VXRunBlockInAutoreleasePool(&block);
    VXRunBlockInAutoreleasePool(nullptr);
    EXPECT_EQ(ran, 1);
    char *s = VXCopyLocalizedString("Some key");
    EXPECT_STREQ(s, "Some key");
    free(s);
    EXPECT_EQ(VXCopyLocalizedString(nullptr), nullptr);
}

}  // namespace
