/*
 * Checks the helpers that turn byte counts into text and back, find names not yet taken, create
 * folders, collect paths without duplicates and describe dates. The tests stand alone, and those
 * that touch files work inside a temporary folder of their own. What they share is the process's
 * default locale: the tests of size texts and dates set it before they compare, and the date test
 * puts the C locale back at the end.
 */
#include "gui/core/extensions/sk_extensions.h"

#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QLocale>

#include <filesystem>
#include <fstream>

namespace {

QString q(const std::filesystem::path &p) { return QString::fromStdString(p.string()); }

TEST(SKExtensions, SizeTexts) {
    // The expected texts depend on the locale's decimal point, so it is fixed here instead of
    // taken from the environment.
    QLocale::setDefault(QLocale::c());
    struct Case {
        uint64_t size;
        unsigned base;
        const char *text;
    } cases[] = {
        {0, 1000, "0 bytes"},          {1000, 1000, "1 KB"},        {1023, 1024, "1023 bytes"},
        {1536, 1024, "1.5 KB"},        {1000000000000, 1000, "1 TB"}, {2000000, 1000, "2 MB"},
        {1500000, 1000, "1.5 MB"},     {1536, 7, "1.5 KB"},  // another base counts as 1,024
    };
    for (const Case &c : cases)
        EXPECT_EQ(SKExtensions::stringWithFormattedSize(c.size, c.base), c.text) << c.size;
    // Without a base, units count by 1000; by 1024 the same size would not come out as an even
    // 1.5.
    EXPECT_EQ(SKExtensions::stringWithFormattedSize(1500), "1.5 KB");
}

TEST(SKExtensions, ReadingSizeTexts) {
    // Units are powers of 1000, in either case and with or without the B: "2.5T" is 2.5 times 10
    // to the 12th. Text without a number and a value too large for 64 bits both read as 0.
    struct Case {
        const char *text;
        int64_t value;
    } cases[] = {{"2 kb", 2000},
                 {"2.5T", 2500000000000},
                 {"1.5 GB", 1500000000},
                 {"512", 512},
                 {"3m", 3000000},
                 {"no number", 0},
                 {"", 0},
                 {"1e300 T", 0}};
    for (const Case &c : cases) EXPECT_EQ(SKExtensions::numberWithFormattedSize(c.text), c.value) << c.text;
}

TEST(SKExtensions, UniqueNamesAndFolders) {
    sktest::TempDir dir;
    const auto d = dir.path();
    EXPECT_EQ(SKExtensions::makeUniqueFilePath(q(d / "report.txt")), q(d / "report.txt"));
    std::ofstream(d / "report.txt") << "x";
    // The number goes before the extension and rises until the name is free, so with report_1.txt
    // also present the next answer is report_2.txt.
    EXPECT_EQ(SKExtensions::makeUniqueFilePath(q(d / "report.txt")), q(d / "report_1.txt"));
    std::ofstream(d / "report_1.txt") << "x";
    EXPECT_EQ(SKExtensions::makeUniqueFilePath(q(d / "report.txt")), q(d / "report_2.txt"));
    std::ofstream(d / "notes") << "x";
    EXPECT_EQ(SKExtensions::makeUniqueFilePath(q(d / "notes")), q(d / "notes_1"));
    std::ofstream(d / ".profile") << "x";
    // A leading dot does not start an extension, so the number goes to the end.
    EXPECT_EQ(SKExtensions::makeUniqueFilePath(q(d / ".profile")), q(d / ".profile_1"));

    std::filesystem::create_directory(d / "Recovered");
    // Folders get a space and a number where files get an underscore.
    EXPECT_EQ(SKExtensions::makeUniqueDirectoryForPath(q(d / "Recovered")), q(d / "Recovered 1"));
    EXPECT_FALSE(std::filesystem::exists(d / "Recovered 1"));  // makes nothing
    EXPECT_EQ(SKExtensions::makeUniqueDirectoryForPath(q(d / "New")), q(d / "New"));

    // The answer is the path with links resolved, so the expected one is built on the canonical
    // form of the temporary folder, which may itself lie behind a link.
    EXPECT_EQ(SKExtensions::makeDirectoryAtPath(q(d / "a/b/c")),
              q(std::filesystem::canonical(d) / "a/b/c"));
    EXPECT_TRUE(std::filesystem::is_directory(d / "a/b/c"));
    std::filesystem::create_directory_symlink(d / "a", d / "link");
    EXPECT_EQ(SKExtensions::makeDirectoryAtPath(q(d / "link/b")),
              q(std::filesystem::canonical(d) / "a/b"));
    // Failure is reported as an empty string.
    EXPECT_TRUE(SKExtensions::makeDirectoryAtPath(q(d / "notes/sub")).isEmpty());  // a file in the way
}

TEST(SKExtensions, PathSetHoldsEachFileOnce) {
    sktest::TempDir dir;
    const auto d = dir.path();
    std::filesystem::create_directory(d / "Folder");
    std::filesystem::create_directory(d / "b");
    std::filesystem::create_directory_symlink(d / "Folder", d / "alias");
    SKPathSet set;
    set.add_path(q(d / "Folder"));
    set.add_path(q(d / "alias"));  // the same folder through a link
    set.add_path(q(d / "b"));
    set.add_path(q(d / "gone1"));
    set.add_path(q(d / "gone2"));  // files that do not exist are always added
    set.add_path(QString());
    // Folder, b and the two missing files make four; the alias and the empty path add nothing.
    EXPECT_EQ(set.count(), 4);
    // The order ignores case: b comes before Folder, while a comparison by character code would
    // put the capital F first.
    EXPECT_EQ(set.all_paths(),
              (QStringList{q(d / "b"), q(d / "Folder"), q(d / "gone1"), q(d / "gone2")}));
    EXPECT_LT(SKExtensions::path_compare("abc", "ABD"), 0);
    EXPECT_EQ(SKExtensions::path_compare("abc", "ABC"), 0);
}

TEST(SKExtensions, ShortDates) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Taken once, so the present and the day before are derived from the same moment.
    const QDateTime now = QDateTime::currentDateTime();
    EXPECT_TRUE(SKExtensions::shortDateTimeDescription(now).startsWith("Today "));
    EXPECT_TRUE(SKExtensions::shortDateTimeDescription(now.addDays(-1)).startsWith("Yesterday "));
    const QDateTime old(QDate(2009, 5, 4), QTime(13, 7), Qt::LocalTime);
    // The US short form has the month first, a two-digit year and a 12-hour clock, so 13:07 on 4
    // May 2009 reads as below.
    EXPECT_EQ(SKExtensions::shortDateTimeDescription(old), "5/4/09 1:07 PM");
    QLocale::setDefault(QLocale::c());
}

}  // namespace
