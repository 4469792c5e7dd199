#include "engine/foundation/codec/codec.h"

#include "engine/foundation/membuf/membuf.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

std::string hex(const uint8_t *d, size_t n) {
    std::string s;
    char b[3];
    for (size_t i = 0; i < n; i++) {
        std::snprintf(b, sizeof b, "%02x", d[i]);
        s += b;
    }
    return s;
}

std::string md5_hex(const std::string &in) {
    uint8_t d[16];
    md5_buffer(in.data(), in.size(), d);
    return hex(d, 16);
}

MemBuf *bytes_buf(const std::string &s) {
    MemBuf *mb = membuf_new();
    membuf_append(mb, s.data(), int32_t(s.size()));
    return mb;
}

std::string text_of(const MemBuf *mb) { return std::string(mb->data, size_t(mb->count)); }

}  // namespace

TEST(Md5, Rfc1321Vectors) {
    const struct { const char *in, *digest; } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto &c : cases) EXPECT_EQ(md5_hex(c.in), c.digest) << c.in;
}

TEST(Md5, PaddingBoundariesAndPieces) {
    // 55 bytes fit the length in the last block; 56 need a second block.
    EXPECT_EQ(md5_hex(std::string(55, 'a')), "ef1772b6dff9a122358552954ad0df65");
    EXPECT_EQ(md5_hex(std::string(56, 'a')), "3b0c8ac703f828b04c6c197006d17218");
    EXPECT_EQ(md5_hex(std::string(64, 'a')), "014842d480b571495a4a0363793f7367");
    // Fed in uneven pieces the digest is the same as in one piece.
    std::string big(100000, 0);
    for (size_t i = 0; i < big.size(); i++) big[i] = char(i * 7 + (i >> 9));
    Md5Context *ctx = md5_new();
    ASSERT_NE(ctx, nullptr);
    size_t pos = 0, step = 1;
    while (pos < big.size()) {
        size_t n = std::min(step, big.size() - pos);
        md5_update(ctx, big.data() + pos, n);
        pos += n;
        step = step * 3 + 1;
    }
    uint8_t d[16];
    md5_final(ctx, d);
    EXPECT_EQ(hex(d, 16), md5_hex(big));
    md5_free(&ctx);
    EXPECT_EQ(ctx, nullptr);
    md5_free(nullptr);
}

TEST(Md5, FileWithAbortFlag) {
    char path[] = "/tmp/skmd5XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    uint8_t d[16];
    EXPECT_EQ(md5_file(path, d, nullptr), 0);
    EXPECT_EQ(hex(d, 16), "d41d8cd98f00b204e9800998ecf8427e");

    std::string data(100 * 1024, 'x');
    ASSERT_EQ(write(fd, data.data(), data.size()), ssize_t(data.size()));
    close(fd);
    EXPECT_EQ(md5_file(path, d, nullptr), 0);
    EXPECT_EQ(hex(d, 16), md5_hex(data));

    volatile int abort_flag = 1;
    EXPECT_EQ(md5_file(path, d, &abort_flag), -1);
    // What was read before the abort is the first 32 KB piece.
    EXPECT_EQ(hex(d, 16), md5_hex(data.substr(0, 32 * 1024)));
    unlink(path);
    EXPECT_EQ(md5_file(path, d, nullptr), -1);
}

TEST(Base64, EncodeLines) {
    const struct { std::string in, out; } cases[] = {
        {"abc", "YWJj\n"},
        {"a", "YQ==\n"},
        {"ab", "YWI=\n"},
        {"", ""},
        {"foobar", "Zm9vYmFy\n"},
        {std::string(57, 'x'), std::string(76, 'x') + "\n"},
        {std::string(58, 'x'), std::string(76, 'x') + "\n" + "eA==\n"},
    };
    for (const auto &c : cases) {
        MemBuf *src = bytes_buf(c.in);
        MemBuf *dst = membuf_new();
        ASSERT_EQ(base64_encode_buf(src, dst), 0);
        std::string got = text_of(dst);
        if (c.in.size() >= 57) {
            // Line structure: 76 characters then a newline.
            ASSERT_GE(got.size(), 77u);
            EXPECT_EQ(got[76], '\n');
            EXPECT_EQ(got.substr(77), c.out.substr(77));
        } else {
            EXPECT_EQ(got, c.out);
        }
        char *s = base64_encode_string(c.in.data(), c.in.size());
        if (!c.in.empty()) {
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(std::string(s), got);
        }
        std::free(s);
        membuf_free(src);
        membuf_free(dst);
    }
    EXPECT_EQ(base64_encode_buf(nullptr, nullptr), -1);
    EXPECT_EQ(base64_encode_string(nullptr, 3), nullptr);
}

TEST(Base64, DecodeSkipsNoiseAndRoundTrips) {
    const struct { std::string in, out; } cases[] = {
        {"YW\nJj", "abc"}, {"YQ==", "a"}, {"YWI=", "ab"}, {"Zm9v\r\nYmFy\n", "foobar"},
        {" *Y Q = = ", "a"},
    };
    for (const auto &c : cases) {
        MemBuf *src = bytes_buf(c.in);
        MemBuf *dst = membuf_new();
        ASSERT_EQ(base64_decode_buf(src, dst, 0), 0);
        EXPECT_EQ(text_of(dst), c.out) << c.in;
        EXPECT_EQ(dst->element_size, 1);
        membuf_free(src);
        membuf_free(dst);
    }
    // Every byte value survives a round trip through 76-character lines.
    std::string all;
    for (int r = 0; r < 3; r++)
        for (int i = 0; i < 256; i++) all += char(i);
    MemBuf *src = bytes_buf(all);
    MemBuf *enc = membuf_new();
    MemBuf *dec = membuf_new();
    ASSERT_EQ(base64_encode_buf(src, enc), 0);
    ASSERT_EQ(base64_decode_buf(enc, dec, 0), 0);
    EXPECT_EQ(text_of(dec), all);
    membuf_free(src);
    membuf_free(enc);
    membuf_free(dec);
}

TEST(Base64, DecodeStringLeavesOneByte) {
    uint8_t out[8];
    EXPECT_EQ(base64_decode_string("YWJj", out, 3), -1);
    EXPECT_EQ(base64_decode_string("YWJj", out, 4), 3);
    EXPECT_EQ(std::memcmp(out, "abc", 3), 0);
    EXPECT_EQ(base64_decode_string("", out, 8), -1);
    EXPECT_EQ(base64_decode_string(nullptr, out, 8), -1);
}

TEST(Base64, FileRoundTrip) {
    sktest::TempDir dir("skb64");
    ASSERT_TRUE(dir.ok());
    const std::string path = (dir.path() / "encoded").string();
    std::string data;
    for (int i = 0; i < 1000; i++) data += char(i * 13 + 5);
    MemBuf *src = bytes_buf(data);
    ASSERT_EQ(base64_encode_to_file(src, path.c_str()), 0);
    // The file holds the encoding in 76-character lines.
    const std::string text = sktest::read_file(dir.path() / "encoded");
    MemBuf *expected = membuf_new();
    ASSERT_EQ(base64_encode_buf(src, expected), 0);
    EXPECT_EQ(text, text_of(expected));
    EXPECT_EQ(text.find('\n'), 76u);

    MemBuf *back = membuf_new();
    membuf_append(back, "stale", 5);
    back->element_size = 4;
    ASSERT_EQ(base64_decode_file(back, path.c_str()), 0);
    EXPECT_EQ(back->element_size, 1);
    EXPECT_EQ(text_of(back), data);
    EXPECT_EQ(base64_decode_file(back, (dir.path() / "missing").c_str()), -1);
    EXPECT_EQ(base64_encode_to_file(src, (dir.path() / "no/dir").c_str()), -1);
    membuf_free(src);
    membuf_free(expected);
    membuf_free(back);
}

TEST(Base64, LimitedDestinationIsRefusedNotOverrun) {
    MemBuf *src = bytes_buf(std::string(300, 'q'));
    MemBuf *dst = membuf_new();
    dst->limit = 10;
    EXPECT_EQ(base64_encode_buf(src, dst), -1);
    EXPECT_EQ(dst->count, 0);
    membuf_free(src);
    membuf_free(dst);
}

TEST(Blowfish, PublishedEcbVectors) {
    // Key, plaintext, ciphertext (64-bit blocks, big-endian halves).
    const struct { uint64_t key, plain, cipher; } cases[] = {
        {0x0000000000000000ull, 0x0000000000000000ull, 0x4EF997456198DD78ull},
        {0xFFFFFFFFFFFFFFFFull, 0xFFFFFFFFFFFFFFFFull, 0x51866FD5B85ECB8Aull},
        {0x3000000000000000ull, 0x1000000000000001ull, 0x7D856F9A613063F2ull},
        {0x1111111111111111ull, 0x1111111111111111ull, 0x2466DD878B963C9Dull},
        {0x0123456789ABCDEFull, 0x1111111111111111ull, 0x61F9C3802281B096ull},
        {0xFEDCBA9876543210ull, 0x0123456789ABCDEFull, 0x0ACEAB0FC6A0A28Dull},
        {0x7CA110454A1A6E57ull, 0x01A1D6D039776742ull, 0x59C68245EB05282Bull},
    };
    for (const auto &c : cases) {
        uint8_t key[8];
        for (int i = 0; i < 8; i++) key[i] = uint8_t(c.key >> (56 - 8 * i));
        BlowfishSchedule *bf = blowfish_key_schedule(key, 8);
        ASSERT_NE(bf, nullptr);
        uint32_t l = uint32_t(c.plain >> 32), r = uint32_t(c.plain);
        blowfish_encrypt_block(bf, &l, &r);
        EXPECT_EQ((uint64_t(l) << 32) | r, c.cipher);
        blowfish_decrypt_block(bf, &l, &r);
        EXPECT_EQ((uint64_t(l) << 32) | r, c.plain);
        blowfish_free(&bf);
        EXPECT_EQ(bf, nullptr);
    }
    EXPECT_EQ(blowfish_key_schedule("", 0), nullptr);
}

TEST(Blowfish, VariableKeyLength) {
    // Key lengths other than 8 bytes, taken cyclically.
    const uint8_t key[] = {0xF0, 0xE1, 0xD2, 0xC3, 0xB4, 0xA5, 0x96, 0x87, 0x78, 0x69, 0x5A, 0x4B};
    const struct { size_t len; uint64_t cipher; } cases[] = {
        {1, 0xF9AD597C49DB005Eull}, {8, 0xE87A244E2CC85E82ull}, {12, 0x9409DA87A90F6BF2ull},
    };
    for (const auto &c : cases) {
        BlowfishSchedule *bf = blowfish_key_schedule(key, c.len);
        uint32_t l = 0xFEDCBA98u, r = 0x76543210u;
        blowfish_encrypt_block(bf, &l, &r);
        EXPECT_EQ((uint64_t(l) << 32) | r, c.cipher) << c.len;
        blowfish_free(&bf);
    }
}
