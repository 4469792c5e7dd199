// The stream video walks on ffmpeg's streams and on the breaks a damaged
// medium makes of them: signature tests, where each walk ends, and what it
// refuses.
#include "engine/filemodules/builtin/stream_video_parse.h"
#include "tests/support/stream_video_samples.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using sktest::Bytes;
using sktest::cat;
using sktest::StreamVideoSamples;

// A missing sample fails the test without stopping it, since a function that returns a value
// cannot use ASSERT. The caller gets empty Bytes and has to check for them before indexing.
Bytes load(const std::filesystem::path &p) {
    EXPECT_FALSE(p.empty());
    return p.empty() ? Bytes{} : StreamVideoSamples::bytes(p);
}

// Runs the signature test first, because mpeg_walk starts from the state which that test fills in.
// A refused signature returns -100 and leaves *w and *out untouched. The limit is the buffer's
// size, and next = 0 puts the cut there as well.
int walk(const Bytes &b, MpegWalk *w, int64_t min_file_size = 131072, int64_t next = 0,
         MpegState *out = nullptr) {
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    MpegState s = {};
    if ((mpeg_signature(b.data(), int64_t(b.size() < 512 ? b.size() : 512), &s) & 0xFFFF) == 0)
        return -100;
    const int rc =
        mpeg_walk(&r, 0, int64_t(b.size()), next ? next : int64_t(b.size()), min_file_size, &s, w);
    // Copied after the walk, so the caller also sees what the walk itself added, such as a width
    // found in a later packet.
    if (out) *out = s;
    return rc;
}

}  // namespace

TEST(MpegSignature, TableOfBlocks) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    const Bytes ps1 = load(v.ps1_raw("p.mpg", 1));
    const Bytes ps2 = load(v.ps2("p2.vob", 1));
    const Bytes late = load(v.ps2_late("late.vob", 1));
    const Bytes es = load(v.es_raw("e.m1v", 1, 720, 480));
    const Bytes ts = load(v.ts("t.ts", 1));
    const Bytes ts204 = load(v.ts("t204.ts", 1, 204));
    const Bytes ts208 = load(v.ts("t208.ts", 1, 208));
    ASSERT_FALSE(ps1.empty() || ps2.empty() || late.empty() || es.empty() || ts.empty());
    // A pack start code and an MPEG-2 clock of zero. The bytes 44, 04, 04 and 01 are not clock
    // value: they carry the 01 that tells MPEG-2 from MPEG-1 and the marker bits set between the
    // clock's parts.
    const Bytes zero_clock = {0, 0, 1, 0xBA, 0x44, 0, 4, 0, 4, 1};
    ASSERT_EQ(Bytes(ps2.begin(), ps2.begin() + 10), zero_clock);
    ASSERT_NE(Bytes(late.begin(), late.begin() + 10), zero_clock);
    // The second pack shares the clock's top bits, not the clock.
    ASSERT_EQ(Bytes(ps2.begin() + 2048, ps2.begin() + 2056),
              Bytes(zero_clock.begin(), zero_clock.begin() + 8));
    // Its first eight bytes equal those of the accepted block, so the refusal expected below has
    // to come from something the signature reads after them.
    const Bytes second(ps2.begin() + 2048, ps2.end());
    Bytes text(512, 'a');
    text[0] = 0x47;
    Bytes bad_rate = es;
    // Byte 7 of a sequence header holds the aspect code in its high half and the frame-rate code
    // in its low half; the mask clears the rate and keeps the aspect.
    bad_rate[7] &= 0xF0;  // frame-rate code 0
    // The second sync byte would stand at 188, 204 or 208 depending on the packet size. All three
    // are cleared, so no size finds a second packet.
    Bytes broken_ts = ts;
    broken_ts[188] = 0;
    broken_ts[204] = 0;
    broken_ts[208] = 0;
    Bytes no_system = ps1;
    // The MPEG-1 pack header takes 12 bytes, so the next start code lies at 12 to 15 and byte 15
    // is its id. With 0xBC there, the system header's 0xBB is gone.
    no_system[15] = 0xBC;
    // The score counts for rows with packet 0. Transport rows leave it 0, because their score
    // depends on the packets' content and is checked as a range. Subtype is compared on refusals
    // too: a bad frame rate still reports MPEG_ES.
    struct Case {
        const char *what;
        const Bytes *block;
        uint32_t score;
        int32_t subtype, packet;
    } cases[] = {
        {"MPEG-1 program stream", &ps1, kMpegScore, MPEG_PS1, 0},
        {"without its system header", &no_system, kMpegRefused, 0, 0},
        {"MPEG-2 clock 0", &ps2, kMpegScore, MPEG_PS2, 0},
        {"MPEG-2 clock not 0", &late, kMpegRefused, 0, 0},
        {"MPEG-2 second pack", &second, kMpegRefused, 0, 0},
        {"elementary stream", &es, kMpegScore, MPEG_ES, 0},
        {"frame-rate code 0", &bad_rate, kMpegRefused, MPEG_ES, 0},
        {"transport 188", &ts, 0, MPEG_TS, 188},
        {"transport 204", &ts204, 0, MPEG_TS, 204},
        {"transport 208", &ts208, 0, MPEG_TS, 208},
        {"0x47 then text", &text, kMpegRefused, 0, 0},
        {"0x47 without sync", &broken_ts, kMpegTsRefused, MPEG_TS, 0},
    };
    for (const Case &c : cases) {
        MpegState s = {};
        const uint32_t score = mpeg_signature(c.block->data(), 512, &s);
        if (c.packet) {
            // 16 is the least that three packets in sync earn, the case of three different PIDs in
            // TransportSyncScores. Both halves of the score must carry the same number.
            EXPECT_GE(score & 0xFFFF, 16u) << c.what;
            EXPECT_EQ(score >> 16, score & 0xFFFF) << c.what;
        } else {
            EXPECT_EQ(score, c.score) << c.what;
        }
        EXPECT_EQ(s.subtype, c.subtype) << c.what;
        EXPECT_EQ(s.packet_size, c.packet) << c.what;
    }
    // Cleared first, so the size can come from this block alone. Width and height are 12 bits each
    // behind the start code: 720 by 480 is 2D0 and 1E0, stored as 2D 01 E0.
    MpegState s = {};
    mpeg_signature(es.data(), 512, &s);
    EXPECT_EQ(s.width, 720u);
    EXPECT_EQ(s.height, 480u);
    // Too short to look at.
    EXPECT_EQ(mpeg_signature(ps1.data(), 15, &s), kMpegRefused);
}

TEST(MpegSignature, TransportSyncScores) {
    // Builds three 188-byte packets from pairs of PID and continuity counter, followed by four
    // bytes for the head of a fourth, of which just the sync byte is set. 0x10 marks a packet with
    // payload and no adaptation field; the counter fills the low four bits.
    auto packets = [](std::initializer_list<std::pair<int, int>> pid_cc) {
        Bytes b(3 * 188 + 4, 0);
        int i = 0;
        for (auto [pid, cc] : pid_cc) {
            uint8_t *p = b.data() + 188 * i++;
            p[0] = 0x47;
            p[1] = uint8_t(pid >> 8);
            p[2] = uint8_t(pid);
            p[3] = uint8_t(0x10 | cc);
        }
        b[3 * 188] = 0x47;
        return b;
    };
    // Three packets of one PID give 32 and two give 24 + 4 = 28, while three different PIDs give
    // 16. A counter that goes on from the last packet of its PID adds 8, also across a packet of
    // another PID (1, then 2) and over the wrap from 15 to 0, so the first row reaches 32 + 8 + 8
    // = 48.
    struct Case {
        Bytes b;
        int score;
    } cases[] = {
        {packets({{1, 15}, {1, 0}, {1, 1}}), 48}, {packets({{1, 1}, {1, 2}, {1, 9}}), 40},
        {packets({{1, 1}, {1, 5}, {1, 9}}), 32},  {packets({{1, 1}, {1, 2}, {2, 9}}), 36},
        {packets({{1, 1}, {1, 7}, {2, 9}}), 28},  {packets({{1, 1}, {2, 7}, {1, 2}}), 36},
        {packets({{1, 1}, {2, 7}, {1, 5}}), 28},  {packets({{2, 1}, {1, 7}, {1, 8}}), 36},
        {packets({{2, 1}, {1, 7}, {1, 9}}), 28},  {packets({{1, 1}, {2, 2}, {3, 3}}), 16},
    };
    for (const Case &c : cases)
        EXPECT_EQ(mpeg_ts_sync_score(c.b.data(), 3 * 188 + 4, 188), c.score);
    // The block that scored 48 is passed with 379 bytes, one short of the third packet's four-byte
    // header at 376, so the length alone brings the score to 0.
    Bytes short_ = cases[0].b;
    EXPECT_EQ(mpeg_ts_sync_score(short_.data(), 2 * 188 + 3, 188), 0);
}

TEST(MpegWalk, ProgramAndElementaryStreamsEndWhereTheirCodesSay) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    const Bytes ps1 = load(v.ps1("p.mpg", 2));
    const Bytes es = load(v.es("e.m1v", 2, 720, 480));
    const Bytes zeros(8192, 0);
    MpegWalk w;
    MpegState s;
    EXPECT_EQ(walk(cat({ps1, zeros}), &w, 131072, 0, &s), 0);
    EXPECT_EQ(w.pos, int64_t(ps1.size()));
    EXPECT_EQ(w.end_found, 1);
    EXPECT_EQ(s.width, 320u);  // found in the video packet
    EXPECT_EQ(s.height, 240u);
    EXPECT_EQ(walk(cat({es, zeros}), &w, 131072, 0, &s), 0);
    EXPECT_EQ(w.pos, int64_t(es.size()));
    EXPECT_EQ(s.width, 720u);
    // Without the end code: not found, the walk stands where the next code
    // would have been read.
    const Bytes ps1_raw = load(v.ps1_raw("p.mpg.raw", 2));
    EXPECT_EQ(walk(cat({ps1_raw, zeros}), &w), kVideoNotFound);
    EXPECT_EQ(w.pos, int64_t(ps1_raw.size()) + 4);
    EXPECT_EQ(w.end_found, 0);
    const Bytes es_raw = load(v.es_raw("e.m1v.raw", 2, 720, 480));
    EXPECT_EQ(walk(cat({es_raw, zeros}), &w), kVideoNotFound);
    // Cut in two with zeros between: the walk breaks in the gap.
    const Bytes split = cat(
        {Bytes(ps1.begin(), ps1.begin() + 40000), zeros, Bytes(ps1.begin() + 40000, ps1.end())});
    EXPECT_EQ(walk(split, &w), kVideoNotFound);
    // A bound and not an exact place: the packet cut at 40000 still states its full length, which
    // carries the walk some way into the zeros before it fails.
    EXPECT_LE(w.pos, 40000 + 8192);
    // A stream cut short by the limit (the medium's end here).
    EXPECT_EQ(walk(Bytes(es.begin(), es.begin() + 50000), &w), kVideoNotFound);
    // walk() passes the buffer's size as the limit, so a packet or code that would reach past
    // 50000 must not move the position beyond it.
    EXPECT_LE(w.pos, 50000);
}

TEST(MpegWalk, ProgramStreamHostileLengths) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    const Bytes ps1 = load(v.ps1("p.mpg", 2));
    ASSERT_GT(ps1.size(), 64u);
    MpegWalk w;
    // A zero packet length, a system header too short for its markers, a
    // length past the end, a pack whose high nibble is not 2.
    for (auto [at, value] :
         {std::pair<size_t, uint8_t>{0x1C, 0}, {0x11, 0x02}, {0x10, 0xFF}, {0x04, 0x41}}) {
        Bytes b = ps1;
        b[at] = value;
        // Both lengths are 16-bit big-endian fields, so the second byte is written too: 0x1C
        // becomes length 0, and 0x10 becomes 65535, far past the 600 bytes given.
        if (at == 0x1C) b[0x1D] = 0;
        if (at == 0x10) b[0x11] = 0xFF;
        MpegState s = {};
        const FmReader r = fmr_memory(b.data(), 600, 512);
        // The subtype is set by hand and the signature test left out, since a damaged first block
        // could be refused there and never reach the walk. A minimum size of 0 keeps the size rule
        // from causing the refusal.
        s.subtype = MPEG_PS1;
        EXPECT_EQ(mpeg_walk(&r, 0, 600, 600, 0, &s, &w), kVideoNotFound) << at;
        EXPECT_LE(w.pos, 600);
    }
}

TEST(MpegWalk, TransportStreamsEndAtTheFirstBadPacket) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    for (const size_t packet : {188, 204, 208}) {
        const Bytes ts = load(v.ts("long.ts" + std::to_string(packet), 6, packet));
        ASSERT_GT(ts.size(), 131072u) << packet;
        MpegWalk w;
        MpegState s;
        EXPECT_EQ(walk(cat({ts, Bytes(4096, 0)}), &w, 131072, 0, &s), 0) << packet;
        // The first zero byte where a sync byte is due ends the stream, so the end falls on the
        // last packet's end for all three packet sizes.
        EXPECT_EQ(w.pos, int64_t(ts.size())) << packet;
        EXPECT_EQ(s.packet_size, int32_t(packet));
        // A bad packet in the middle ends it there.
        Bytes broken = ts;
        // For 188-byte packets this is offset 131600. The end expected below is the start of the
        // bad packet, so none of its bytes are counted.
        broken[packet * 700] = 0;
        EXPECT_EQ(walk(broken, &w, 0), 0);
        EXPECT_EQ(w.pos, int64_t(packet * 700));
    }
    // 100 KiB: below the 128 KiB minimum.
    const Bytes ts = load(v.ts("long.ts188", 6));
    const Bytes small(ts.begin(), ts.begin() + 188 * 544);
    MpegWalk w;
    EXPECT_EQ(walk(cat({small, Bytes(4096, 0)}), &w), kVideoNotFound);
    // 188 * 544 is 102272 bytes. The position is reported although the stream is refused for its
    // size.
    EXPECT_EQ(w.pos, 188 * 544);
}

TEST(MpegWalk, Mpeg2ProgramStreamRunsToTheCut) {
    const Bytes ps2 = load(StreamVideoSamples::get().ps2("p2long.vob", 4));
    ASSERT_GT(ps2.size(), 160000u);
    MpegWalk w;
    // The cut at 150000 is no multiple of the 2048-byte pack, yet the end is the cut itself and
    // not the last whole pack at 149504.
    EXPECT_EQ(walk(ps2, &w, 0, 150000), 0);
    EXPECT_EQ(w.pos, 150000);
    EXPECT_EQ(walk(ps2, &w), 0);
    EXPECT_EQ(w.pos, int64_t(ps2.size()));
    // Fewer than 102401 bytes to the cut.
    EXPECT_EQ(walk(ps2, &w, 0, 102400), kVideoNotFound);
    // The minimum size passed here is 0, so the floor between 102400 and 102401 is a rule of its
    // own for this subtype.
    EXPECT_EQ(walk(ps2, &w, 0, 102401), 0);
}

TEST(MtsWalk, PacketsToTheBreakOrTheMediumsEnd) {
    const Bytes mts = load(StreamVideoSamples::get().mts("m.mts", 2));
    // The slices of 99 and 100 packets and the limit of 150 below have to lie inside the sample.
    ASSERT_GT(mts.size(), 192u * 200);
    ASSERT_NE(mts[0] | mts[1] | mts[2] | mts[3], 0);  // the first arrival time stamp
    // 584 is 3 * 192 + 8: three whole packets, then the fourth one's four-byte time stamp and
    // four-byte packet header. One byte less is refused.
    EXPECT_EQ(mts_signature(mts.data(), 584), kMtsScore);
    EXPECT_EQ(mts_signature(mts.data(), 583), kMtsRefused);
    Bytes zero_ats = mts;
    // Clears the second packet's time stamp. The top two bits of a stamp are not part of the time,
    // so 0xC0 followed by zeros still counts as time 0.
    std::memset(zero_ats.data() + 192, 0, 4);
    zero_ats[192] = 0xC0;  // the copy bits alone
    EXPECT_EQ(mts_signature(zero_ats.data(), 584), kMtsRefused);
    // Reaching the medium's end is a valid end, but reaching the limit is not. The limit row uses
    // 150 packets, above the minimum of 100, so its refusal cannot come from the count. The end is
    // set in refused rows too.
    struct Case {
        const char *what;
        Bytes medium;
        int64_t limit;
        int rc;
        int64_t end;
    } cases[] = {
        {"zeros follow", cat({mts, Bytes(4096, 0)}), 1 << 30, 0, int64_t(mts.size())},
        {"ends the medium", mts, 1 << 30, 0, int64_t(mts.size())},
        {"99 packets", cat({Bytes(mts.begin(), mts.begin() + 99 * 192), Bytes(512, 0)}), 1 << 30,
         kVideoNotFound, 99 * 192},
        {"100 packets", cat({Bytes(mts.begin(), mts.begin() + 100 * 192), Bytes(512, 0)}), 1 << 30,
         0, 100 * 192},
        {"runs into the limit", mts, 192 * 150, kVideoNotFound, 192 * 150},
        {"limit 0", mts, 0, kVideoNotFound, 0},
    };
    for (const Case &c : cases) {
        const FmReader r = fmr_memory(c.medium.data(), c.medium.size(), 512);
        MtsWalk w;
        EXPECT_EQ(mts_walk(&r, 0, c.limit, &w), c.rc) << c.what;
        EXPECT_EQ(w.end, c.end) << c.what;
    }
}

namespace {

// A PAL frame is 12 DIF sequences of 150 blocks of 80 bytes: 12 * 150 * 80 = 144000.
constexpr int64_t kPalFrame = 144000;

// The time code's frames of every subcode block of frame k set to value.
void set_frame_tc(Bytes &dv, int64_t k, uint8_t frames) {
    for (int64_t at = k * kPalFrame; at < (k + 1) * kPalFrame; at += 80)
        if ((dv[size_t(at)] >> 5) == 1) dv[size_t(at + 31)] = frames;
}

}  // namespace

TEST(DvWalk, FramesTimeCodesAndDuration) {
    StreamVideoSamples &v = StreamVideoSamples::get();
    const Bytes pal = load(v.dv("pal30.dv", 30, "pal-dv"));
    const Bytes ntsc = load(v.dv("ntsc2.dv", 2, "ntsc-dv"));
    ASSERT_EQ(pal.size() % size_t(kPalFrame), 0u);
    // 243 is 3 * 80 + 3, enough to reach the three id bytes of the fourth block. 92 is the score
    // when the data starts on a frame's first block.
    EXPECT_EQ(dv_signature_total(pal.data(), 243), 92);
    EXPECT_EQ(dv_signature_total(ntsc.data(), 243), 92);
    EXPECT_LT(dv_signature_total(pal.data() + 80, 243), 92);  // a subcode block
    const Bytes tail(4096, 0);
    DvWalk w;
    {
        const Bytes m = cat({pal, tail});
        const FmReader r = fmr_memory(m.data(), m.size(), 512);
        EXPECT_EQ(dv_walk(&r, 0, int64_t(m.size()), 1, &w), 0);
        EXPECT_EQ(w.end, int64_t(pal.size()));
        EXPECT_EQ(w.wrap, 24);
        EXPECT_EQ(w.rate, 25);
        // 30 seconds at 25 frames are 750, and the 29 more equals the number of times the frame
        // number wraps in that span. 779 / 25 is 31.16, hence the 31 seconds below; the tolerance
        // of 2 does not change that.
        EXPECT_NEAR(double(w.frames), 750 + 29, 2);
        EXPECT_EQ(dv_seconds(&w), 31);
    }
    {
        const FmReader r = fmr_memory(ntsc.data(), ntsc.size(), 512);
        EXPECT_EQ(dv_walk(&r, 0, int64_t(ntsc.size()), 1, &w), 0);
        EXPECT_EQ(w.end, int64_t(ntsc.size()));  // the medium's end ends it
        EXPECT_EQ(w.rate, 30);
        // The fourth argument is a least duration in seconds: this two-second sample passes with 1
        // and fails with 3.
        EXPECT_EQ(dv_walk(&r, 0, int64_t(ntsc.size()), 3, &w), kVideoNotFound);
    }
    // One jump is tolerated; two in a row end the walk at the second.
    Bytes jumped = pal;
    // Every frame from 10 on is shifted by 5, so the numbers go from 9 to 15 and then run on
    // evenly, which makes a single break. BCD turns 15 into 0x15.
    for (int64_t k = 10; k < 750; ++k) {
        const int f = int((k + 5) % 25);
        set_frame_tc(jumped, k, uint8_t((f / 10) << 4 | (f % 10)));
    }
    Bytes twice = pal;
    // Only frame 10 changes, to 20. The step from 9 to 20 is the first jump and the step back to
    // 11 the second, so the walk stops in frame 11 at its first subcode block, 80 bytes in.
    set_frame_tc(twice, 10, 0x20);
    for (const auto &[what, m, end] : {std::tuple<const char *, const Bytes *, int64_t>{
                                           "one jump", &jumped, int64_t(pal.size())},
                                       {"two jumps", &twice, 11 * kPalFrame + 80}}) {
        const FmReader r = fmr_memory(m->data(), m->size(), 512);
        dv_walk(&r, 0, int64_t(m->size()), 0, &w);
        EXPECT_EQ(w.end, end) << what;
    }
    // Out of DIF order: a video block missing.
    Bytes gap = pal;
    std::memset(gap.data() + 40 * kPalFrame + 80 * 20, 0xFF, 80);
    const FmReader r = fmr_memory(gap.data(), gap.size(), 512);
    // The walk stops at 5761600, after 40 whole frames or 1.6 seconds. A least duration of 2 still
    // accepts that, while 3 does not.
    EXPECT_EQ(dv_walk(&r, 0, int64_t(gap.size()), 2, &w), 0);
    EXPECT_EQ(w.end, 40 * kPalFrame + 80 * 20);
    EXPECT_EQ(dv_walk(&r, 0, int64_t(gap.size()), 3, &w), kVideoNotFound);
}
