// Resource forks stored as data, PEF container chains and Norton FS items on
// bytes in memory (no Debian tool writes them; the samples are laid out from
// the published formats).
#include "engine/filemodules/builtin/item_parse.h"

#include "tests/support/mac_samples.h"

#include <gtest/gtest.h>

namespace {

using sktest::Bytes;
namespace mac = sktest::mac;

// Grows the caller's vector by tail bytes of 0x99 and builds the reader over it. The vector must
// outlive the reader and not be resized while it is in use. Sizes taken from b afterwards include
// the tail, which is why the tests compare with fixed numbers.
FmReader over(Bytes &b, size_t tail = 4096) {
    b.resize(b.size() + tail, 0x99);
    return fmr_memory(b.data(), b.size(), 512);
}

}  // namespace

TEST(ResourceFork, HeaderAndMap) {
    struct Case {
        const char *what;
        mac::MapHead head;
        uint32_t data_offset;
        int result;
    };
    // The map may begin with a copy of the header or with zeros; other bytes there are refused.
    for (const Case &c : {Case{"map begins with the header", mac::MapHead::copy, 256, 0},
                          Case{"map begins with zeros", mac::MapHead::zeros, 256, 0},
                          Case{"map begins otherwise", mac::MapHead::other, 256, 2},
                          Case{"data offset 512", mac::MapHead::copy, 512, 2}}) {
        Bytes b = mac::resource_fork(0x1F00, 0x60, c.head, c.data_offset);
        // The score sees just the first 16 bytes, so a fork with a wrong map still scores. Only
        // the walk, which reads the map, turns it down.
        EXPECT_EQ(rsrc_header_score(b.data(), 16), c.data_offset == 256 ? kRsrcScore : 0u)
            << c.what;
        const FmReader r = over(b);
        ItemWalk w;
        EXPECT_EQ(rsrc_walk(&r, 0, &w), c.result) << c.what;
        if (c.result == 0) {
            // 256 + 0x1F00 + 0x60 = 256 + 7936 + 96 = 8288, the end of the map and not of the
            // padded medium.
            EXPECT_EQ(w.end, 8288) << c.what;
            EXPECT_EQ(w.fence, 8288) << c.what;
        }
    }
    // A map past the medium is not read.
    Bytes b = mac::resource_fork(0x1F00, 0x60, mac::MapHead::copy);
    // The map starts at 256 + 7936 = 8192, so a medium of 8000 bytes ends before it.
    const FmReader r = fmr_memory(b.data(), 8000, 512);
    ItemWalk w;
    EXPECT_EQ(rsrc_walk(&r, 0, &w), 2);
}

TEST(Pef, ContainerChecksAndChains) {
    // Three sections: the lowest container offset must not lie below 124.
    const std::vector<mac::PefSection> good = {{124, 400}, {524, 100, 0xFFFFFFFF, 2}, {624, 76}};
    Bytes one = mac::pef_container(good);
    // Checked before over() adds its tail: 40 bytes of header and three section headers of 28 make
    // 124, then 400 + 100 + 76 bytes bring the total to 700.
    ASSERT_EQ(one.size(), 700u);
    EXPECT_EQ(pef_head_score(one.data(), 40), kPefScore);
    FmReader r = over(one);
    ItemWalk w;
    ASSERT_EQ(pef_walk(&r, 0, &w), 0);
    EXPECT_EQ(w.end, 700);
    EXPECT_EQ(w.containers, 1);

    // 120 lies inside the 124 bytes of headers. In the one-section cases the headers take 40 + 28
    // = 68 bytes, so a name at 10 falls inside them and one at 200 lies beyond the first section's
    // data offset of 124.
    struct Case {
        const char *what;
        std::vector<mac::PefSection> sections;
        const char *arch;
    };
    for (const Case &c : {Case{"container below 124", {{120, 400}, {524, 100}, {624, 76}}, "pwpc"},
                          Case{"section kind 9", {{124, 400, 0xFFFFFFFF, 9}}, "pwpc"},
                          Case{"name inside the headers", {{124, 400, 10}}, "pwpc"},
                          Case{"name past the first container", {{124, 400, 200}}, "pwpc"},
                          Case{"architecture", {{124, 400}}, "ppc "}}) {
        Bytes b = mac::pef_container(c.sections, c.arch);
        r = over(b);
        EXPECT_EQ(pef_walk(&r, 0, &w), 2) << c.what;
    }
    // A section claiming bytes past the medium: not a container.
    Bytes past = mac::pef_container({{68, 100}});
    // Offset 40 is the first section header, and 16 bytes into it stands the section's length
    // within the container.
    mac::put_be32(past, 40 + 16, 0x7FFFFFFF);
    r = over(past);
    EXPECT_EQ(pef_walk(&r, 0, &w), 2);
    Bytes m68k = mac::pef_container({{68, 10}}, "m68k");
    r = over(m68k);
    EXPECT_EQ(pef_walk(&r, 0, &w), 0);

    // Two containers, the second 16 bytes after the first's end: one file to
    // the second's own end. A broken second container keeps the first.
    const Bytes second = mac::pef_container({{68, 300}});
    Bytes two = mac::pef_container(good);
    // The gap puts the second container at 716, a multiple of 16 bytes above the first one's end
    // at 700.
    two.resize(two.size() + 16, 0x99);
    two.insert(two.end(), second.begin(), second.end());
    // Copied before over() pads two, so that the broken variant gets a single tail of its own.
    Bytes kept = two;
    r = over(two);
    ASSERT_EQ(pef_walk(&r, 0, &w), 0);
    EXPECT_EQ(w.containers, 2);
    EXPECT_EQ(w.end, 700 + 16 + 368);
    // The last byte of the second container's first section header, at 716 + 40 + 27. Its failure
    // must not undo the first container: the walk still returns 0, with the end back at 700.
    kept[716 + 40 + 27] = 1;
    r = over(kept);
    ASSERT_EQ(pef_walk(&r, 0, &w), 0);
    EXPECT_EQ(w.containers, 1);
    EXPECT_EQ(w.end, 700);
}

TEST(Pef, MoreThanAThousandContainersRejectTheChain) {
    // 68 bytes of headers and 32 of data make 100 bytes, so n containers back to back end at n *
    // 100.
    const Bytes c = mac::pef_container({{68, 32}});
    for (int n : {1000, 1001}) {
        Bytes chain;
        for (int i = 0; i < n; ++i) chain.insert(chain.end(), c.begin(), c.end());
        const FmReader r = over(chain);
        ItemWalk w;
        // One container too many refuses the whole chain; it is not cut down to the permitted
        // number.
        EXPECT_EQ(pef_walk(&r, 0, &w), n <= kPefMaxContainers ? 0 : 2) << n;
        if (n <= kPefMaxContainers) {
            EXPECT_EQ(w.end, int64_t(n) * 100);
        }
    }
}

TEST(Norton, KindsAndVolumeLength) {
    // No expected kind is compared with -1, so a call that left kind unset would show.
    int32_t kind = -1;
    struct Case {
        const char *code;
        int32_t kind;
    };
    for (const Case &c : {Case{"VS", NFS_VOLUME}, Case{"UN", NFS_DATA}, Case{"IX", NFS_INDEX},
                          Case{"QQ", NFS_UNKNOWN}}) {
        Bytes b = mac::norton_item(c.code);
        EXPECT_EQ(nfs_header_score(b.data(), 512, &kind), kNfsScore) << c.code;
        EXPECT_EQ(kind, c.kind) << c.code;
        const FmReader r = over(b);
        ItemWalk w;
        // An unknown code still gets the full header score, and the walk is what refuses it. The
        // length is compared for the refused item too and must be 0 there.
        EXPECT_EQ(nfs_walk(&r, 0, &w), c.kind == NFS_UNKNOWN ? 2 : 0) << c.code;
        EXPECT_EQ(w.length, c.kind == NFS_VOLUME ? 512 : 0) << c.code;
    }
    Bytes v = mac::norton_item("VS", {{3, 4}, {100, 20}, {50, 1}});
    FmReader r = over(v);
    ItemWalk w;
    ASSERT_EQ(nfs_walk(&r, 0, &w), 0);
    // The furthest extent counts, not the last or the sum: 100 + 20 = 120 blocks of 512 bytes are
    // 61440, while {50, 1} ends at 51.
    EXPECT_EQ(w.length, 61440);
    Bytes bad = mac::norton_item("VS");
    bad[10] = 'x';
    r = over(bad);
    EXPECT_EQ(nfs_walk(&r, 0, &w), 2);
    Bytes cut = mac::norton_item("VS");
    // The medium ends at 200, inside the 512-byte header. The check asks for a non-zero result and
    // leaves open which one.
    r = fmr_memory(cut.data(), 200, 512);
    EXPECT_NE(nfs_walk(&r, 0, &w), 0);
}
