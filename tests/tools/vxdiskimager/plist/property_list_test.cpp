/*
 * Feeds small XML texts to PropertyList and checks what comes out of the tree, or what is thrown.
 * Four helpers carry the tests: parse builds a list from a string, dataOf wraps base64 text in a
 * data element, bytesOf reads the decoded bytes back, and thrown turns whatever parsing throws
 * into text that can be compared. The tests then go through base64, each kind of value, the root
 * element and the refused documents. The last one runs a shared table of hostile lists under
 * limits on time and memory.
 */
#include "tools/vxdiskimager/plist/property_list.h"

#include "tests/support/bounded_run.h"
#include "tests/support/hostile_plists.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

using VX::PropertyList;

// The size goes along with the pointer, so a zero byte inside a hostile list is handed over as
// input and does not cut the text short.
PropertyList parse(const std::string &xml) {
    return PropertyList(xml.data(), xml.size());
}
// The data element is itself the root here, with no plist element around it.
PropertyList dataOf(const std::string &text) {
    return parse("<data>" + text + "</data>");
}
// Built from pointer and count, so decoded zero bytes would be kept. On a value that holds no
// data, buffer() throws instead of returning something empty.
std::string bytesOf(const PropertyList &p) {
    auto b = p.buffer();
    return std::string(reinterpret_cast<const char *>(b->data()), b->count());
}
// The text of what parsing threw, whatever its kind.
std::string thrown(const std::string &xml) {
    // Parsing throws bare strings as well as exception objects, so each kind has its own handler.
    // invalid_argument derives from std::exception and must be caught before it, or its what()
    // text would be lost.
    try {
        parse(xml);
    } catch (const char *s) {
        return s;
    } catch (const std::string &s) {
        return s;
    } catch (const std::invalid_argument &e) {
        return std::string("invalid_argument: ") + e.what();
    } catch (const std::exception &e) {
        // Only the type is reported here. typeid on a reference gives the type of the object
        // really thrown, so out_of_range shows as St12out_of_range, the mangled name that GCC and
        // Clang give it with libstdc++.
        return std::string("exception: ") + typeid(e).name();
    }
    // An empty text means nothing was thrown, so a document that is wrongly accepted fails the
    // comparison with its expected error.
    return "";
}

TEST(PlistBase64, LenientDecoding) {
    struct Case {
        const char *text;
        const char *bytes;
    } cases[] = {
        {"QUJD", "ABC"},     {"QUI=", "AB"},           {"QUI", "AB"},
        {"QQ", "A"},         {"QU JD", "ABC"},         {"QU\nJD", "ABC"},
        {"\tQUJD\n", "ABC"}, {"Q=U=J=D", "ABC"},       {"QUJDRA==", "ABCD"},
        {"  ", ""},          {"/+/+", "\xff\xef\xfe"},
    };
    // Spaces, line breaks and '=' are skipped wherever they stand, and padding may be missing. QUI
    // carries 18 bits: two whole bytes, AB, with the last two bits dropped. /+/+ is 63, 62, 63,
    // 62, whose 24 bits regroup as ff ef fe.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(bytesOf(dataOf(c.text)), c.bytes);
    }
    // One character left over after the groups of four holds 6 bits, too few for a byte, so Q and
    // QUJDR are refused while QQ gives A. Characters outside the standard alphabet are refused
    // too, among them the - and _ of the URL-safe variant.
    const char *bad[] = {"Q", "QUJDR", "QU*D", "QU\xc3\xa9JD", "QU-_"};
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        EXPECT_EQ(thrown(std::string("<data>") + text + "</data>"),
                  "PropertyList: Invalid base 64 data");
    }
    // No content gives an empty buffer.
    EXPECT_EQ(dataOf("").buffer()->count(), 0u);
    EXPECT_EQ(parse("<data/>").buffer()->count(), 0u);
}

TEST(PropertyList, ValuesOfEachKind) {
    const PropertyList p = parse(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//x//DTD PLIST 1.0//EN\" \"x.dtd\">\n"
        "<plist version=\"1.0\">\n<dict>\n"
        "  <key>n</key><integer>-5</integer>\n"
        "  <key>r</key><real>2.5</real>\n"
        "  <key>t</key><true/>\n"
        "  <key>f</key><false></false>\n"
        "  <key>s</key><string>caf\xc3\xa9 &amp; &#65;</string>\n"
        "  <key>e</key><string/>\n"
        "  <key>d</key><date>2026-12-27T04:00:00Z</date>\n"
        "  <key>a</key><array><integer>1</integer><array/><dict/></array>\n"
        "  <key>dup</key><integer>1</integer><key>dup</key><integer>2</integer>\n"
        "  <key></key><integer>7</integer>\n"
        "</dict>\n</plist>\n");
    ASSERT_TRUE(p.isDictionary());
    // any_cast wants the exact stored type: integers are long long and reals are double, and
    // asking for int would throw.
    EXPECT_EQ(boost::any_cast<long long>(p.valueForKey("n").value), -5);
    EXPECT_EQ(boost::any_cast<double>(p.valueForKey("r").value), 2.5);
    EXPECT_TRUE(boost::any_cast<bool>(p.valueForKey("t").value));
    EXPECT_FALSE(boost::any_cast<bool>(p.valueForKey("f").value));
    // Both references are resolved: &amp; gives & and &#65; gives A, while the two UTF-8 bytes of
    // the accented letter pass through unchanged.
    EXPECT_EQ(
        boost::any_cast<std::shared_ptr<quorbit::u8string>>(p.valueForKey("s").value)->bytes(),
        "caf\xc3\xa9 & A");
    EXPECT_TRUE(
        boost::any_cast<std::shared_ptr<quorbit::u8string>>(p.valueForKey("e").value)->empty());
    // A date is kept as its text in a plain std::string, not the u8string that string elements
    // use.
    EXPECT_EQ(*boost::any_cast<std::shared_ptr<std::string>>(p.valueForKey("d").value),
              "2026-12-27T04:00:00Z");
    auto a = p.valueForKey("a").array();
    ASSERT_EQ(a->size(), 3u);
    EXPECT_EQ(boost::any_cast<long long>((*a)[0].value), 1);
    EXPECT_TRUE((*a)[1].array()->empty());
    EXPECT_TRUE((*a)[2].isDictionary());
    // The last of repeated keys wins; an empty key is a key.
    EXPECT_EQ(boost::any_cast<long long>(p.valueForKey("dup").value), 2);
    EXPECT_EQ(boost::any_cast<long long>(p.valueForKey("").value), 7);
    // Absent keys and lookups in what is no dictionary give empty values.
    EXPECT_TRUE(p.valueForKey("missing").empty());
    EXPECT_TRUE(p.valueForKey("a").valueForKey("n").empty());
    EXPECT_TRUE(p.valueForKey("n").valueForKey("n").empty());
    // A lookup that throws gives an empty value and says why.
    testing::internal::CaptureStdout();
    // C3 opens a two-byte UTF-8 sequence, but 28 cannot continue one, so the key itself is
    // malformed. The message on standard output is compared whole, its number included.
    EXPECT_TRUE(p.valueForKey("bad \xC3\x28").empty());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Exception @ 1541: Invalid UTF-8\n");
    // Typed accessors on another kind throw.
    EXPECT_THROW(p.valueForKey("n").buffer(), boost::bad_any_cast);
    EXPECT_THROW(p.valueForKey("n").array(), boost::bad_any_cast);
    // Copies share the tree.
    PropertyList copy = p;
    // Compares the pointers, not the contents: both objects must hold the same dictionary.
    EXPECT_EQ(copy.dictionary().get(), p.dictionary().get());
}

TEST(PropertyList, RootElement) {
    // The plist wrapper is optional, and a root need not be a dictionary. Text or a comment alone
    // does not count as a root element.
    EXPECT_TRUE(parse("<plist><dict/></plist>").isDictionary());
    EXPECT_TRUE(parse("<dict/>").isDictionary());
    EXPECT_EQ(boost::any_cast<long long>(parse("<integer>3</integer>").value), 3);
    EXPECT_EQ(thrown("<plist></plist>"), "PropertyList: No root element");
    EXPECT_EQ(thrown("<plist>text only</plist>"), "PropertyList: No root element");
    EXPECT_EQ(thrown("<!-- nothing -->"), "PropertyList: No root element");
}

TEST(PropertyList, Refusals) {
    struct Case {
        const char *xml;
        const char *error;
    } cases[] = {
        {"<plist><dict>", "PropertyList: Invalid XML"},
        {"<plist><dict></plist>", "PropertyList: Invalid XML"},
        {"<true>x</true>", "PropertyList: bool element must be empty"},
        {"<false><x/></false>", "PropertyList: bool element must be empty"},
        {"<integer></integer>", "PropertyList: empty integer element not allowed"},
        {"<real/>", "PropertyList: empty real element not allowed"},
        {"<dict><string>k</string><integer>1</integer></dict>",
         "Invalid dictionary object element: string"},
        {"<dict><key>a</key><integer>1</integer><key>last</key></dict>",
         "No object element for key: last"},
        {"<Dict/>", "PropertyList: Unknown node: Dict"},
        {"<array><integer>1</integer><uid/></array>", "PropertyList: Unknown node: uid"},
        {"<integer>abc</integer>", "invalid_argument: stoll"},
        {"<integer>99999999999999999999</integer>", "exception: St12out_of_range"},
        {"<real>x</real>", "invalid_argument: stod"},
    };
    // Element names are case-sensitive, so Dict is unknown. Number errors come straight from stoll
    // and stod: abc has no digits and gives invalid_argument, while twenty nines exceed the long
    // long maximum of 9223372036854775807 and give out_of_range.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.xml);
        EXPECT_EQ(thrown(c.xml), c.error);
    }
    // A null pointer is refused even with a size, and a size of zero even with a pointer.
    EXPECT_THROW(PropertyList(nullptr, 4), std::invalid_argument);
    EXPECT_THROW(PropertyList("x", 0), std::invalid_argument);
    // An entity the document declares stays unexpanded: no amplification,
    // no outside file read.
    const PropertyList e = parse(
        "<!DOCTYPE p [<!ENTITY a \"aaaa\"><!ENTITY f SYSTEM \"/etc/passwd\">]>"
        "<string>&a;&f;</string>");
    EXPECT_EQ(boost::any_cast<std::shared_ptr<quorbit::u8string>>(e.value)->bytes(), "&a;&f;");
    // Text that is not UTF-8.
    EXPECT_ANY_THROW(parse("<string>\xff\xfe</string>"));
    // Nesting deeper than a property list may is refused before parsing.
    std::string deep;
    // Each opened array is closed again, so the text is well formed and only its depth of 5000 can
    // be the reason for the refusal.
    for (int i = 0; i < 5000; ++i) deep += "<array>";
    for (int i = 0; i < 5000; ++i) deep += "</array>";
    EXPECT_EQ(thrown(deep), "PropertyList: Too deep or too large");
}

// The hostile table as the image's XML: refused, or read, within the limits
// (binary lists are no XML and are refused as such).
TEST(PropertyList, HostileListsAreRefusedOrReadWithinLimits) {
    for (const sktest::HostilePlist &c : sktest::hostile_plists()) {
        SCOPED_TRACE(c.name);
        const bool xml = c.bytes.starts_with("<?xml");
        // The lambda answers whether the outcome was the right one: a readable XML list must parse
        // to a dictionary, and anything else must throw. An unreadable list that parses therefore
        // counts as wrong, just like a readable one that throws.
        const sktest::BoundedRun r = sktest::run_bounded([&] {
            try {
                const PropertyList p = parse(c.bytes);
                return c.readable && xml && p.isDictionary();
            } catch (...) {
                return !(c.readable && xml);
            }
        });
        EXPECT_TRUE(r.exited) << "signal " << r.signal;
        EXPECT_LT(r.seconds, sktest::kBoundedSeconds);
        EXPECT_LT(r.grown_kb, sktest::kBoundedKb);
    }
}

}  // namespace
