#include "engine/media/gpt/guid.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>

namespace {

TEST(Guid, TextFormSwapsTheFirstThreeGroups) {
    const uint8_t bytes[16] = {0x00, 0x53, 0x46, 0x48, 0x00, 0x00, 0xAA, 0x11,
                               0xAA, 0x11, 0x00, 0x30, 0x65, 0x43, 0xEC, 0xAC};
    const VX::Guid g(bytes, 16);
    EXPECT_EQ(g.toString(), "48465300-0000-11AA-AA11-00306543ECAC");
    EXPECT_EQ(g, VX::kGuidHFSPlus);
    EXPECT_FALSE(g.isNull());

    struct Known {
        VX::Guid guid;
        const char *text;
    };
    const Known known[] = {
        {VX::kGuidNull, "00000000-0000-0000-0000-000000000000"},
        {VX::kGuidHFSPlus, "48465300-0000-11AA-AA11-00306543ECAC"},
        {VX::kGuidAppleBoot, "426F6F74-0000-11AA-AA11-00306543ECAC"},
        {VX::kGuidEFISystem, "C12A7328-F81F-11D2-BA4B-00A0C93EC93B"},
    };
    for (const Known &k : known) EXPECT_EQ(k.guid.toString(), k.text);
    EXPECT_TRUE(VX::kGuidNull.isNull());
    EXPECT_TRUE(VX::Guid().isNull());

    for (size_t wrong : {0, 15, 17}) {
        try {
            VX::Guid bad(bytes, wrong);
            ADD_FAILURE() << wrong << " bytes taken";
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), "invalid Guid array size");
        }
    }
}

TEST(Guid, RandomOnesAreVersionFourAndDistinct) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        const std::string text = VX::Guid::random().toString();
        EXPECT_EQ(text[14], '4') << text;
        EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos) << text;
        seen.insert(text);
    }
    EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
