// The checked reader of property lists: the XML look that refuses what the
// library's recursive code cannot survive, the hostile table through the
// settings file, and that no other parse of a property list is left.
#include "engine/foundation/settings/plist_read.h"
#include "engine/foundation/settings/bplist_check.h"
#include "engine/foundation/settings/prefs.h"
#include "tests/engine/foundation/settings/settings_fixture.h"
#include "tests/support/bounded_run.h"
#include "tests/support/hostile_plists.h"
#include "tests/support/plist_limits.h"

#include <gtest/gtest.h>

#include <plist/plist.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

// Every opening comes before the first closing, so all levels are open at the middle of the text.
// A default opening has 7 characters, so position k * 7 lies just after opening number k; the test
// below inserts a self-closing array there to place it at a chosen depth. With nested(3), position
// 21 is inside the third array.
std::string nested(size_t depth, const std::string &open = "<array>",
                   const std::string &close = "</array>") {
    std::string s;
    for (size_t i = 0; i < depth; i++) s += open;
    for (size_t i = 0; i < depth; i++) s += close;
    return s;
}

std::string repeated(const std::string &s, size_t n) {
    std::string out;
    for (size_t i = 0; i < n; i++) out += s;
    return out;
}

// The size goes along with the bytes, so a text holding a NUL reaches the check whole. The result
// is 0 for a text let through and -1 for a refused one.
int check(const std::string &xml) {
    return xplist_check(reinterpret_cast<const uint8_t *>(xml.data()), xml.size());
}

// The depth limit is tried on both sides: kMax levels pass and kMax + 1 are refused. A
// self-closing array is a level too, so it fits inside kMax - 1 open arrays but not inside kMax.
TEST(XplistCheck, DepthCountAndWhatTheCountSkips) {
    const size_t kMax = kBplistMaxDepth;
    // Rows that repeat a false close kMax + 1 times would look balanced to a scanner that believed
    // the close: the depth would drop back after each repeat and stay small. Ending a tag at a
    // bracket inside quotes would likewise make an opening look self-closing. The NUL row states
    // its length of 8, because a bare literal would be cut at the NUL.
    const struct {
        const char *name;
        std::string xml;
        int result;
    } cases[] = {
        {"settings", sktest::small_settings_xml(), 0},
        {"as deep as allowed", nested(kMax), 0},
        {"one level deeper", nested(kMax + 1), -1},
        {"dictionaries count as levels", nested(kMax + 1, "<dict><key>k</key>", "</dict>"), -1},
        {"self-closing array below the deepest",
         nested(kMax - 1).insert((kMax - 1) * 7, "<array/>"), 0},
        {"self-closing array one level deeper", nested(kMax).insert(kMax * 7, "<array/>"), -1},
        {"siblings are no depth", "<array>" + repeated("<array></array>", 1000) + "</array>", 0},
        {"as many elements as allowed",
         "<array>" + repeated("<true/>", kBplistMaxNodes - 1) + "</array>", 0},
        {"one element more", "<array>" + repeated("<true/>", kBplistMaxNodes + 1) + "</array>", -1},
        {"closes in comments do not count", repeated("<array><!-- </array> -->", kMax + 1), -1},
        {"closes in CDATA do not count",
         "<array>" + repeated("<array><string><![CDATA[</array>]]></string>", kMax), -1},
        {"'<' in an attribute value", "<array x=\"</array>\"></array>", -1},
        {"'>' in a double-quoted value stays in the tag", repeated("<array x=\"a/>\">", kMax + 1),
         -1},
        {"'>' in single quotes", "<array x='>'/>", -1},
        {"close followed by a slash does not count", repeated("<array></array/>", kMax + 1), -1},
        {"close of a longer name does not count", repeated("<array></arrayx>", kMax + 1), -1},
        {"open ended by NUL counts", repeated(std::string("<array\0>", 8), kMax + 1), -1},
        {"document type with an internal subset",
         "<!DOCTYPE p [<!ENTITY a \"b\">]><plist><array/></plist>", 0},
        {"element inside the document type", "<!DOCTYPE p [<array>]><array/>", -1},
        {"instruction inside the root", "<array><?x?></array>", -1},
        {"declaration inside the root", "<array><!x></array>", -1},
        {"instruction hiding an element", "<?x <array> ?><array/>", -1},
        {"comment never closed", "<array><!-- </array>", -1},
        {"tag never closed", "<array", -1},
        {"close without open", "</array>", -1},
        {"text and entities", "<string>a &lt; b &amp; c</string>", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(check(c.xml), c.result);
        // What the look lets through, the library parses within the limits.
        plist_t p = nullptr;
        // Passing the look does not promise that the library accepts the text, so a failed read is
        // no error here. When the read succeeds, the tree belongs to the test and is freed below.
        if (c.result == 0 && plist_read_checked(c.xml.data(), c.xml.size(), &p) == 0) {
            EXPECT_TRUE(plist_within_limits(p));
            plist_free(p);
        }
    }
    EXPECT_EQ(xplist_check(nullptr, 0), -1);
}

TEST(PlistReadChecked, BothFormsAndRefusals) {
    // Object 0 of the hand-built binary row is a dictionary of one pair whose key is object 1 and
    // whose value is object 2. The key literal is split after its marker 0x53, a string of 3
    // bytes, because the following letter a is a hex digit and would be taken into the escape.
    const struct {
        const char *name;
        std::string bytes;
        int result;
    } cases[] = {
        {"binary", sktest::small_settings(), 0},
        {"XML", sktest::small_settings_xml(), 0},
        {"binary refused by its check", sktest::deep_arrays(kBplistMaxDepth + 1),
         kPlistRefusedShape},
        {"XML refused by its check", sktest::xml_deep_arrays(kBplistMaxDepth + 1),
         kPlistRefusedShape},
        {"passes the look, not a list", "<plist><frob/></plist>", kPlistUnreadable},
        // The library would write such a key back holding NUL characters.
        {"binary key that is not UTF-8",
         sktest::bplist(
             {"\xd1" + sktest::ref(1, 1) + sktest::ref(2, 1), "\x53" "a\xc0\xc0", "\x09"}, 1),
         kPlistRefusedShape},
        {"XML key that is not UTF-8",
         "<plist><dict><key>a\xc0\xc0</key><true/></dict></plist>", kPlistRefusedShape},
        {"nested key that is not UTF-8",
         "<plist><dict><key>Global</key><array><dict><key>\xff</key><true/></dict></array>"
         "</dict></plist>",
         kPlistRefusedShape},
        {"UTF-8 key", "<plist><dict><key>Global</key><dict><key>n</key><integer>5</integer>"
         "<key>\xc3\xa9t\xc3\xa9</key><true/></dict></dict></plist>", 0},
        {"empty", "", kPlistRefusedShape},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A non-null junk pointer goes in, so the null expected after a refusal must have been
        // written by the reader itself.
        plist_t p = reinterpret_cast<plist_t>(1);
        EXPECT_EQ(plist_read_checked(c.bytes.data(), c.bytes.size(), &p), c.result);
        if (c.result != 0) {
            EXPECT_EQ(p, nullptr);
            continue;
        }
        ASSERT_TRUE(PLIST_IS_DICT(p));
        uint64_t n = 0;
        // Accepted rows all hold the integer 5 under Global and n. Starting from 0 makes a missing
        // key or a wrong type show up as a mismatch.
        plist_get_uint_val(plist_dict_get_item(plist_dict_get_item(p, "Global"), "n"), &n);
        EXPECT_EQ(n, 5u);
        plist_free(p);
    }
    EXPECT_STRNE(plist_refusal_text(kPlistRefusedShape), plist_refusal_text(kPlistUnreadable));
}

using PlistReadSettingsTest = sktest::SettingsTest;

// Every case of the table as the settings file: loaded, loaded again with the
// home switch, saved; refused (empty settings) or read, within the limits.
TEST_F(PlistReadSettingsTest, HostileFilesAreRefusedOrReadWithinLimits) {
    const fs::path file = prefs_path_cstring();
    for (const sktest::HostilePlist &c : sktest::hostile_plists()) {
        SCOPED_TRACE(c.name);
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before anything loads the file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << c.bytes;
        // The steps are folded into one bool, and the first that goes wrong skips the rest through
        // the short circuit. Loading and saving must return 0 for refused files as well, since a
        // refusal means empty settings and not an error.
        const sktest::BoundedRun r = sktest::run_bounded([&] {
            bool right = prefs_load() == 0;
            int64_t v = 0;
            // The comparison works in both directions: a refused file must not yield the value,
            // and a readable one must.
            right = right && (prefs_get_int64("Global", "n", &v) == 0) == c.readable;
            right = right && prefs_set_home(home.path().c_str()) == 0;
            right = right && (prefs_get_int64("Global", "n", &v) == 0) == c.readable;
            return right && prefs_save() == 0;
        });
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_LT(r.seconds, sktest::kBoundedSeconds);
        EXPECT_LT(r.grown_kb, sktest::kBoundedKb);
        if (!c.readable) EXPECT_NE(log_text().find("is not a settings file"), std::string::npos);
    }
}

// Property lists from outside are parsed by the checked reader alone.
TEST(PlistReadChecked, NoOtherParseOfAPropertyListIsLeft) {
    // The word boundary leaves out longer names that merely end in one of these. The pattern does
    // not match its own source text, where a bracket follows the last underscore, so this file
    // stays off the list although the walk reaches it.
    const std::regex call(R"(\bplist_from_(bin|xml|memory|openstep|json)\s*\()");
    const fs::path root = SKARVEL_SOURCE_DIR;
    std::vector<std::string> found;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string name = it->path().filename().string();
        if (it->is_directory() && (name.starts_with("build") || name.starts_with("."))) {
            // This has to be called before the iterator advances, as the increment is what would
            // enter the folder. The name test applies at any depth below the root.
            it.disable_recursion_pending();
            continue;
        }
        const std::string ext = it->path().extension().string();
        if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h" && ext != ".c")) continue;
        std::ifstream in(it->path());
        std::stringstream text;
        text << in.rdbuf();
        const std::string body = text.str();
        if (std::regex_search(body, call)) found.push_back(fs::relative(it->path(), root).string());
    }
    // The whole list is compared, so the test also fails if the reader itself stops calling the
    // library. A file is added once however many calls it holds.
    EXPECT_EQ(found, std::vector<std::string>{"engine/foundation/settings/plist_read.cpp"});
}

}  // namespace
