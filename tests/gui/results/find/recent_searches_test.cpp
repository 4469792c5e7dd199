// The search field's recent searches in the settings store.
#include "gui/results/find/find_search.h"
#include "gui/results/find/recent_searches.h"
#include "gui/core/store/sk_user_defaults.h"
#include "tests/gui/results/find/find_test_support.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

namespace {

struct RecentSearches : ::testing::Test {
    QTemporaryDir dir;
    void SetUp() override {
        SKUserDefaults::Setup setup;
        setup.systemFile = dir.filePath("settings.conf");
        setup.identifier = "sktest.recent";
        setup.home = [this] { return dir.path(); };
        // The standard settings are global to the process. Installing a store in a fresh temporary
        // directory for each test keeps the entries of one test out of the next.
        SKUserDefaults::installStandardUserDefaults(setup);
    }
};

TEST_F(RecentSearches, NewestFirstEachOnceAndLimited) {
    // s11 is the newest after the loop. Adding s5 again moves it to the front instead of listing
    // it twice, so the list begins s5, s11.
    for (int i = 0; i < 12; i++) find::addRecentSearch(QString("s%1").arg(i));
    find::addRecentSearch("s5");
    // An empty text isn't stored; otherwise it would now be first in place of s5.
    find::addRecentSearch("");
    const QStringList r = find::recentSearches();
    ASSERT_EQ(r.size(), find::kMaxRecentSearches);
    EXPECT_EQ(r[0], "s5");
    EXPECT_EQ(r[1], "s11");
    EXPECT_EQ(r.count("s5"), 1);
    // The oldest entry is the one that drops out when the limit is reached.
    EXPECT_FALSE(r.contains("s0"));
    // Something other than texts in the store counts for nothing.
    SKUserDefaults::standardUserDefaults()->setObject(QVariantList{42, "a", QVariantMap{}}, "SKRecentSearches");
    EXPECT_EQ(find::recentSearches(), QStringList{"a"});
    find::clearRecentSearches();
    EXPECT_TRUE(find::recentSearches().isEmpty());
}

TEST_F(RecentSearches, AQuickSearchIsRemembered) {
    sktest::FakeSearchBackend backend;
    sktest::FakeSearchUi ui;
    FindSearchController c(&backend, &ui, nullptr);
    ui.field = "holiday";
    // No completion is ever reported here, so the text is remembered when the search starts and
    // not when it ends.
    c.searchAction();
    EXPECT_EQ(find::recentSearches(), QStringList{"holiday"});
}

}  // namespace
