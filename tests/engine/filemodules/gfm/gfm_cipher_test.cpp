/*
 * Exercises the file cipher from the stored text down to single Blowfish blocks. A stored text is
 * a header line followed by base64, and the base64 holds a binary container. The fixture's
 * encipher_text makes such a text, container_of peels it down to the container, tests cut or alter
 * that, and stored_from_container wraps it up again for decipher. The last test reaches the cipher
 * through the registry setting instead, and also checks what the log shows of the key.
 */
#include "engine/filemodules/gfm/gfm_cipher.h"

#include "engine/foundation/codec/codec.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_outputs.h"
#include "engine/foundation/settings/fm_registry.h"
#include "tests/engine/filemodules/gfm/gfm_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

namespace {

using sktest::encipher_text;

// Returns "<refused>" when the cipher gives a nonzero code, so a comparison with an expected body
// fails even in tests that pass no rc_out. key_hex has to be 28 hex digits: the result of the
// parse is not looked at here, and a malformed text leaves the key bytes unwritten.
std::string decipher(const std::string &text, const char *key_hex = kGfmDefaultKeyHex,
                     int *rc_out = nullptr, int *mismatch = nullptr) {
    uint8_t key[kGfmKeyBytes];
    gfm_key_from_hex(key_hex, key);
    MemBuf *in = membuf_alloc(0, 0);
    MemBuf *out = membuf_alloc(0, 0);
    if (!text.empty()) membuf_append(in, text.data(), int32_t(text.size()));
    int rc = gfm_decipher_with_key(in, out, key, mismatch);
    // The copy goes by count, so zero bytes in a body survive, and it is made before out is freed.
    std::string body = rc == 0 ? std::string(out->data, size_t(out->count)) : "<refused>";
    membuf_free(in);
    membuf_free(out);
    if (rc_out) *rc_out = rc;
    return body;
}

// The container behind a stored text.
std::string container_of(const std::string &text) {
    MemBuf *in = membuf_alloc(0, 0);
    MemBuf *out = membuf_alloc(0, 0);
    membuf_append(in, text.data(), int32_t(text.size()));
    // Decoding starts just after the first newline, which ends the header. Without a newline npos
    // + 1 wraps to 0 and the whole text is decoded.
    base64_decode_buf(in, out, int32_t(text.find('\n') + 1));
    std::string c(out->data, size_t(out->count));
    membuf_free(in);
    membuf_free(out);
    return c;
}

// Encodes the bytes afresh, so the base64 is well formed and a refusal comes from the container
// itself.
std::string stored_from_container(const std::string &c) {
    char *b64 = base64_encode_string(c.data(), c.size());
    std::string text = std::string("gfm file x\n") + b64;
    free(b64);
    return text;
}

TEST(GfmCipher, BlowfishKnownAnswerForAFourteenByteKey) {
    // Computed with an independent implementation of the cipher.
    const uint8_t key[14] = {0x81, 0x92, 0xa3, 0xb4, 0xc5, 0xd6, 0xe7,
                             0xf8, 0x09, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
    // Fourteen bytes is the length a 28-digit key text yields. The block is passed as two 32-bit
    // halves and changed in place, so decrypting the same variables must bring the input back.
    BlowfishSchedule *bf = blowfish_key_schedule(key, sizeof key);
    ASSERT_NE(bf, nullptr);
    uint32_t l = 0x00010203, r = 0x04050607;
    blowfish_encrypt_block(bf, &l, &r);
    EXPECT_EQ(l, 0x6719149eu);
    EXPECT_EQ(r, 0x7a98d98fu);
    blowfish_decrypt_block(bf, &l, &r);
    EXPECT_EQ(l, 0x00010203u);
    EXPECT_EQ(r, 0x04050607u);
    blowfish_free(&bf);
}

TEST(GfmCipher, RoundTripsAndContainerSizes) {
    std::mt19937 rng(7);
    struct Case {
        size_t length;
        int padding;
    };
    // Padding fills the body up to a multiple of 8 and is at least one byte: 7 bytes get 1, 9 get
    // 7, and lengths that already fit (0, 8, 10000) get a full 8.
    for (Case c : {Case{0, 8}, Case{7, 1}, Case{8, 8}, Case{9, 7}, Case{10000, 8 - 10000 % 8}}) {
        SCOPED_TRACE(c.length);
        std::string body(c.length, 0);
        for (char &ch : body) ch = char(rng());
        const std::string text = encipher_text(body, "gfm file Sun Dec 27 07:00:00 2026");
        ASSERT_FALSE(text.empty());
        EXPECT_EQ(text.rfind("gfm file Sun Dec 27 07:00:00 2026\n", 0), 0u);
        const std::string cont = container_of(text);
        // For length 9 this is 28 + 7 + 9 = 44 bytes.
        EXPECT_EQ(cont.size(), 28 + c.padding + c.length);
        EXPECT_EQ(uint8_t(cont[0]), 1);
        EXPECT_EQ(cont.substr(1, 3), std::string(3, '\0'));
        EXPECT_EQ(decipher(text), body);
        if (c.length == 0) {
            EXPECT_EQ(cont.size(), 36u);
            // One base64 line: the header's newline and the line's own.
            EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 2);
        }
    }
    // Two encipherings of one body differ (fresh vector and padding).
    EXPECT_NE(encipher_text("Title: x\n"), encipher_text("Title: x\n"));
}

TEST(GfmCipher, CrLfAfterTheHeaderReadsLikeLf) {
    std::string text = encipher_text("Title: \"PDF\"\n");
    std::string crlf = text;
    // The body's own newline is enciphered, so the first one found ends the header. Line ends
    // within the base64 stay plain LF.
    crlf.replace(crlf.find('\n'), 1, "\r\n");
    EXPECT_EQ(decipher(crlf), "Title: \"PDF\"\n");
}

TEST(GfmCipher, AChangedCharacterIsRefused) {
    const std::string body(100, 'a');
    const std::string text = encipher_text(body);
    const size_t first = text.find('\n') + 1;
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // The last quantum's unused low bits change no byte: skip those positions.
    const std::string cont = container_of(text);
    size_t refused = 0, tried = 0;
    for (size_t i = first; i < text.size(); ++i) {
        // Line breaks are passed over, as changing them is not a change of data.
        if (alphabet.find(text[i]) == std::string::npos) continue;
        std::string t = text;
        t[i] = text[i] == 'A' ? 'B' : 'A';
        if (container_of(t) == cont) continue;
        ++tried;
        int rc = 0;
        decipher(t, kGfmDefaultKeyHex, &rc);
        if (rc == -1) ++refused;
    }
    // Guards against a loop that skips everything and then compares 0 with 0. The container here
    // is 28 + 4 + 100 = 132 bytes, which is 176 base64 characters.
    EXPECT_GT(tried, 100u);
    EXPECT_EQ(refused, tried);
}

TEST(GfmCipher, MalformedContainersAreRefusedWithoutReadingPastTheEnd) {
    // The container of an empty body is 36 bytes, 12 plus three blocks of 8. The cases cut it to
    // 12 and 20 bytes, or add 3 bytes so that the rest is no longer whole blocks.
    const std::string good = container_of(encipher_text(""));
    struct Case {
        const char *what;
        std::string stored;
    };
    std::string v2 = good;
    v2[0] = 2;
    std::string pad_beyond = good.substr(0, 36);
    const Case cases[] = {
        {"no line end", "gfm file"},
        {"nothing after the header", "gfm file\n"},
        {"12-byte container", stored_from_container(good.substr(0, 12))},
        {"20-byte container", stored_from_container(good.substr(0, 20))},
        {"not 12 plus whole blocks", stored_from_container(good + "abc")},
        {"version 2", stored_from_container(v2)},
        {"empty base64", "gfm file\n!!!!\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int rc = 0;
        decipher(c.stored, kGfmDefaultKeyHex, &rc);
        EXPECT_EQ(rc, -1);
    }
}

TEST(GfmCipher, AnotherKeyFailsItsDigest) {
    // The same text reads back under its own key at the end, so the refusal is due to the key and
    // not to damage. The mismatch flag is what tells the two apart, since both return -1.
    const std::string text =
        encipher_text("Title: \"x\"\n", "gfm file", "00112233445566778899aabbccdd");
    int rc = 0, mismatch = 0;
    decipher(text, kGfmDefaultKeyHex, &rc, &mismatch);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(mismatch, 1);
    EXPECT_EQ(decipher(text, "00112233445566778899aabbccdd"), "Title: \"x\"\n");
}

TEST(GfmCipher, KeyTextMustBeTwentyEightHexDigits) {
    uint8_t key[kGfmKeyBytes] = {};
    EXPECT_EQ(gfm_key_from_hex("00112233445566778899AABBCCDD", key), 0);
    EXPECT_EQ(key[13], 0xDD);
    for (const char *bad : {"", "0011", "00112233445566778899aabbccddee",
                            "00112233445566778899aabbccdg", "00112233445566778899aabbcc d"}) {
        SCOPED_TRACE(bad);
        // The longer bad texts start with 00, so a parser that stored bytes before checking the
        // whole text would turn this 1 into 0.
        uint8_t k[kGfmKeyBytes] = {1};
        EXPECT_EQ(gfm_key_from_hex(bad, k), -1);
        EXPECT_EQ(k[0], 1);  // untouched
    }
}

class GfmCipherSetting : public sktest::RegistryTest {};

TEST_F(GfmCipherSetting, TheSettingGivesTheKeyAndAMalformedValueKeepsTheDefault) {
    uint8_t dflt[kGfmKeyBytes], key[kGfmKeyBytes];
    gfm_key_from_hex(kGfmDefaultKeyHex, dflt);
    gfm_cipher_key(key);
    EXPECT_EQ(std::memcmp(key, dflt, sizeof key), 0);

    const char *other = "0f1e2d3c4b5a69788796a5b4c3d2";
    FmInfoNode *node = fm_node_get(loc_str("File Modules"), FM_KIND_GROUP);
    ASSERT_EQ(fm_property_set_string(node, fm_desc(FmProp::gfm_cipher_key), other), 0);
    uint8_t want[kGfmKeyBytes];
    gfm_key_from_hex(other, want);
    gfm_cipher_key(key);
    EXPECT_EQ(std::memcmp(key, want, sizeof key), 0);

    // A file written under the setting's key reads back; under the default it does not.
    MemBuf *body = membuf_alloc(0, 0), *out = membuf_alloc(0, 0), *back = membuf_alloc(0, 0);
    membuf_append(body, "abc", 3);
    ASSERT_EQ(gfm_encipher(body, out, "gfm file"), 0);
    EXPECT_EQ(gfm_decipher(out, back), 0);
    EXPECT_EQ(std::string(back->data, size_t(back->count)), "abc");
    EXPECT_EQ(gfm_decipher_with_key(out, back, dflt), -1);

    // Setting a malformed value succeeds. It is turned down later, when gfm_cipher_key reads the
    // property and falls back to the default.
    ASSERT_EQ(fm_property_set_string(node, fm_desc(FmProp::gfm_cipher_key), "not a key"), 0);
    gfm_cipher_key(key);
    EXPECT_EQ(std::memcmp(key, dflt, sizeof key), 0);

    // The key never reaches the log, not even in the listings of settings.
    ASSERT_EQ(fm_property_set_string(node, fm_desc(FmProp::gfm_cipher_key), other), 0);
    fm_report_nondefaults();
    fm_info_dump();
    log_flush();
    const std::string log = log_text();
    // The property's name has to be in the log, or the absence of its value would prove nothing.
    EXPECT_NE(log.find("gfm_cipher_key"), std::string::npos);
    EXPECT_EQ(log.find(other), std::string::npos);
    EXPECT_EQ(log.find(kGfmDefaultKeyHex), std::string::npos);
    membuf_free(body);
    membuf_free(out);
    membuf_free(back);
}

}  // namespace
