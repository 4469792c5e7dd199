/*
 * Writes XAR archives into temporary folders, reads them back, and checks them against bsdtar and
 * a Python script as well, so a mistake shared by writer and reader still shows. The usual path is
 * to add entries, call closeArchive, reopen the file for reading and extract entry by entry into a
 * new folder. Names and links that lead out of that folder must be refused and leave nothing
 * behind. The last two tests drive the path rules directly, with no archive.
 */
#include "VXCommon/XarKit/xar_archive.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "tests/support/run_program.h"
#include "tests/support/temp_files.h"

namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the text is flushed and the file closed before the function
// returns. An existing file is truncated, which the extraction test uses to put new text in place
// of what it archived.
void writeFile(const fs::path &p, const std::string &text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
}

// A program's standard output (no shell: the arguments are quoted).
std::string outputOf(const std::vector<std::string> &argv) {
    std::string line;
    for (const std::string &a : argv) {
        // popen gives the line to sh, so each argument goes inside single quotes, where a quote
        // closes the string, adds an escaped quote and opens it again: it's becomes 'it'\''s'. The
        // Python scripts below contain single quotes and rely on this.
        line += " '";
        for (char c : a) line += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += "'";
    }
    std::string out;
    if (FILE *p = popen(line.c_str(), "r")) {
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
        pclose(p);
    }
    return out;
}

// The table of contents of a XAR file, as XML text.
const char *kToc = R"PY(
import sys, zlib, struct
d = open(sys.argv[1], 'rb').read()
hs, ver, cl, ul, ck = struct.unpack('>HHQQI', d[4:28])
sys.stdout.write(zlib.decompress(d[hs:hs + cl]).decode())
)PY";

// Rewrites entry names in a XAR file's table of contents (old new ...), so
// an archive can hold names no writer makes.
const char *kRename = R"PY(
import sys, zlib, struct, hashlib
src, dst = sys.argv[1], sys.argv[2]
d = open(src, 'rb').read()
hs, ver, cl, ul, ck = struct.unpack('>HHQQI', d[4:28])
toc = zlib.decompress(d[hs:hs + cl]).decode()
heap = bytearray(d[hs + cl:])
for old, new in zip(sys.argv[3::2], sys.argv[4::2]):
    toc = toc.replace('<name>%s</name>' % old, '<name>%s</name>' % new)
z = zlib.compress(toc.encode())
heap[0:20] = hashlib.sha1(z).digest()
open(dst, 'wb').write(d[:4] + struct.pack('>HHQQI', hs, ver, len(z), len(toc.encode()), ck)
                      + d[28:hs] + z + bytes(heap))
)PY";

// Sizes stay text, as valueForKey gives them. Links and folders are left out by the type test, and
// the size is read without a check, so an entry of type file must have one.
std::map<std::string, std::string> filesOf(XarArchive &x) {
    std::map<std::string, std::string> out;
    for (const auto &f : x.fileEnumerator())
        if (f->valueForKey("type") == "file") out[f->path()] = *f->valueForKey("size");
    return out;
}

TEST(XarArchive, WrittenWithBzip2AndReadBackEqual) {
    sktest::TempDir dir("vxxar");
    const fs::path archive = dir.path() / "SupportInfo.xar";
    const std::string big(200000, 'a');
    writeFile(dir.path() / "logs/system.log", big);
    {
        auto x = XarArchive::archiveForWritingAtPath(archive.string());
        ASSERT_TRUE(x);
        ASSERT_TRUE(x->setOption("compression", "bzip2"));
        // The refused method must not disturb the one set before; the search of the table of
        // contents below finds bzip2 and no gzip.
        EXPECT_FALSE(x->setOption("compression", "no-such-method"));
        auto info = x->addData("<info/>\n", "Info.xml");
        ASSERT_TRUE(info);
        EXPECT_EQ(info->path(), "Info.xml");
        EXPECT_EQ(info->valueForKey("size"), "8");
        auto log = x->addPath((dir.path() / "logs/system.log").string());
        ASSERT_TRUE(log);
        // An absolute path is stored without its leading slash, so /tmp/a would be listed as
        // tmp/a.
        EXPECT_EQ(log->path(), (dir.path() / "logs/system.log").string().substr(1));
        EXPECT_FALSE(x->addPath((dir.path() / "missing").string()));
        x->closeArchive();
        EXPECT_FALSE(x->xar());
        const auto size = fs::file_size(archive);
        x->closeArchive();
        EXPECT_EQ(fs::file_size(archive), size) << "closed once";
        EXPECT_TRUE(x->errors().empty());
    }
    // Another reader lists what was written.
    const std::string listing = outputOf({"bsdtar", "-tvf", archive.string()});
    EXPECT_NE(listing.find(" 8 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("Info.xml"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" 200000 "), std::string::npos) << listing;
    EXPECT_NE(listing.find("logs/system.log"), std::string::npos) << listing;
    const std::string toc = outputOf({"python3", "-c", kToc, archive.string()});
    EXPECT_NE(toc.find("application/x-bzip2"), std::string::npos) << toc;
    EXPECT_EQ(toc.find("application/x-gzip"), std::string::npos) << toc;

    auto x = XarArchive::archiveForReadingAtPath(archive.string());
    ASSERT_TRUE(x);
    const std::string logName = (dir.path() / "logs/system.log").string().substr(1);
    EXPECT_EQ(filesOf(*x), (std::map<std::string, std::string>{{"Info.xml", "8"},
                                                                {logName, "200000"}}));
    const fs::path out = dir.path() / "out";
    fs::create_directories(out);
    const fs::path cwd = fs::current_path();
    for (const auto &f : x->fileEnumerator()) {
        // Starts with one stale element, so an empty vector afterwards shows that extractFile
        // clears the caller's list and does not just append to it.
        std::vector<XarError> errors(1);
        EXPECT_TRUE(x->extractFile(*f, out.string(), &errors));
        EXPECT_TRUE(errors.empty()) << f->path() << ": " << (errors.empty() ? "" : *errors[0].string);
    }
    EXPECT_EQ(fs::current_path(), cwd) << "the current directory is not changed";
    EXPECT_EQ(sktest::read_file(out / "Info.xml"), "<info/>\n");
    EXPECT_EQ(sktest::read_file(out / logName), big);
    const auto &props = x->fileEnumerator()[0]->propEnumerator();
    EXPECT_EQ(props.front(), "path");
    EXPECT_TRUE(std::count(props.begin(), props.end(), "mtime"));
    EXPECT_FALSE(x->fileEnumerator()[0]->valueForKey("no such property"));
    // A file of another format, a missing file and a target in a missing folder each give null at
    // opening.
    EXPECT_FALSE(XarArchive::archiveForReadingAtPath((dir.path() / "logs/system.log").string()))
        << "not an archive";
    EXPECT_FALSE(XarArchive::archiveForReadingAtPath((dir.path() / "none").string()));
    EXPECT_FALSE(XarArchive::archiveForWritingAtPath((dir.path() / "none/x.xar").string()));
}

TEST(XarArchive, RecursiveAdditionAsksTheHandlerAboutFilesOnly) {
    sktest::TempDir dir("vxxar");
    const fs::path tree = dir.path() / "tree";
    writeFile(tree / ".hidden", "h");
    writeFile(tree / "top.txt", "t");
    writeFile(tree / "sub/a.txt", "aa");
    writeFile(tree / "sub/.also-hidden", "h");
    writeFile(tree / "sub/deeper/b.txt", "bbb");
    // sub/cycle leads back to the folder that holds sub, so a walk that followed links without
    // remembering where it had been would go on through sub/cycle/sub/cycle.
    fs::create_directory_symlink(tree, tree / "sub/cycle");
    const fs::path archive = dir.path() / "t.xar";
    std::vector<std::string> asked;
    {
        auto x = XarArchive::archiveForWritingAtPath(archive.string());
        ASSERT_TRUE(x);
        x->addPathRecursively((tree / "sub").string(), [&](const std::string &path) {
            asked.push_back(path);
            return fs::path(path).filename().string()[0] != '.';
        });
        x->addPathRecursively((dir.path() / "missing").string(), nullptr);
        EXPECT_TRUE(x->errors().empty()) << "a missing path reports nothing";
        std::set<std::string> added;
        for (const auto &f : x->fileEnumerator()) added.insert(f->path());
        const std::string base = tree.string().substr(1);
        // The walk starts at sub and reaches top.txt through the link, so its name has sub/cycle
        // in it. Going on into sub from there would add a.txt a second time as
        // sub/cycle/sub/a.txt.
        EXPECT_EQ(added, (std::set<std::string>{base + "/sub/a.txt", base + "/sub/deeper/b.txt",
                                                base + "/sub/cycle/top.txt"}))
            << "the folder a link leads to is walked once, the hidden files are not added";
        x->closeArchive();
    }
    for (const std::string &p : asked) EXPECT_FALSE(fs::is_directory(p)) << p;
    auto x = XarArchive::archiveForReadingAtPath(archive.string());
    ASSERT_TRUE(x);
    EXPECT_EQ(filesOf(*x).size(), 3u);
    for (const auto &f : x->fileEnumerator())
        EXPECT_EQ(f->path().find(".hidden"), std::string::npos) << f->path();
}

TEST(XarArchive, ExtractionStaysInsideTheFolder) {
    sktest::TempDir dir("vxxar");
    const fs::path work = dir.path() / "work", outside = dir.path() / "outside";
    writeFile(work / "x", "from the archive");
    writeFile(outside / "abs.txt", "from the archive");
    writeFile(work / "fine.txt", "fine");
    fs::create_directories(work / "links");
    // Extracted to work/dest/links/up, the three steps up go to dest, work and the temporary
    // folder, so the link would point at the real outside folder. The other link climbs one step,
    // to dest/fine.txt, and stays inside.
    fs::create_symlink("../../../outside", work / "links/up");
    fs::create_symlink("../fine.txt", work / "links/ok");
    const fs::path plain = dir.path() / "plain.xar", evil = dir.path() / "evil.xar";
    {
        auto x = XarArchive::archiveForWritingAtPath(plain.string());
        ASSERT_TRUE(x);
        const fs::path cwd = fs::current_path();
        fs::current_path(work);
        ASSERT_TRUE(x->addPath("x"));
        ASSERT_TRUE(x->addPath((outside / "abs.txt").string()));
        ASSERT_TRUE(x->addPath("fine.txt"));
        ASSERT_TRUE(x->addPath("links/up"));
        ASSERT_TRUE(x->addPath("links/ok"));
        fs::current_path(cwd);
        x->closeArchive();
    }
    // "x" becomes "../x", the absolute file's top folder an absolute name.
    const std::string top = dir.path().begin()->string() == "/" ? *std::next(dir.path().begin()) : "";
    // Path components are separate name elements in the table of contents, so changing the top
    // one, say from tmp to /tmp, makes the whole path of abs.txt absolute. The match is on a whole
    // element, so renaming x leaves fine.txt alone.
    ASSERT_EQ(sktest::run({"python3", "-c", kRename, plain.string(), evil.string(), "x", "../x", top,
                           "/" + top}),
              0);
    // These are the two places an escaping entry would write to: dest/../x is work/x, and the
    // absolute name is outside/abs.txt itself. With new text in both, an overwrite shows as the
    // archived text.
    writeFile(work / "x", "original");
    writeFile(outside / "abs.txt", "original");
    // Proves that the altered names are really in the archive; without them the refusals below
    // would have nothing to act on.
    const std::string listing = outputOf({"bsdtar", "-tf", evil.string()});
    ASSERT_NE(listing.find("../x\n"), std::string::npos) << listing;
    ASSERT_NE(listing.find("\n/" + top), std::string::npos) << listing;

    const fs::path into = work / "dest";
    fs::create_directories(into);
    auto x = XarArchive::archiveForReadingAtPath(evil.string());
    ASSERT_TRUE(x);
    ASSERT_EQ(x->fileEnumerator().size(), 5u);
    std::map<std::string, bool> refused;
    for (const auto &f : x->fileEnumerator()) {
        std::vector<XarError> errors;
        // A refused entry still returns true; the refusal is told through the error list.
        EXPECT_TRUE(x->extractFile(*f, into.string(), &errors));
        refused[f->path()] = !errors.empty();
        if (!errors.empty()) {
            EXPECT_EQ(errors[0].file, f->path());
            EXPECT_TRUE(errors[0].string);
        }
        EXPECT_TRUE(x->errors().empty()) << "emptied after each extraction";
    }
    EXPECT_TRUE(refused["../x"]);
    EXPECT_TRUE(refused["links/up"]);
    EXPECT_FALSE(refused["fine.txt"]);
    EXPECT_FALSE(refused["links/ok"]);
    EXPECT_EQ(sktest::read_file(work / "x"), "original");
    EXPECT_EQ(sktest::read_file(outside / "abs.txt"), "original");
    EXPECT_EQ(sktest::read_file(into / "fine.txt"), "fine");
    EXPECT_EQ(fs::read_symlink(into / "links/ok"), "../fine.txt");
    // symlink_status looks at the link itself; a plain exists would follow it and report a written
    // but dangling link as missing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(into / "links/up")));
    std::set<std::string> written;
    for (auto it = fs::recursive_directory_iterator(into); it != fs::recursive_directory_iterator();
         ++it)
        if (!it->is_directory() || it->is_symlink())
            written.insert(it->path().lexically_relative(into).string());
    // The absolute entry must not turn up under dest either, with its slash removed: it is
    // refused, not moved.
    EXPECT_EQ(written, (std::set<std::string>{"fine.txt", "links/ok"}));
}

// Links that each stay inside by their own text but leave through another:
// "d/up" leads to the folder itself, so "x" -> "d/up/../outside" leaves it.
// In either order the second link of the pair is refused, and no link that
// was written leads outside; a chain that stays inside is kept.
TEST(XarArchive, ChainedLinksThatLeaveTheFolderAreRefused) {
    sktest::TempDir dir("vxxar");
    const fs::path work = dir.path() / "work";
    writeFile(work / "fine.txt", "fine");
    fs::create_directories(work / "d");
    // Worked through for x: d/up is the folder itself, .. then goes above it, and outside lies
    // beside it. For y the same d/up is followed by fine.txt, which is inside.
    fs::create_symlink("..", work / "d/up");
    fs::create_symlink("d/up/../outside", work / "x");
    fs::create_symlink("d/up/fine.txt", work / "y");
    // Read as text, d/up/../outside is d/outside, so this check alone accepts it. The refusal has
    // to come from following the links taken earlier in the same extraction.
    ASSERT_TRUE(xarkit::linkStaysInside("x", "d/up/../outside"));
    struct Case {
        std::vector<std::string> order;
        std::set<std::string> refused;
    } cases[] = {
        {{"d/up", "x", "y", "fine.txt"}, {"x"}},
        {{"x", "d/up", "y", "fine.txt"}, {"d/up"}},
    };
    int n = 0;
    for (const Case &c : cases) {
        const fs::path archive = dir.path() / ("chain" + std::to_string(n) + ".xar");
        const fs::path into = dir.path() / ("dest" + std::to_string(n++));
        {
            auto x = XarArchive::archiveForWritingAtPath(archive.string());
            ASSERT_TRUE(x);
            const fs::path cwd = fs::current_path();
            fs::current_path(work);
            for (const std::string &name : c.order) ASSERT_TRUE(x->addPath(name)) << name;
            fs::current_path(cwd);
            x->closeArchive();
        }
        fs::create_directories(into);
        auto x = XarArchive::archiveForReadingAtPath(archive.string());
        ASSERT_TRUE(x);
        std::set<std::string> refused;
        for (const auto &f : x->fileEnumerator()) {
            std::vector<XarError> errors;
            EXPECT_TRUE(x->extractFile(*f, into.string(), &errors));
            if (!errors.empty()) refused.insert(f->path());
        }
        EXPECT_EQ(refused, c.refused) << c.order[0];
        const fs::path inside = fs::canonical(into);
        for (auto it = fs::recursive_directory_iterator(into);
             it != fs::recursive_directory_iterator(); ++it) {
            if (!it->is_symlink()) continue;
            // weakly_canonical also takes a path with a missing target, where canonical would
            // throw: in the second order y is written although d/up is not.
            const std::string to = fs::weakly_canonical(it->path()).string();
            EXPECT_EQ(to.rfind(inside.string(), 0), 0u) << it->path() << " leads to " << to;
        }
        if (!c.refused.count("d/up")) {
            EXPECT_EQ(sktest::read_file(into / "y"), "fine") << "the chain inside is kept";
        }
    }
}

// Links taken one after the other below one folder: each answer, given the
// links taken before it.
TEST(XarArchive, LinkSetFollowsEveryLinkTaken) {
    struct Step {
        const char *entry, *target;
        bool taken;
    };
    // A refused link leaves no trace: p/q is turned down with one target and taken with the next.
    // In the second case d/up to .. is refused for what it would do to x, while . makes d/up the
    // folder d, so x ends at out, inside. In the sixth, repeating d/l with the same target is
    // accepted and a different target is not, although d/x lies inside.
    const std::vector<std::vector<Step>> cases = {
        {{"d/up", "..", true}, {"x", "d/up/../out", false}, {"y", "d/up/d/up/f", true}},
        {{"x", "d/up/../out", true}, {"d/up", "..", false}, {"d/up", ".", true}},
        {{"a", "b", true}, {"b", "c/..", true}, {"c", "..", false}},
        {{"a", "a/x", false}},                      // through itself: a loop
        {{"l1", "l2", true}, {"l2", "l1", false}},  // a loop never ends
        {{"d/l", "../e", true}, {"e", "/etc", false}, {"d/l", "../e", true}, {"d/l", "x", false}},
        {{"p/q", "../../r", false}, {"p/q", "../r", true}},
    };
    for (size_t i = 0; i < cases.size(); i++) {
        // Answers depend on earlier links, so the steps of a case share a set and must run in
        // order, and the next case starts empty.
        xarkit::LinkSet set;
        for (const Step &s : cases[i])
            EXPECT_EQ(set.add(s.entry, s.target), s.taken)
                << "case " << i << ": " << s.entry << " -> " << s.target;
    }
}

TEST(XarArchive, NamesAndLinksBelowTheFolder) {
    struct Name {
        const char *name;
        const char *safe;  // null: refused
    } names[] = {
        {"a/b", "a/b"}, {"./a//b/", "a/b"}, {"../x", nullptr}, {"a/../../x", nullptr},
        {"/etc/passwd", nullptr}, {"", nullptr}, {".", nullptr},
    };
    for (const Name &n : names) {
        auto safe = xarkit::safeRelativePath(n.name);
        EXPECT_EQ(bool(safe), n.safe != nullptr) << n.name;
        if (safe && n.safe) {
            EXPECT_EQ(*safe, n.safe) << n.name;
        }
    }
    struct Link {
        const char *entry, *target;
        bool inside;
    } links[] = {
        {"a/link", "b", true},          {"a/link", "../b", true},   {"a/link", "../../b", false},
        {"link", "../b", false},        {"a/link", "/etc", false},  {"a/link", "c/../../b", true},
        {"a/link", "c/../../../b", false},
    };
    // The target counts from the folder of the entry. For a/link, c/../../b goes to a/c, a, the
    // top, then b, so it is inside; one more .. passes the top and is refused.
    for (const Link &l : links)
        EXPECT_EQ(xarkit::linkStaysInside(l.entry, l.target), l.inside) << l.entry << " " << l.target;
}

}  // namespace
