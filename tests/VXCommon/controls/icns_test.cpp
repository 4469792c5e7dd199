// The icon-file loader on files made by png2icns and ImageMagick, and the
// entry walk's bounds on hand-made byte layouts.
#include "VXCommon/controls/icns/vx_icns_image.h"
#include "VXCommon/controls/icns/vx_icns_parse.h"
#include "VXCommon/foundation/vx_cfuncs.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace {

// Four bytes, highest first, as the icon file stores its numbers: 16 becomes 00 00 00 10. The
// braces build the string from single characters, so zero bytes are kept.
std::string be32(uint32_t v) {
    return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// The length field counts its own 8-byte header as well as the data, so four bytes of data are
// stored with length 12. Exactly four characters of type are taken.
std::string entry(const char *type, const std::string &data) {
    return std::string(type, 4) + be32(uint32_t(data.size() + 8)) + data;
}
// The file header has the same shape as an entry: a four-byte magic and a total length that
// includes these 8 bytes.
std::string icns(const std::string &entries) {
    return "icns" + be32(uint32_t(entries.size() + 8)) + entries;
}

// Gives each test its own temporary directory and collects the loader's log lines in log_, so a
// test can check both the image and what was reported.
class IcnsFile : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.ok());
        VXSetLogSink([this](const char *line) { log_.push_back(line); });
    }
    // The sink captures this, so it must be removed before the fixture is destroyed. TearDown also
    // runs when an ASSERT has ended the test early.
    void TearDown() override { VXSetLogSink({}); }
    std::string path(const std::string &name) const { return (dir_.path() / name).string(); }
    void write(const std::string &name, const std::string &bytes) {
        std::ofstream(path(name), std::ios::binary) << bytes;
    }
    // A PNG of side pixels in one colour, made by ImageMagick.
    std::string png(int side, const char *colour) {
        // Colour and side are both part of the name, so several PNGs in one test don't overwrite
        // each other.
        const std::string p = path(std::string(colour) + std::to_string(side) + ".png");
        const std::string g = std::to_string(side) + "x" + std::to_string(side);
        EXPECT_EQ(sktest::run({"convert", "-size", g, std::string("xc:") + colour, "PNG32:" + p}),
                  0);
        return sktest::read_file(p);
    }
    // An icon file made by png2icns from plasma PNGs of the given sides. The
    // plasma's seed is fixed: png2icns fails to write about one random
    // 512-pixel plasma in 400.
    std::string made_by_png2icns(const std::string &name, std::vector<int> sides) {
        // png2icns takes the output file first and then the input images, one for each side.
        std::vector<std::string> argv{"png2icns", path(name)};
        for (int s : sides) {
            const std::string p = path(name + std::to_string(s) + ".png");
            const std::string g = std::to_string(s) + "x" + std::to_string(s);
            EXPECT_EQ(sktest::run({"convert", "-seed", "1", "-size", g, "plasma:fractal", "-alpha",
                                   "on", "PNG32:" + p}),
                      0);
            argv.push_back(p);
        }
        EXPECT_EQ(sktest::run(argv), 0);
        return path(name);
    }
    sktest::TempDir dir_{"sk-icns"};
    std::vector<std::string> log_;
};

TEST_F(IcnsFile, PngEntryOf512IsDecoded) {
    // The small entry in front must be stepped over by its length to reach the 512 one.
    write("a.icns", icns(entry("is32", std::string(40, '\x11')) + entry("ic09", png(512, "red"))));
    const QImage image = VXICNSImage512AtPath(QString::fromStdString(path("a.icns")));
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(512, 512));
    EXPECT_EQ(QColor(image.pixel(100, 300)), QColor(Qt::red));
    EXPECT_TRUE(log_.empty());
}

TEST_F(IcnsFile, SmallFlagTakesThe256Entry) {
    // The 512 entry comes first, so the 256 loader has to walk past it. The two colours show which
    // entry was decoded.
    write("b.icns", icns(entry("ic09", png(512, "red")) + entry("ic08", png(256, "blue"))));
    const QString p = QString::fromStdString(path("b.icns"));
    EXPECT_EQ(VXICNSImage256AtPath(p).size(), QSize(256, 256));
    EXPECT_EQ(QColor(VXICNSImage256AtPath(p).pixel(10, 10)), QColor(Qt::blue));
    EXPECT_EQ(VXICNSImage512AtPath(p).size(), QSize(512, 512));
}

TEST_F(IcnsFile, UndecodableWantedEntryDoesNotEndTheWalk) {
    write("c.icns", icns(entry("ic09", "not an image at all") + entry("ic09", png(512, "lime"))));
    const QImage image = VXICNSImage512AtPath(QString::fromStdString(path("c.icns")));
    ASSERT_FALSE(image.isNull());
    // ImageMagick's "lime" is full green, (0, 255, 0), which is Qt::green; its "green" is a darker
    // colour and would not match.
    EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::green));
}

TEST_F(IcnsFile, FailuresLogOneLineAndAnswerNull) {
    const std::string no_ic09 = made_by_png2icns("small.icns", {32, 256});
    // png2icns stores the 512 entry as JPEG 2000, which is not ours to decode.
    const std::string jp2 = made_by_png2icns("jp2.icns", {512});
    // The lengths agree, 8 for the file header and 8 for an empty entry, so only the magic is
    // wrong.
    write("magic.icns", "icnx" + be32(16) + entry("ic09", ""));
    // The three trailing bytes are too few for an entry header. The walk ends there as not found
    // instead of reading on.
    write("short.icns", icns(entry("is32", "xxxx") + "ic0"));
    std::string overrun = icns(entry("ic09", "xx"));
    // Offset 12 is the first entry's length field, after the 8-byte file header and the 4-byte
    // type. The new length reaches far past the end of the file.
    overrun.replace(12, 4, be32(0x7fffffff));
    write("overrun.icns", overrun);
    std::string tiny = icns(entry("is32", "") + entry("ic09", png(16, "red")));
    // A length of 4 is less than the entry's own 8-byte header, so there is no valid next
    // position. The walk must stop even though a wanted entry follows.
    tiny.replace(12, 4, be32(4));
    write("tiny.icns", tiny);
    struct Case {
        std::string path;
        const char *line;
    } cases[] = {
        {no_ic09, "ICNS: Couldn't find image."},
        {jp2, "ICNS: Couldn't find image."},
        {path("magic.icns"), "ICNS: Invalid magic."},
        {path("short.icns"), "ICNS: Couldn't find image."},
        {path("overrun.icns"), "ICNS: Couldn't seek file."},
        {path("tiny.icns"), "ICNS: Couldn't seek file."},
        {path("missing.icns"), "ICNS: Couldn't open file."},
        {dir_.path().string(), "ICNS: Couldn't open file."},
    };
    for (const Case &c : cases) {
        // Emptied for each case, so the size check below counts only the lines of this file.
        log_.clear();
        EXPECT_TRUE(VXICNSImage512AtPath(QString::fromStdString(c.path)).isNull()) << c.path;
        ASSERT_EQ(log_.size(), 1u) << c.path;
        EXPECT_EQ(log_[0], c.line) << c.path;
    }
    log_.clear();
    // A path with a null byte inside is refused without a log line. As a C string it would end
    // after "a" and name another file.
    EXPECT_TRUE(VXICNSImage512AtPath(QString::fromUtf8("a\0b", 3)).isNull());
    EXPECT_TRUE(log_.empty());
}

TEST_F(IcnsFile, WantedEntryAboveTheCapIsNeverRead) {
    // A sparse file whose ic09 entry claims 64 MiB + 1 of data inside the file.
    const uint32_t length = uint32_t(kVXICNSMaxEntryLength + 1 + 8);
    write("big.icns", "icns" + be32(length + 8) + "ic09" + be32(length));
    // Extends the file with a hole, which takes up hardly any disk space. The real size now
    // matches the claimed lengths, so the cap is the only ground for refusal.
    ASSERT_EQ(truncate(path("big.icns").c_str(), off_t(length) + 8), 0);
    EXPECT_TRUE(VXICNSImage512AtPath(QString::fromStdString(path("big.icns"))).isNull());
    ASSERT_EQ(log_.size(), 1u);
    EXPECT_EQ(log_[0], "ICNS: Couldn't allocate memory.");
}

TEST(IcnsWalk, EntriesHandedOutInOrderAndInsideTheBytes) {
    const std::string bytes = icns(entry("ic09", "one") + entry("il32", "skipped") +
                                   entry("ic09", "") + entry("ic09", "three"));
    std::vector<std::string> seen;
    const auto r =
        VXICNSFindEntryInBytes(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size(),
                               VXICNSType("ic09"), [&](std::vector<uint8_t> &d) {
                                   seen.emplace_back(d.begin(), d.end());
                                   // Returning false sends the walk on to the next matching entry
                                   // and true ends it as Found. The empty entry is handed out too,
                                   // so "three" is the third call.
                                   return seen.size() == 3;
                               });
    EXPECT_EQ(r, VXICNSResult::Found);
    EXPECT_EQ(seen, (std::vector<std::string>{"one", "", "three"}));
    // The stored total length is ignored; the real size bounds the walk.
    std::string lying = bytes;
    // Offset 4 holds the file's total length; 12 would end the file inside its first entry.
    lying.replace(4, 4, be32(12));
    seen.clear();
    EXPECT_EQ(
        VXICNSFindEntryInBytes(reinterpret_cast<const uint8_t *>(lying.data()), lying.size(),
                               VXICNSType("ic08"), [&](std::vector<uint8_t> &) { return true; }),
        VXICNSResult::NotFound);
    // Three bytes can't hold the magic, so the size must be checked before the bytes are compared.
    EXPECT_EQ(
        VXICNSFindEntryInBytes(reinterpret_cast<const uint8_t *>("icn"), 3, VXICNSType("ic09"),
                               [](std::vector<uint8_t> &) { return true; }),
        VXICNSResult::InvalidMagic);
}

}  // namespace
