#include "tools/vxbackup/recovery/recovery_tables.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "fslib/regex/regex.h"

namespace {

using VX::recovery::Condition;
using VX::recovery::List;

TEST(RecoveryTables, CountsOrderAndEveryPatternCompiles) {
    size_t include = 0, exclude = 0, keep = 0, conditional = 0;
    std::string order;  // one letter per run of the same list
    for (const auto &p : VX::recovery::recoveryPatterns()) {
        const char kind = p.list == List::include ? 'i' : p.list == List::exclude ? 'e' : 'k';
        if (order.empty() || order.back() != kind) order += kind;
        (p.list == List::include ? include : p.list == List::exclude ? exclude : keep)++;
        if (p.when != Condition::always) {
            ++conditional;
            EXPECT_EQ(p.list, List::exclude) << p.pattern;
        }
        EXPECT_NO_THROW(quorbit::regex(quorbit::u8string(p.pattern), quorbit::regex_path_options))
            << p.pattern;
    }
    EXPECT_EQ(include, 30u);
    EXPECT_EQ(keep, 7u);
    EXPECT_EQ(exclude, 276u);
    EXPECT_EQ(conditional, 2u);
    // include 1-25, exclude 1-53, include 26-28, exclude 54-269, keep,
    // include 29-30, exclude 270-276.
    EXPECT_EQ(order, "ieiekie");
    const auto all = VX::recovery::recoveryPatterns();
    EXPECT_STREQ(all[0].pattern, "/Applications/?$");
    EXPECT_STREQ(all[25].pattern, "/bin/ksh");
    EXPECT_STREQ(all[78].pattern, "/Library");
    EXPECT_STREQ(all.back().pattern, "\\.(?:git|hg|svn)$");
}

TEST(RecoveryTables, RemovedLaunchJobs) {
    const auto daemons = VX::recovery::removedLaunchDaemons();
    const auto agents = VX::recovery::removedLaunchAgents();
    EXPECT_EQ(daemons.size(), 51u);
    EXPECT_EQ(agents.size(), 98u);
    for (auto list : {daemons, agents}) {
        std::set<std::string> names;
        for (const char *n : list) {
            EXPECT_EQ(std::string(n).find('/'), std::string::npos) << n;
            EXPECT_TRUE(names.insert(n).second) << "twice: " << n;
        }
    }
    const std::set<std::string> d(daemons.begin(), daemons.end()), a(agents.begin(), agents.end());
    EXPECT_TRUE(d.count("com.apple.icloud.findmydeviced"));
    EXPECT_FALSE(d.count("com.apple.icloud.findmydeviced.plist"));
    EXPECT_TRUE(a.count("com.apple.security.cloudkeychainproxy"));
    EXPECT_TRUE(d.count("tftp.plist"));
    EXPECT_TRUE(a.count("com.apple.xmigrationhelper.user.plist"));
}

}  // namespace
