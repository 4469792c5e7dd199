// The audio walks over bytes in memory: encoder-made recordings measured to
// their real ends, and the damaged and edge-case files the modules must
// refuse or read in their own way.
#include "engine/filemodules/builtin/audio_parse.h"
#include "tests/support/audio_samples.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sktest::AudioSamples;
using sktest::Bytes;
using sktest::cat;

// ASSERT_ macros work only in functions returning void, so a missing sample is recorded with
// EXPECT_ and an empty buffer is returned; the calling test goes on and fails at its own checks.
Bytes sample(const std::filesystem::path &p) {
    EXPECT_FALSE(p.empty());
    return p.empty() ? Bytes{} : AudioSamples::bytes(p);
}

// bytes followed by other data, as on a medium.
Bytes on_medium(const Bytes &b, uint8_t fill = 0x5A) {
    // The 5000 extra bytes keep the end of the file apart from the end of the reader, so a walk
    // has to find the end from the format itself.
    return cat({b, Bytes(5000, fill)});
}

// Walks from offset 0 with the module's default limit of 500 MiB unless a case gives another. The
// reader points into b, which has to live only until the call returns.
int wav(const Bytes &b, WavWalk *w, int64_t max = 524288000) {
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    return wav_walk(&r, 0, max, w);
}

// The same for MP3, with a default of 100 MiB. The two walks treat a limit of 0 in opposite ways:
// WAV takes it as no limit, MP3 refuses everything.
int mp3(const Bytes &b, Mp3Walk *w, int64_t max = 104857600) {
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    return mp3_walk(&r, 0, max, w);
}

}  // namespace

TEST(WavWalk, ChunkChainEndsAtTheHeaderSizeWithProToolsAndRegionNames) {
    AudioSamples &s = AudioSamples::get();
    const Bytes plain = sample(s.tone(1.5));
    const Bytes pt = sample(s.pro_tools());
    const Bytes odd = sample(s.tone(0.000375, 8000, 8));  // 3 data bytes and a pad byte
    // 0.000375 s at 8000 Hz in 8 bits is 3 data bytes. An even file size shows that the encoder
    // did write the pad byte these cases depend on.
    ASSERT_EQ(odd.size() % 2, 0u);
    // A bad region name never costs the file: the accented one and the one whose length byte
    // claims 40 characters with only two present are both accepted at full length, just without a
    // name. A good name gets its slash turned into a colon and the extension added.
    struct Case {
        const char *what;
        Bytes file;
        int result;
        uint16_t subtype;
        const char *name;  // nullptr: none
    } cases[] = {
        {"plain", plain, 0, WAV_PLAIN, nullptr},
        {"pro tools", pt, 0, WAV_PRO_TOOLS, nullptr},
        {"odd chunk padded", odd, 0, WAV_PLAIN, nullptr},
        {"region", sktest::wav_with_chunk(pt, "regn", sktest::regn_data("Take/1")), 0,
         WAV_PRO_TOOLS, "Take:1.wav"},
        {"accented region", sktest::wav_with_chunk(plain, "regn", sktest::regn_data("Caf\xc3\xa9")),
         0, WAV_PLAIN, nullptr},
        {"region name past its chunk",
         sktest::wav_with_chunk(plain, "regn", Bytes{cat({Bytes(60, 0), Bytes{40, 'a', 'b'}})}), 0,
         WAV_PLAIN, nullptr},
    };
    for (const Case &c : cases) {
        WavWalk w;
        EXPECT_EQ(wav(on_medium(c.file), &w), c.result) << c.what;
        // The end must be the size of the file alone, without the 5000 bytes that follow it.
        EXPECT_EQ(w.end, int64_t(c.file.size())) << c.what;
        EXPECT_EQ(w.subtype, c.subtype) << c.what;
        EXPECT_EQ(w.has_name != 0, c.name != nullptr) << c.what;
        if (c.name) {
            EXPECT_STREQ(w.name, c.name) << c.what;
        }
    }
    // A RIFF size one byte short of the last chunk's pad byte, and one past.
    for (int delta : {-1, 1, 2}) {
        Bytes b = odd;
        // Size - 8 is the correct value, so each delta makes the header disagree with the chunk
        // chain. The sum is done in 64-bit signed arithmetic, which lets -1 work before the value
        // is narrowed.
        sktest::put_le32(b, 4, uint32_t(int64_t(b.size()) - 8 + delta));
        WavWalk w;
        EXPECT_EQ(wav(on_medium(b), &w), kAudioNotFound) << delta;
    }
    // The size limit: refused by the head test and the walk, none with 0.
    WavWalk w;
    // The head test reports a file over the limit with its own value, kWavRefused, while the walk
    // answers kAudioNotFound for the same limit.
    EXPECT_EQ(wav_head_score(plain.data(), int64_t(plain.size()), 1000), kWavRefused);
    EXPECT_EQ(wav_head_score(plain.data(), int64_t(plain.size()), 0), kWavScore);
    EXPECT_EQ(wav(on_medium(plain), &w, 1000), kAudioNotFound);
    EXPECT_EQ(wav(on_medium(plain), &w, 0), 0);
    // A header claiming more than the medium holds.
    Bytes big = plain;
    // Claims almost 2 GiB. The walk gets a limit of 0, so only the end of the medium can be the
    // reason for refusing.
    sktest::put_le32(big, 4, 0x7FFFFFF0);
    EXPECT_EQ(wav(big, &w, 0), kAudioNotFound);
}

TEST(OggWalk, PagesToTheEndOfStreamWithinTheBound) {
    AudioSamples &s = AudioSamples::get();
    const Bytes song = sample(s.ogg("song.ogg", 3, "Song"));
    const Bytes plain = sample(s.ogg("plain.ogg", 2, ""));
    const Bytes two = sample(s.ogg_two_streams());
    ASSERT_EQ(ogg_head_score(song.data(), int64_t(song.size())), kOggScore);
    const int64_t n = int64_t(song.size());
    // The bound is where the next file is known to start. It may equal the end of this one, as in
    // the case with bound n, but one byte less puts that start inside the file and refuses it. For
    // refused cases the end and title columns are not compared.
    struct Case {
        const char *what;
        Bytes medium;
        int64_t bound;
        int result;
        int64_t end;
        const char *title;
    } cases[] = {
        {"titled", on_medium(song), 1 << 20, 0, n, "Song.ogg"},
        {"untitled", on_medium(plain), 1 << 20, 0, int64_t(plain.size()), nullptr},
        // The next file starts right where this one ends: both are kept.
        {"back to back", cat({song, plain}), n, 0, n, "Song.ogg"},
        {"next start inside", cat({song, plain}), n - 1, kAudioNotFound, n, nullptr},
        {"two streams", on_medium(two), 1 << 20, kAudioNotFound, 0, nullptr},
        {"cut before its last page", Bytes(song.begin(), song.end() - 200), 1 << 20, kAudioNotFound,
         0, nullptr},
    };
    for (const Case &c : cases) {
        const FmReader r = fmr_memory(c.medium.data(), c.medium.size(), 512);
        OggWalk w;
        EXPECT_EQ(ogg_walk(&r, 0, c.bound, 1 << 20, &w), c.result) << c.what;
        // Checked before the refused cases are skipped: even a failed walk must not report a fence
        // beyond its bound.
        EXPECT_LE(w.fence, c.bound) << c.what;
        if (c.result != 0) continue;
        EXPECT_EQ(w.end, c.end) << c.what;
        EXPECT_EQ(w.has_title != 0, c.title != nullptr) << c.what;
        if (c.title) {
            EXPECT_STREQ(w.title, c.title) << c.what;
        }
    }
    // The page limit stops the walk.
    const FmReader r = fmr_memory(song.data(), song.size(), 512);
    OggWalk w;
    // The bound n would allow the whole file, so the refusal comes from the limit alone, which is
    // 100 bytes too small.
    EXPECT_EQ(ogg_walk(&r, 0, n, n - 100, &w), kAudioNotFound);
}

TEST(OggWalk, CommentTitles) {
    // Builds a Vorbis comment packet: type 3, "vorbis", a vendor string, the item count, the items
    // with their lengths, and a framing byte. The count is passed apart from the items so that a
    // case can make the two disagree.
    auto comment = [](const std::vector<std::string> &items, uint32_t count) {
        Bytes b = {3, 'v', 'o', 'r', 'b', 'i', 's'};
        auto u32 = [&](uint32_t v) {
            // Vorbis lengths are little-endian: 4 is written as 04 00 00 00.
            for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
        };
        u32(4);
        b.insert(b.end(), {'t', 'e', 's', 't'});
        u32(count);
        for (const std::string &s : items) {
            u32(uint32_t(s.size()));
            b.insert(b.end(), s.begin(), s.end());
        }
        b.push_back(1);
        return b;
    };
    const std::string long_title(300, 'x');
    // The rules the cases pin down: the key matches in any letter case but only as a whole, so
    // SUBTITLE is no title; of two titles the later one wins; the value stops at a second '=', so
    // "Second=x" gives Second; an empty value is no title; a count of 0 hides an item that is
    // present; and the single byte E9 comes out as the UTF-8 pair C3 A9.
    struct Case {
        std::vector<std::string> items;
        uint32_t count;
        const char *title;
    } cases[] = {
        {{"ARTIST=a", "TITLE=Song"}, 2, "Song.ogg"},
        {{"title=First", "Title=Second=x"}, 2, "Second.ogg"},
        {{"TITLE="}, 1, nullptr},
        {{"TITLE=Song"}, 0, nullptr},
        {{"SUBTITLE=no"}, 1, nullptr},
        {{"TITLE=Caf\xe9"}, 1, "Caf\xc3\xa9.ogg"},
        {{"TITLE=" + long_title}, 1, nullptr},  // checked below
    };
    for (const Case &c : cases) {
        const Bytes b = comment(c.items, c.count);
        char title[kAudioNameSize] = {};
        const int found = ogg_comment_title(b.data(), int32_t(b.size()), title, sizeof title);
        if (c.items[0].size() > 200) {
            EXPECT_EQ(found, 1);
            // The title is cut so that the extension still fits: 251 characters and ".ogg" make
            // 255 bytes, which leaves room for the terminating zero in 256.
            EXPECT_EQ(std::string(title), std::string(251, 'x') + ".ogg");
            continue;
        }
        EXPECT_EQ(found != 0, c.title != nullptr) << c.items[0];
        if (c.title) {
            EXPECT_STREQ(title, c.title);
        }
    }
    // A comment length past the bytes: the search ends.
    Bytes b = comment({"TITLE=Song"}, 1);
    // Counting back from the end are 1 framing byte, the 10 bytes of "TITLE=Song" and its 4 length
    // bytes, so this is the lowest byte of the length. It turns 10 into 255, far past the packet.
    b[b.size() - 15] = 0xFF;
    char title[kAudioNameSize] = {};
    EXPECT_EQ(ogg_comment_title(b.data(), int32_t(b.size()), title, sizeof title), 0);
}

TEST(Mp3Walk, EncoderFilesAreMeasuredToTheirRealEnds) {
    AudioSamples &s = AudioSamples::get();
    // A result of 0 needs a tag at the end. Files without one give kAudioNotFound, yet the walk
    // still fills in their end, title and duration, and the loop checks these in both cases.
    struct Case {
        const char *what;
        std::filesystem::path file;
        int result;
        int64_t trim;  // bytes after the last frame (a tag) the end includes
        const char *title;
    } cases[] = {
        {"id3v1", s.lame("v1.mp3", {"--tt", "One Title", "--id3v1-only"}), 0, 0, "One Title.mp3"},
        {"id3v2.3 lame", s.lame("v2.mp3", {"--tt", "Two Title", "--id3v2-only"}), kAudioNotFound, 0,
         "Two Title.mp3"},
        {"id3v2.3", s.ffmpeg_mp3("f3.mp3", 3, "Three"), kAudioNotFound, 0, "Three.mp3"},
        {"id3v2.4", s.ffmpeg_mp3("f4.mp3", 4, "Four"), kAudioNotFound, 0, "Four.mp3"},
        {"both tags", s.lame("both.mp3", {"--tt", "Both", "--add-id3v2"}), 0, 0, "Both.mp3"},
        {"no tags", s.lame("none.mp3", {}), kAudioNotFound, 0, nullptr},
        {"id3v2 tool", s.id3v2_tagged("u.mp3", s.lame("none.mp3", {}), "Zo\xc3\xab"),
         kAudioNotFound, 0, "Zo\xc3\xab.mp3"},
    };
    for (const Case &c : cases) {
        const Bytes b = sample(c.file);
        ASSERT_FALSE(b.empty()) << c.what;
        Mp3Walk w;
        EXPECT_EQ(mp3(on_medium(b, 0), &w), c.result) << c.what;
        EXPECT_EQ(w.end, int64_t(b.size())) << c.what;
        // The flag and the result must agree: the walk succeeds exactly when it has met an end
        // tag.
        EXPECT_EQ((w.flags & MP3_END_TAG) != 0, c.result == 0) << c.what;
        EXPECT_GE(mp3_duration(&w), 11) << c.what;
        EXPECT_EQ(w.has_title != 0, c.title != nullptr) << c.what;
        if (c.title) {
            EXPECT_STREQ(w.title, c.title) << c.what;
        }
        // Followed by random-looking bytes instead of zeros: the same end.
        Mp3Walk x;
        // The result is ignored here; only the measured end is compared, to show that the bytes
        // after the file do not affect it.
        mp3(on_medium(b, 0x5A), &x);
        EXPECT_EQ(x.end, w.end) << c.what;
    }
}

TEST(Mp3Walk, TagsAndFrameChains) {
    const Bytes frames40 = sktest::mp3_frames(40);
    const Bytes frames60 = sktest::mp3_frames(60);
    // The first 30 characters fit the title field of the ID3v1 tag and the other 60 that of the
    // extended TAG+ block. Different letters show whether the walk joins the two parts in the
    // right order.
    const std::string t90 = std::string(30, 'a') + std::string(60, 'b');
    auto id3v2 = [](int version, const Bytes &frames) {
        Bytes h = {'I', 'D', '3', uint8_t(version), 0, 0};
        // The tag size leaves out the 10-byte header but counts the frames and 20 bytes of
        // padding. It is stored as four groups of 7 bits, so no size byte has its top bit set: 200
        // is written as 00 00 01 48.
        const uint32_t n = uint32_t(frames.size() + 20);  // with padding
        h.insert(h.end(), {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F), uint8_t(n >> 7 & 0x7F),
                           uint8_t(n & 0x7F)});
        return cat({h, frames, Bytes(20, 0)});
    };
    // Builds one frame: a four-letter id, the size of the body, two flag bytes and the body.
    // ID3v2.4 stores that size in 7-bit groups, ID3v2.3 as a plain big-endian number.
    auto frame4 = [](const char *id, const Bytes &body, bool synchsafe) {
        const uint32_t n = uint32_t(body.size());
        Bytes f(id, id + 4);
        if (synchsafe)
            f.insert(f.end(), {uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F),
                               uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)});
        else
            f.insert(f.end(), {uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)});
        f.insert(f.end(), {0, 0});
        return cat({f, body});
    };
    // The leading 1 announces UTF-16. FE FF marks big-endian text; without a mark, the walk is
    // expected to read little-endian.
    const Bytes utf16be = {1, 0xFE, 0xFF, 0, 'S', 0, 'o', 0, 'n', 0, 'g'};
    const Bytes utf16le = {1, 'S', 0, 'o', 0, 'n', 0, 'g', 0};
    const Bytes other = frame4("TPE1", Bytes{0, 'x'}, false);
    // Some rules behind the cases: a closing tag with a blank title is not taken as an end, so the
    // file ends at its last frame; a tag is still found after 100 bytes of junk and the end then
    // includes both; one stray byte between frames does not break the chain; and an ID3v2 title
    // wins over an ID3v1 title, which serves only when the first is absent.
    struct Case {
        const char *what;
        Bytes file;
        int result;
        int64_t end;  // -1: the whole file
        const char *title;
    } cases[] = {
        {"40 frames and a tag", cat({frames40, sktest::id3v1_tag("Forty")}), 0, -1, "Forty.mp3"},
        {"TAG+ title of 90", cat({frames40, sktest::tag_plus(t90)}), 0, -1, nullptr},
        {"title of spaces", cat({frames60, sktest::id3v1_tag("    ")}), kAudioNotFound,
         int64_t(frames60.size()), nullptr},
        {"60 frames, no tag", frames60, kAudioNotFound, int64_t(frames60.size()), nullptr},
        {"40 frames, no tag", frames40, kAudioNotFound, int64_t(frames40.size()), nullptr},
        {"tag after junk", cat({frames60, Bytes(100, 0x11), sktest::id3v1_tag("Late")}), 0, -1,
         "Late.mp3"},
        {"one stray byte", cat({frames40, Bytes{0x00}, frames40, sktest::id3v1_tag("Stray")}), 0,
         -1, "Stray.mp3"},
        {"utf-16 BE", cat({id3v2(3, frame4("TIT2", utf16be, false)), frames60}), kAudioNotFound, -1,
         "Song.mp3"},
        {"utf-16 no BOM", cat({id3v2(3, frame4("TIT2", utf16le, false)), frames60}), kAudioNotFound,
         -1, "Song.mp3"},
        {"v2.4 after another frame",
         cat({id3v2(4, cat({other, frame4("TIT2", Bytes{0, 'F', 'o', 'u', 'r'}, true)})),
              frames60}),
         kAudioNotFound, -1, "Four.mp3"},
        {"no title frame", cat({id3v2(3, other), frames60, sktest::id3v1_tag("Vone")}), 0, -1,
         "Vone.mp3"},
        {"v2 title first",
         cat({id3v2(3, frame4("TIT2", Bytes{0, 'A'}, false)), frames40, sktest::id3v1_tag("B")}), 0,
         -1, "A.mp3"},
        {"damaged frame size", cat({id3v2(3, frame4("TIT2", Bytes{0, 'A'}, false)), frames60}),
         kAudioNotFound, 0, nullptr},
    };
    // The damaged tag: the frame's size reaches past the tag.
    cases[12].file[10 + 7] = 0x7F;
    // The byte patched just above is the low byte of the frame's size, after the 10-byte header,
    // the 4-letter id and three higher size bytes. It grows from 2 to 127 in a tag of 32 bytes,
    // and the walk then reports neither an end nor a title. The index 12 depends on the order of
    // the table.
    for (const Case &c : cases) {
        Mp3Walk w;
        EXPECT_EQ(mp3(on_medium(c.file, 0), &w), c.result) << c.what;
        EXPECT_EQ(w.end, c.end < 0 ? int64_t(c.file.size()) : c.end) << c.what;
        // A null title means that none is expected, except in the TAG+ case, whose 90-character
        // title is compared after the loop.
        if (c.title) {
            EXPECT_STREQ(w.title, c.title) << c.what;
        } else if (std::string(c.what) != "TAG+ title of 90") {
            EXPECT_EQ(w.has_title, 0) << c.what;
        }
    }
    Mp3Walk w;
    ASSERT_EQ(mp3(cases[1].file, &w), 0);
    // 227 bytes of the TAG+ block and the 128 bytes of the ID3v1 tag after it.
    EXPECT_EQ(w.tag_length, 355);
    EXPECT_EQ(std::string(w.title), t90 + ".mp3");
    // 40 frames of 1152 samples at 44100 Hz: one second.
    ASSERT_EQ(mp3(cases[0].file, &w), 0);
    EXPECT_EQ(w.frames, 40);
    EXPECT_EQ(mp3_duration(&w), 1);
    // No limit refuses every file; a small one stops the chain.
    EXPECT_EQ(mp3(cases[0].file, &w, 0), kAudioNotFound);
    // Nine frames of 417 bytes end at 3753 and a tenth would end at 4170, so the chain stops below
    // the limit and the tag is not reached.
    EXPECT_EQ(mp3(cases[0].file, &w, 4000), kAudioNotFound);
    EXPECT_LE(w.end, 4000);
}

TEST(Mp3Walk, StartTestNeedsTwoFrameHeaders) {
    const Bytes frames = sktest::mp3_frames(3);
    EXPECT_EQ(mp3_head_score(frames.data(), int64_t(frames.size())), kMp3FrameScore);
    Bytes broken = frames;
    // The first frame is 417 bytes long, so this is the second byte of the second header. Clearing
    // it also removes the last sync bits, and one good header alone scores nothing when the next
    // one is in view.
    broken[417 + 1] = 0x00;  // the next header's version and layer bits
    EXPECT_EQ(mp3_head_score(broken.data(), int64_t(broken.size())), 0u);
    // The next header beyond the block is not asked for.
    EXPECT_EQ(mp3_head_score(broken.data(), 400), kMp3FrameScore);
    Bytes free_rate = frames;
    // Index 0 means a free bitrate, from which no frame length can be computed, so there is no
    // place to look for the second header.
    free_rate[2] = 0x00;  // bitrate index 0
    EXPECT_EQ(mp3_head_score(free_rate.data(), int64_t(free_rate.size())), 0u);
    // The four size bytes 0, 0, 1, 0 hold 7 bits each and give 128. The block need not contain the
    // whole tag; a valid header is enough for the score.
    const Bytes id3 = {'I', 'D', '3', 3, 0, 0, 0, 0, 1, 0, 0, 0};
    EXPECT_EQ(mp3_head_score(id3.data(), int64_t(id3.size())), kMp3Id3Score);
    Bytes bad_size = id3;
    // A size byte must keep its top bit clear, so 0x80 makes the header invalid.
    bad_size[7] = 0x80;
    EXPECT_EQ(mp3_head_score(bad_size.data(), int64_t(bad_size.size())), 0u);
    // Frame lengths of the three versions and layers.
    const struct {
        uint8_t b1, b2;
        int32_t length, rate, samples;
    } frames_of[] = {
        {0xFB, 0x90, 417, 44100, 1152},  // MPEG-1 Layer III 128k
        {0xFB, 0x92, 418, 44100, 1152},  // padded
        {0xFD, 0x94, 480, 48000, 1152},  // MPEG-1 Layer II 160k
        {0xFF, 0x90, 312, 44100, 384},   // MPEG-1 Layer I 288k: (12*288000/44100)*4
        {0xF3, 0x40, 104, 22050, 576},   // MPEG-2 Layer III 32k
        {0xE3, 0x40, 208, 11025, 576},   // MPEG-2.5 Layer III 32k
    };
    for (const auto &f : frames_of) {
        const uint8_t h[4] = {0xFF, f.b1, f.b2, 0};
        // The header is checked first, because the fields are worth comparing only when it is
        // valid.
        ASSERT_TRUE(mp3_frame_valid(h)) << int(f.b1);
        const Mp3Frame m = mp3_frame(h);
        EXPECT_EQ(m.length, f.length) << int(f.b1) << " " << int(f.b2);
        EXPECT_EQ(m.rate, f.rate);
        EXPECT_EQ(m.samples, f.samples);
    }
}
