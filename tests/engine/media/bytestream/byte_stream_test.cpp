#include "engine/media/bytestream/byte_stream.h"

#include "tests/engine/media/bytestream/mem_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

namespace {

using sktest::MemStream;

TEST(ByteStream, ReadBufferedTable) {
    struct Case {
        const char *what;
        uint32_t alignment;
        uint64_t position, count;
        int64_t expect;
        uint64_t endPosition;
        std::vector<MemStream::Read> reads;  // doRead calls: {offset, count}
        MemStream::Faults faults;
    };
    const Case cases[] = {
        {"spans three blocks", 512, 100, 1000, 1000, 1100, {{0, 512}, {512, 512}, {1024, 512}}, {}},
        {"aligned goes straight", 512, 512, 1024, 1024, 1536, {{512, 1024}}, {}},
        {"no alignment", 0, 100, 1000, 1000, 1100, {{100, 1000}}, {}},
        {"inside one block", 512, 600, 10, 10, 610, {{512, 512}}, {}},
        {"aligned start, odd count", 512, 1024, 700, 700, 1724, {{1024, 512}, {1536, 512}}, {}},
        {"short direct read", 0, 3990, 100, 10, 4000, {{3990, 100}}, {}},
        {"end of medium in a block", 512, 3900, 300, 100, 4000, {{3584, 512}}, {.shortFrom = 3584}},
        {"failing second block", 512, 100, 1000, 412, 512, {{0, 512}, {512, 512}},
         {.failFrom = 512}},
        {"failing first block", 512, 100, 1000, -1, 100, {{0, 512}}, {.failFrom = 0}},
        {"failing direct read", 512, 0, 512, -1, 0, {{0, 512}}, {.failFrom = 0}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        MemStream s(4000, c.alignment);
        s.faults = c.faults;
        ASSERT_TRUE(s.open(VX::ByteStream::kRead));
        ASSERT_TRUE(s.seek(c.position));
        std::vector<uint8_t> dest(c.count + 1, 0xEE);
        EXPECT_EQ(s.readBuffered(dest.data(), c.count), c.expect);
        EXPECT_EQ(s.position(), c.endPosition);
        EXPECT_EQ(s.reads, c.reads);
        size_t got = c.expect > 0 ? size_t(c.expect) : 0;
        EXPECT_EQ(memcmp(dest.data(), s.bytes.data() + c.position, got), 0);
        EXPECT_EQ(dest[got], 0xEE) << "bytes given beyond the count";
    }
}

TEST(ByteStream, APendingSeekIsAppliedOnceAndARefusalFailsTheRead) {
    MemStream s(4096, 512);
    ASSERT_TRUE(s.open(VX::ByteStream::kRead));
    uint8_t buf[512];
    ASSERT_TRUE(s.seek(1024));
    EXPECT_EQ(s.readBuffered(buf, 512), 512);
    EXPECT_EQ(s.seeks, std::vector<uint64_t>{1024});
    EXPECT_EQ(s.readBuffered(buf, 512), 512);  // continues where the device is
    EXPECT_EQ(s.seeks.size(), 1u);

    s.faults.refuseSeek = true;
    ASSERT_TRUE(s.seek(0));
    EXPECT_EQ(s.readBuffered(buf, 512), -1) << "not 0, which reads as the end";
    EXPECT_EQ(s.position(), 0u);
    EXPECT_FALSE(s.readExact(buf, 512));
    EXPECT_EQ(s.peek(buf, 512), -1);
    ASSERT_TRUE(s.seek(4096));
    EXPECT_EQ(s.readBuffered(buf, 512), 0) << "at the end nothing is left to read";
    ASSERT_TRUE(s.seek(100));
    EXPECT_EQ(s.readBuffered(buf, 10), -1);  // the block path needs its seek
}

TEST(ByteStream, ModesRefuseWhatTheyDoNotAllow) {
    uint8_t buf[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    for (int32_t mode : {VX::ByteStream::kWrite, VX::ByteStream::kAppend}) {
        MemStream s(100, 0);
        ASSERT_TRUE(s.open(mode));
        EXPECT_EQ(s.readBuffered(buf, 4), -1);
        EXPECT_EQ(s.peek(buf, 4), -1);
    }
    MemStream reader(100, 0);
    ASSERT_TRUE(reader.open(VX::ByteStream::kRead));
    EXPECT_EQ(reader.write(buf, 4), -1);
    EXPECT_FALSE(reader.writeUInt32(7));

    MemStream rw(100, 0);
    ASSERT_TRUE(rw.open(VX::ByteStream::kReadWrite));
    EXPECT_EQ(rw.write(buf, 0), -1);
    ASSERT_TRUE(rw.seek(98));
    EXPECT_EQ(rw.write(buf, 8), 8);  // past the end: the length grows
    EXPECT_EQ(rw.position(), 106u);
    EXPECT_EQ(rw.length(), 106u);
    EXPECT_EQ(rw.seeks, std::vector<uint64_t>{98});
    EXPECT_TRUE(rw.seek(106));

    MemStream app(100, 0);
    ASSERT_TRUE(app.open(VX::ByteStream::kAppend));
    EXPECT_FALSE(app.seek(0));
    EXPECT_FALSE(app.skip(0));
    EXPECT_EQ(app.readAt(0, buf, 1), -1);
    EXPECT_EQ(app.write(buf, 8), 8);
    EXPECT_TRUE(app.seeks.empty()) << "append writes without positioning";
    EXPECT_EQ(app.length(), 108u);
}

TEST(ByteStream, OpenSeekSkipAndPeek) {
    MemStream s(100, 0);
    s.faults.refuseOpen = true;
    EXPECT_FALSE(s.open(VX::ByteStream::kRead));
    EXPECT_FALSE(s.isOpen());
    s.faults.refuseOpen = false;
    EXPECT_TRUE(s.reopen());
    EXPECT_TRUE(s.isOpen());
    EXPECT_EQ(s.mode(), VX::ByteStream::kRead);
    EXPECT_FALSE(s.open(VX::ByteStream::kReadWrite));
    EXPECT_EQ(s.mode(), VX::ByteStream::kRead);
    EXPECT_TRUE(s.reopen());
    EXPECT_EQ(s.effectiveBlockSize(), 512u);

    EXPECT_TRUE(s.seek(100));
    EXPECT_FALSE(s.seek(101));
    EXPECT_TRUE(s.seek(10));
    EXPECT_TRUE(s.skip(-10));
    EXPECT_FALSE(s.skip(-1));
    EXPECT_EQ(s.position(), 0u);
    EXPECT_TRUE(s.skip(90));
    EXPECT_EQ(s.position(), 90u);

    uint8_t a[4], b[4];
    EXPECT_EQ(s.peek(a, 4), 4);
    EXPECT_EQ(s.position(), 90u);
    EXPECT_EQ(s.readBuffered(b, 4), 4);
    EXPECT_EQ(memcmp(a, b, 4), 0);
    EXPECT_EQ(s.readAt(101, a, 1), -1);
    EXPECT_EQ(s.readAt(100, a, 1), 0);
}

TEST(ByteStream, FixedSizeNumbers) {
    MemStream s(12, 0);
    for (int i = 0; i < 12; ++i) s.bytes[i] = uint8_t(i + 1);
    ASSERT_TRUE(s.open(VX::ByteStream::kReadWrite));
    uint64_t v64 = 0;
    uint32_t v32 = 0;
    EXPECT_TRUE(s.readUInt64(v64));
    EXPECT_EQ(v64, 0x0807060504030201ull);
    ASSERT_TRUE(s.seek(9));
    v32 = 0xDEADBEEF;
    EXPECT_FALSE(s.readUInt32(v32));  // 3 bytes left
    EXPECT_EQ(v32, 0xDEADBEEFu);
    ASSERT_TRUE(s.seek(0));
    EXPECT_TRUE(s.writeUInt32(0x11223344));
    EXPECT_TRUE(s.writeUInt64(0x0102030405060708ull));
    EXPECT_EQ(s.bytes[0], 0x44);
    EXPECT_EQ(s.bytes[4], 0x08);
}

TEST(ByteStream, ContainsRangeCannotBeFooledByWrapping) {
    MemStream s(1000, 0);
    ASSERT_TRUE(s.open(VX::ByteStream::kRead));
    struct Case {
        VX::ByteRange range;
        bool inside;
    };
    for (Case c : {Case{{0, 1000}, true}, Case{{999, 1}, true}, Case{{1000, 0}, true},
                   Case{{1, 1000}, false}, Case{{0, 1001}, false},
                   Case{{UINT64_MAX - 10, 20}, false}, Case{{20, UINT64_MAX - 10}, false}}) {
        EXPECT_EQ(s.containsRange(c.range), c.inside) << c.range.start << "+" << c.range.length;
    }
}

TEST(ByteStream, UnsuppliedOperationsAreProgrammingErrors) {
    struct Bare : VX::ByteStream {
        void callSeek() { doSeek(0); }
        void callRead() { uint8_t b; doRead(&b, 1); }
        void callWrite() { uint64_t len = 0; doWrite("", 1, len); }
    };
    auto message = [](auto f) {
        try {
            f();
        } catch (const std::runtime_error &e) {
            return std::string(e.what());
        }
        return std::string("no exception");
    };
    Bare b;
    EXPECT_EQ(message([&] { b.open(VX::ByteStream::kRead); }), "unimplemented length method");
    EXPECT_EQ(message([&] { b.callSeek(); }), "unimplemented seek method");
    EXPECT_EQ(message([&] { b.callRead(); }), "unimplemented read method");
    EXPECT_EQ(message([&] { b.callWrite(); }), "unimplemented write method");
    EXPECT_FALSE(b.isOpen());
}

}  // namespace
