// The document formats' tests and walks over bytes in memory: InDesign's two
// layouts, ArchiCAD's two forms, PanoramaDB's length and trailer, QuickCeph's
// text header and names, and the QuickBooks "MAUI" signature.
#include "engine/filemodules/builtin/doc_parse.h"

#include "engine/control/filmodule/fil_module.h"
#include "tests/support/mail_doc_samples.h"

#include <gtest/gtest.h>

namespace {

using sktest::Bytes;

struct Walked {
    int rc;
    DocWalk w;
};

template <typename Fn>
Walked walk(const Bytes &b, Fn fn) {
    const FmReader r = fmr_memory(b.data(), b.size(), 512);
    Walked out{};
    out.rc = fn(&r, &out.w);
    return out;
}

Bytes padded(Bytes b, size_t extra = 8192) {
    b.resize(b.size() + extra, 0x5A);
    return b;
}

TEST(InDesign, BothLayoutsEndWhereTheirStructuresSay) {
    const Bytes k1 = sktest::indd_kind1(3, 700);
    int32_t kind = -1;
    EXPECT_EQ(indd_head_score(k1.data(), int64_t(k1.size()), &kind), 0x600060u);
    EXPECT_EQ(kind, 1);
    Walked a = walk(padded(k1), [](const FmReader *r, DocWalk *w) {
        return indd_walk(r, 0, 1, 10737418240, w);
    });
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.w.end, int64_t(k1.size()));
    // No XMP trailer in the 32 bytes read.
    a = walk(padded(sktest::indd_kind1(3, 700, false)),
             [](const FmReader *r, DocWalk *w) { return indd_walk(r, 0, 1, 10737418240, w); });
    EXPECT_EQ(a.rc, 2);

    const Bytes k0 = sktest::indd_kind0(6, 3);
    EXPECT_EQ(indd_head_score(k0.data(), int64_t(k0.size()), &kind), 0x700070u);
    EXPECT_EQ(kind, 0);
    a = walk(padded(k0),
             [](const FmReader *r, DocWalk *w) { return indd_walk(r, 0, 0, 10737418240, w); });
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.w.end, 1024 + 6 * 4096);
    // A used page that begins with 16 zero bytes; a non-zero unused page.
    a = walk(padded(sktest::indd_kind0(6, 3, true)),
             [](const FmReader *r, DocWalk *w) { return indd_walk(r, 0, 0, 10737418240, w); });
    EXPECT_EQ(a.rc, 2);
    Bytes dirty = sktest::indd_kind0(6, 3);
    dirty[1024 + 5 * 4096 + 100] = 1;
    a = walk(padded(dirty),
             [](const FmReader *r, DocWalk *w) { return indd_walk(r, 0, 0, 10737418240, w); });
    EXPECT_EQ(a.rc, 2);
    // Cut before the end: refused, nothing read past the medium.
    Bytes cut(k0.begin(), k0.begin() + 3 * 4096);
    a = walk(cut, [](const FmReader *r, DocWalk *w) { return indd_walk(r, 0, 0, 10737418240, w); });
    EXPECT_EQ(a.rc, 2);
}

TEST(ArchiCad, TwoFormsNamesAndEnds) {
    const Bytes pln = sktest::acad_header("House.pln", 4096, 64);
    int32_t form = -1;
    EXPECT_EQ(acad_head_score(pln.data(), int64_t(pln.size()), &form), 0x300030u);
    EXPECT_EQ(form, kAcadHeaderForm);
    Walked a = walk(padded(pln),
                    [](const FmReader *r, DocWalk *w) { return acad_walk(r, 0, 52428800, w); });
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.w.end, 4096 + 64);
    EXPECT_STREQ(a.w.name, "House.pln");
    EXPECT_EQ(a.w.flags, uint32_t(SPAN_END_FOUND));
    // A name without ".pln" scores 0x18 and is still accepted.
    const Bytes plain = sktest::acad_header("House", 4096, 64);
    EXPECT_EQ(acad_head_score(plain.data(), int64_t(plain.size()), &form), 0x300018u);
    a = walk(padded(plain),
             [](const FmReader *r, DocWalk *w) { return acad_walk(r, 0, 52428800, w); });
    EXPECT_EQ(a.rc, 0);
    // Without the end block, or larger than the size limit: nothing kept.
    a = walk(padded(sktest::acad_header("House.pln", 4096, 64, false)),
             [](const FmReader *r, DocWalk *w) { return acad_walk(r, 0, 52428800, w); });
    EXPECT_EQ(a.rc, 2);
    a = walk(padded(pln), [](const FmReader *r, DocWalk *w) { return acad_walk(r, 0, 4000, w); });
    EXPECT_EQ(a.rc, 2);

    const Bytes lbk = sktest::acad_stream("Office.lbk");
    EXPECT_EQ(acad_head_score(lbk.data(), int64_t(lbk.size()), &form), 0x380038u);
    EXPECT_EQ(form, kAcadStreamForm);
    a = walk(padded(lbk),
             [](const FmReader *r, DocWalk *w) { return acad_walk(r, 0, 52428800, w); });
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.w.end, int64_t(lbk.size()));
    EXPECT_STREQ(a.w.name, "Office.lbk");
    EXPECT_EQ(a.w.subtype, kAcadStreamForm);
    // A first record that is not 01D5; a broken check mark in the name table.
    a = walk(padded(sktest::acad_stream("Office.lbk", 0x0100)),
             [](const FmReader *r, DocWalk *w) { return acad_walk(r, 0, 52428800, w); });
    EXPECT_EQ(a.rc, 2);
    Bytes broken = lbk;
    const std::string mark = "MM\x01\x01";
    const auto at = std::search(broken.begin() + 400, broken.end(), mark.begin(), mark.end());
    ASSERT_NE(at, broken.end());
    at[2] = 9;
    a = walk(padded(broken),
             [](const FmReader *r, DocWalk *w) { return acad_walk(r, 0, 52428800, w); });
    EXPECT_EQ(a.rc, 2);
    // Cut before the FFFE mark.
    Bytes cut(lbk.begin(), lbk.end() - 8);
    a = walk(cut, [](const FmReader *r, DocWalk *w) { return acad_walk(r, 0, 52428800, w); });
    EXPECT_EQ(a.rc, 2);
}

TEST(PanoramaDb, LengthFieldAndTrailer) {
    const struct {
        const char *what;
        Bytes file;
        int rc;
        uint32_t flags;
    } cases[] = {
        {"XTABS", sktest::pano("Clients", 5000), 0, SPAN_END_FOUND},
        {"UNDO", sktest::pano("Orders1", 5000, "UNDO"), 0, SPAN_END_FOUND},
        {"no trailer", sktest::pano("Stock", 5000, "none"), 2, SPAN_DAMAGED},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(pano_head_score(c.file.data(), int64_t(c.file.size())), kPanoScore) << c.what;
        const Walked a =
            walk(padded(c.file), [](const FmReader *r, DocWalk *w) { return pano_walk(r, 0, w); });
        EXPECT_EQ(a.rc, c.rc) << c.what;
        EXPECT_EQ(a.w.end, 5004) << c.what;
        EXPECT_EQ(a.w.flags, c.flags) << c.what;
    }
    const Walked a = walk(padded(sktest::pano("Clients", 5000)),
                          [](const FmReader *r, DocWalk *w) { return pano_walk(r, 0, w); });
    EXPECT_STREQ(a.w.name, "Clients");
    // A length field below 8 would put the trailer before the start.
    Bytes tiny = sktest::pano("Clients", 5000);
    sktest::put_be(tiny, 0, 7, 4);
    EXPECT_EQ(walk(tiny, [](const FmReader *r, DocWalk *w) { return pano_walk(r, 0, w); }).rc, 2);
}

// The blocks after the first that the start test would refuse, each as its
// own view: a head with the longest name reads 274 bytes, so a view that
// ends sooner after a block leaves that block to its own test.
TEST(PanoramaDb, RefusedRunEndsAtAHeadOrWhereTheViewCannotShowOne) {
    const Bytes head = sktest::pano(std::string(255, 'n'), 600);
    struct Case {
        const char *what;
        size_t view;
        int64_t head_at;  // -1: none
        int64_t want;
    } const cases[] = {
        {"no head in the view", 102400, -1, 102400},
        {"a head three blocks in", 102400, 3 * 512, 3 * 512},
        {"a head in the second block", 102400, 512, 0},
        {"a view too short for the third block's head", 2 * 512 + 273, -1, 2 * 512},
        {"a view just long enough for it", 2 * 512 + 274, -1, 3 * 512},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Bytes view(c.view, 0x5A);
        if (c.head_at >= 0) std::copy(head.begin(), head.begin() + 274, view.begin() + c.head_at);
        for (size_t at = 512; at + 274 <= view.size(); at += 512)
            EXPECT_EQ(pano_head_score(view.data() + at, int64_t(view.size() - at)) != 0,
                      int64_t(at) == c.head_at);
        EXPECT_EQ(pano_refused_run(view.data(), int64_t(view.size())), c.want);
    }
}

TEST(QuickCeph, HeaderNamesAndKindOneEnd) {
    const Bytes k0 = sktest::qcph(0, sktest::qcph_fields("Smith", "qcp", "x"));
    int32_t kind = -1;
    EXPECT_EQ(qcph_head_score(k0.data(), int64_t(k0.size()), &kind), kQcphScore);
    EXPECT_EQ(kind, 0);
    Walked a = walk(k0, [](const FmReader *r, DocWalk *w) { return qcph_walk(r, 0, 0, 5000, w); });
    EXPECT_EQ(a.rc, 0);
    EXPECT_STREQ(a.w.name, "Smith.qcp");
    EXPECT_EQ(a.w.end, 5000);

    const Bytes k1 = sktest::qcph(1, sktest::qcph_fields("Doe", "qc2", "Jane"));
    EXPECT_EQ(qcph_head_score(k1.data(), int64_t(k1.size()), &kind), kQcphScore);
    EXPECT_EQ(kind, 1);
    a = walk(padded(k1),
             [](const FmReader *r, DocWalk *w) { return qcph_walk(r, 0, 1, 1 << 20, w); });
    EXPECT_EQ(a.rc, 0);
    EXPECT_STREQ(a.w.name, "Doe, Jane.qc2");
    EXPECT_EQ(a.w.end, int64_t(k1.size()));
    EXPECT_EQ(a.w.flags, uint32_t(SPAN_END_FOUND));
    // Too few CRs for kind 1; too few pieces; a header that is not text.
    std::vector<std::string> few(11, "f");
    const Bytes short1 = sktest::qcph(1, few);
    EXPECT_EQ(qcph_head_score(short1.data(), int64_t(short1.size()), &kind), 0u);
    Bytes nul = k0;
    nul[0] = 0;
    EXPECT_EQ(
        walk(nul, [](const FmReader *r, DocWalk *w) { return qcph_walk(r, 0, 0, 5000, w); }).rc, 2);
    // The 125 sizes add up in 64 bits: a huge sum lies past the end and the
    // file ends at its limit.
    Bytes huge = k1;
    for (int i = 0; i < 125; ++i) sktest::put_be(huge, 512 + 4 * size_t(i), 0xFFFFFFF0u, 4);
    a = walk(huge, [](const FmReader *r, DocWalk *w) { return qcph_walk(r, 0, 1, 4500, w); });
    EXPECT_EQ(a.rc, 0);
    EXPECT_EQ(a.w.end, 4500);
    EXPECT_EQ(a.w.flags, 0u);
}

TEST(QuickBooksMaui, SignatureOnly) {
    const Bytes q = sktest::qbw_file();
    EXPECT_EQ(qbw_head_score(q.data(), int64_t(q.size())), kQbwScore);
    Bytes no = q;
    no[96] = 'X';
    EXPECT_EQ(qbw_head_score(no.data(), int64_t(no.size())), 0u);
}

}  // namespace
