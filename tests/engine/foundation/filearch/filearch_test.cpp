#include "engine/foundation/filearch/filearch.h"

#include "engine/foundation/archive/archive.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/bytes.h"

#include "tests/support/full_tmpfs.h"
#include "tests/support/loop_device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <list>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using sktest::Bytes;
using sktest::cat;
using sktest::read_bytes;
using sktest::write_bytes;

Bytes str(const std::string &s, bool nul) {
    return sktest::text_bytes(s, nul);
}
Bytes header(uint8_t version = 1, uint8_t gzip = 0, const char *kind = "SK3scan") {
    Bytes kindf = str(kind, false);
    kindf.resize(8, 0);
    return cat({str("FileArch", false), {version, gzip}, Bytes(6, 0), kindf});
}
Bytes record(const char *tag, uint64_t length, const Bytes &payload) {
    return cat({str("Blk", true), str(tag, false), Bytes(16, 0), sktest::be64(length), payload});
}
Bytes rec(const char *tag, const Bytes &payload) {
    return record(tag, payload.size(), payload);
}
Bytes name_rec(const char *tag, const std::string &name) {
    return rec(tag, str(name, true));
}
const Bytes kEof = record("eof ", 0, {});

void write_gzip(const fs::path &p, const Bytes &b) {
    File *f = file_open(p.c_str(), "w", FILE_TYPE_GZIP);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(file_write(f, b.data(), int32_t(b.size())), int32_t(b.size()));
    file_free(&f);
}
Bytes read_gzip(const fs::path &p) {
    Bytes out;
    File *f = file_open(p.c_str(), "r", FILE_TYPE_GZIP);
    if (!f) return out;
    uint8_t buf[4096];
    int32_t n;
    while ((n = file_read(f, buf, sizeof buf)) > 0) out.insert(out.end(), buf, buf + n);
    file_free(&f);
    return out;
}

// Relative path -> contents ("/" for a folder) of everything below root.
std::map<std::string, std::string> tree(const fs::path &root) {
    std::map<std::string, std::string> t;
    for (auto &e : fs::recursive_directory_iterator(root)) {
        std::string rel = fs::relative(e.path(), root).string();
        t[rel] = e.is_directory() ? "/" : sktest::read_file(e.path());
    }
    return t;
}

class FileArchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        root = fs::canonical(dir.path());
        fs::create_directory(root / "dest");
    }
    // A path below the test folder, valid for the whole test.
    const char *p(const char *name) {
        paths.push_back((root / name).string());
        return paths.back().c_str();
    }
    // A workspace made the way the engine makes one: a scan folder with an
    // archive, binary key data over several copy pieces, empty files and
    // folders.
    void make_workspace() {
        fs::create_directories(root / "ws/Scan.01/HFS+.0/empty");
        Archive *a = archive_new(p("ws/Scan.01/context"), 0, 0);
        ASSERT_NE(a, nullptr);
        archive_start_block(a, "scx", 1);
        archive_int(a, "compat_version", 4);
        archive_end_block(a, "scx");
        archive_free(&a);
        std::string keys;
        uint32_t x = 12345;
        for (int i = 0; i < 100000; i++) {
            x = x * 1103515245 + 12345;
            keys += char(x >> 24);
        }
        std::ofstream(root / "ws/Scan.01/keys", std::ios::binary) << keys;
        std::ofstream(root / "ws/Scan.01/HFS+.0/cat", std::ios::binary);
        std::ofstream(root / "ws/Scan.01/HFS+.0/ext", std::ios::binary) << std::string(100, 'e');
    }
    sktest::TempDir dir{"skfa"};
    fs::path root;
    std::list<std::string> paths;
};

int write_saved_scan(const char *container, const char *base, uint32_t io_type, uint64_t *progress,
                     int count_only, uint64_t *total) {
    FileArchWriter *w = filearch_new(container, base);
    if (!w) return -1;
    w->count_only = count_only;
    w->progress = progress;
    MemBuf *info = membuf_new();
    membuf_append(info, "scan list", 9);
    int rc = filearch_write_header(w, io_type, "SK3scan");
    if (rc == 0) rc = filearch_add_data(w, "ScanInfoList", info);
    if (rc == 0) rc = filearch_add_dir_in_base(w, "Scan.01", 1);
    if (filearch_finish(w) != 0) rc = -1;
    if (total) *total = w->total;
    filearch_free(&w);
    membuf_free(info);
    return rc;
}

TEST_F(FileArchTest, GoldenContainer) {
    fs::create_directories(root / "base/d");
    std::ofstream(root / "base/d/k") << "xyz";
    FileArchWriter *w = filearch_new(p("c"), p("base"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(filearch_write_header(w, FILE_TYPE_STDIO, "SK3scanXYZ"), 0);
    ASSERT_EQ(filearch_add_dir_in_base(w, "d", 1), 0);
    ASSERT_EQ(filearch_finish(w), 0);
    filearch_free(&w);
    EXPECT_EQ(w, nullptr);
    EXPECT_EQ(read_bytes(root / "c"),
              cat({header(1, 0, "SK3scan"), name_rec("dnam", "d"), name_rec("fnam", "d/k"),
                   rec("fdat", str("xyz", false)), kEof}));
    char kind[9];
    EXPECT_EQ(filearch_read_kind(p("c"), kind), 0);
    EXPECT_STREQ(kind, "SK3scan");
}

TEST_F(FileArchTest, WorkspaceRoundTripsPlainAndGzip) {
    make_workspace();
    const auto original = tree(root / "ws/Scan.01");
    for (uint32_t type : {uint32_t(FILE_TYPE_STDIO), uint32_t(FILE_TYPE_GZIP)}) {
        SCOPED_TRACE(type);
        const char *c = p("saved.skscan");
        uint64_t total = 0, progress = 0;
        ASSERT_EQ(write_saved_scan(c, p("ws"), type, nullptr, 1, &total), 0);
        EXPECT_EQ(total, 100000u + 100 + uint64_t(fs::file_size(root / "ws/Scan.01/context")));
        ASSERT_EQ(write_saved_scan(c, p("ws"), type, &progress, 0, nullptr), 0);
        EXPECT_EQ(progress, total);

        Bytes raw = read_bytes(c);
        Bytes stream = type == FILE_TYPE_GZIP ? read_gzip(c) : raw;
        if (type == FILE_TYPE_GZIP) {
            ASSERT_GE(raw.size(), 2u);
            EXPECT_EQ(raw[0], 0x1f);
            EXPECT_EQ(raw[1], 0x8b);
        }
        ASSERT_GE(stream.size(), 24u);
        EXPECT_EQ(Bytes(stream.begin(), stream.begin() + 24),
                  header(1, type == FILE_TYPE_GZIP ? 1 : 0));

        fs::remove_all(root / "dest");
        fs::create_directory(root / "dest");
        ASSERT_EQ(filearch_extract_all(c, p("dest")), 0);
        EXPECT_EQ(tree(root / "dest/Scan.01"), original);
        EXPECT_EQ(sktest::read_file(root / "dest/ScanInfoList"), "scan list");

        MemBuf *m = filearch_extract_member(c, "ScanInfoList", nullptr);
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(std::string(m->data, size_t(m->count)), "scan list");
        membuf_free(m);
        m = filearch_extract_member(c, "HFS+.0/ext", nullptr);
        EXPECT_EQ(m->count, 100);
        membuf_free(m);
    }
}

// A user who can write into a scan folder plants links to files of others;
// packing the folder (as root) must never carry their bytes away.
TEST_F(FileArchTest, LinksInsideAPackedFolderAreNotFollowed) {
    make_workspace();
    std::ofstream(root / "secret", std::ios::binary) << "not yours";
    fs::create_directory(root / "secret_dir");
    std::ofstream(root / "secret_dir/inner", std::ios::binary) << "not yours either";
    fs::create_symlink(root / "secret", root / "ws/Scan.01/HFS+.0/keys_link");
    fs::create_directory_symlink(root / "secret_dir", root / "ws/Scan.01/dir_link");
    const char *c = p("saved.skscan");
    ASSERT_EQ(write_saved_scan(c, p("ws"), FILE_TYPE_STDIO, nullptr, 0, nullptr), 0);
    const std::string packed = sktest::read_file(c);
    EXPECT_EQ(packed.find("not yours"), std::string::npos);
    ASSERT_EQ(filearch_extract_all(c, p("dest")), 0);
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dest/Scan.01/HFS+.0/keys_link")));
    EXPECT_FALSE(fs::exists(fs::symlink_status(root / "dest/Scan.01/dir_link")));
    // The real members are all there.
    EXPECT_EQ(fs::file_size(root / "dest/Scan.01/keys"), 100000u);
    EXPECT_EQ(fs::file_size(root / "dest/Scan.01/HFS+.0/ext"), 100u);

    // A member named by path that is itself a link is refused.
    FileArchWriter *w = filearch_new(p("c2"), p("ws"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(filearch_write_header(w, FILE_TYPE_STDIO, "SK3scan"), 0);
    EXPECT_EQ(filearch_put_file(w, p("ws/Scan.01/HFS+.0/keys_link")), -1);
    EXPECT_EQ(filearch_put_file(w, p("ws/Scan.01/keys")), 0);
    EXPECT_EQ(filearch_finish(w), 0);
    filearch_free(&w);
}

// Files added one by one (a scan folder's "context" and "key" files) are
// packed as folder contents are: a link planted in their place is refused
// and its target never read, whatever the folders above resolve to.
TEST_F(FileArchTest, LinkedTopLevelFilesAreNotPacked) {
    make_workspace();
    std::ofstream(root / "secret", std::ios::binary) << "not yours";
    fs::remove(root / "ws/Scan.01/context");
    fs::create_symlink(root / "secret", root / "ws/Scan.01/context");
    fs::create_symlink(root / "secret", root / "ws/Scan.01/key");
    fs::create_directory_symlink(root / "ws", root / "ws_link");
    const char *c = p("top.skscan");
    FileArchWriter *w = filearch_new(c, p("ws"));
    ASSERT_NE(w, nullptr);
    ASSERT_EQ(filearch_write_header(w, FILE_TYPE_STDIO, "SK3scan"), 0);
    EXPECT_EQ(filearch_add_file(w, p("ws/Scan.01/context")), -1);
    EXPECT_EQ(filearch_add_path(w, p("ws/Scan.01/key"), 0), -1);
    EXPECT_EQ(filearch_add_file_in_base(w, "Scan.01/context"), -1);
    // A real file is packed under its name in the base, also when reached
    // through a linked folder above it.
    EXPECT_EQ(filearch_add_file(w, p("ws_link/Scan.01/keys")), 0);
    EXPECT_EQ(filearch_finish(w), 0);
    filearch_free(&w);
    EXPECT_EQ(sktest::read_file(c).find("not yours"), std::string::npos);
    ASSERT_EQ(filearch_extract_all(c, p("dest")), 0);
    EXPECT_EQ(fs::file_size(root / "dest/Scan.01/keys"), 100000u);
}

TEST_F(FileArchTest, OtherVersionsAreRefused) {
    const Bytes v2 = cat({header(2), name_rec("dnam", "d"), kEof});
    write_bytes(root / "plain", v2);
    write_gzip(root / "gz", v2);
    for (const char *name : {"plain", "gz"}) {
        uint8_t reserved = 9;
        char kind[9];
        EXPECT_EQ(filearch_open(p(name), &reserved), nullptr) << name;
        EXPECT_EQ(filearch_read_kind(p(name), kind), -1) << name;
        EXPECT_EQ(filearch_extract_all(p(name), p("dest")), -1) << name;
    }
    EXPECT_FALSE(fs::exists(root / "dest/d"));
    // Version 1 of the same bytes opens through either stream.
    const Bytes v1 = cat({header(1), name_rec("dnam", "d"), kEof});
    write_bytes(root / "plain", v1);
    write_gzip(root / "gz", v1);
    for (const char *name : {"plain", "gz"}) {
        File *f = filearch_open(p(name), nullptr);
        ASSERT_NE(f, nullptr) << name;
        EXPECT_EQ(f->type, strcmp(name, "gz") == 0 ? FILE_TYPE_GZIP : FILE_TYPE_STDIO);
        file_free(&f);
    }
    EXPECT_EQ(filearch_extract_all(p("gz"), p("dest")), 0);
    EXPECT_TRUE(fs::is_directory(root / "dest/d"));
}

TEST_F(FileArchTest, MemberNamesStayInsideTheDestination) {
    fs::create_directory(root / "outside");
    std::ofstream(root / "outside/file") << "keep";
    fs::create_directory_symlink(root / "outside", root / "dest/link");
    fs::create_symlink(root / "outside/file", root / "dest/f");
    const Bytes data = rec("fdat", str("evil", false));
    struct Case {
        const char *what;
        Bytes records;
    } cases[] = {
        {"dnam ../x", name_rec("dnam", "../x")},
        {"fnam ../x", cat({name_rec("fnam", "../x"), data})},
        {"dnam /etc/x", name_rec("dnam", "/etc/x")},
        {"fnam /etc/x", cat({name_rec("fnam", "/etc/x"), data})},
        {"inner ..", cat({name_rec("fnam", "a/../../x"), data})},
        {"trailing ..", name_rec("dnam", "a/..")},
        {"empty name", cat({name_rec("fnam", ""), data})},
        {"through a folder link", cat({name_rec("fnam", "link/x"), data})},
        {"folder through a folder link", name_rec("dnam", "link/x")},
        {"onto a file link", cat({name_rec("fnam", "f"), data})},
    };
    for (const Case &c : cases) {
        write_bytes(root / "c", cat({header(), c.records, kEof}));
        EXPECT_EQ(filearch_extract_all(p("c"), p("dest")), -1) << c.what;
    }
    EXPECT_FALSE(fs::exists(root / "x"));
    EXPECT_FALSE(fs::exists(root / "dest/etc"));
    EXPECT_FALSE(fs::exists(root / "outside/x"));
    EXPECT_EQ(sktest::read_file(root / "outside/file"), "keep");

    write_bytes(root / "c", cat({header(), name_rec("fnam", "a/./b"), data, kEof}));
    EXPECT_EQ(filearch_extract_all(p("c"), p("dest")), 0);
    EXPECT_EQ(sktest::read_file(root / "dest/a/b"), "evil");
    // No destination would root the names at "/".
    for (const char *d : {(const char *)nullptr, "", "/nonexistent/dest"})
        EXPECT_EQ(filearch_extract_all(p("c"), d), -1);
}

TEST_F(FileArchTest, LengthsAreCheckedBeforeUse) {
    const Bytes good = cat({header(), name_rec("dnam", "d"), name_rec("fnam", "d/k"),
                            rec("fdat", str("data", false)), kEof});
    struct Case {
        const char *what;
        Bytes file;
    } cases[] = {
        {"fdat length with the top bit",
         cat({header(), name_rec("fnam", "k"), record("fdat", uint64_t(1) << 63, {}), kEof})},
        {"fdat longer than the file",
         cat({header(), name_rec("fnam", "k"), record("fdat", 1000, str("short", false))})},
        {"skipped fdat longer than any file",
         cat({header(), name_rec("fnam", "k"), record("fdat", (uint64_t(1) << 63) - 1, {})})},
        {"name of 1025 bytes", record("dnam", 1025, Bytes(1025, 'a'))},
        {"name of 0 bytes", record("dnam", 0, {})},
        {"fdat without fnam", cat({header(), rec("fdat", str("x", false)), kEof})},
        {"unknown tag", cat({header(), name_rec("xnam", "k"), kEof})},
        {"no eof", cat({header(), name_rec("dnam", "d")})},
    };
    for (const Case &c : cases) {
        Bytes file = c.file;
        if (file.size() < 24 || memcmp(file.data(), "FileArch", 8) != 0)
            file = cat({header(), file, kEof});
        write_bytes(root / "c", file);
        EXPECT_EQ(filearch_extract_all(p("c"), p("dest")), -1) << c.what;
    }
    // Every cut of a good container is an error, never a short member.
    for (size_t n = 0; n < good.size(); n++) {
        write_bytes(root / "c", Bytes(good.begin(), good.begin() + long(n)));
        EXPECT_EQ(filearch_extract_all(p("c"), p("dest")), -1) << n;
    }
    write_bytes(root / "c", good);
    EXPECT_EQ(filearch_extract_all(p("c"), p("dest")), 0);
    EXPECT_EQ(sktest::read_file(root / "dest/d/k"), "data");
}

// A container cut inside a member: no file under the member's name, no
// temporary left, and an earlier copy of the member stays as it was.
TEST_F(FileArchTest, MemberCutShortLeavesNoFilePassingForIt) {
    const Bytes whole = cat({header(), name_rec("fnam", "k"), rec("fdat", Bytes(5000, 'n')),
                             name_rec("fnam", "j"), rec("fdat", str("jj", false)), kEof});
    const Bytes cut(whole.begin(), whole.begin() + 24 + 32 + 2 + 32 + 3000);
    for (bool earlier : {false, true}) {
        SCOPED_TRACE(earlier);
        fs::remove_all(root / "dest");
        fs::create_directory(root / "dest");
        if (earlier) std::ofstream(root / "dest/k") << "old";
        write_bytes(root / "c", cut);
        EXPECT_EQ(filearch_extract_all(p("c"), p("dest")), -1);
        if (earlier)
            EXPECT_EQ(sktest::read_file(root / "dest/k"), "old");
        else
            EXPECT_FALSE(fs::exists(root / "dest/k"));
        size_t entries = 0;
        for (auto &e : fs::directory_iterator(root / "dest")) entries += e.path().filename() != "k";
        EXPECT_EQ(entries, 0u);
    }
    write_bytes(root / "c", whole);
    EXPECT_EQ(filearch_extract_all(p("c"), p("dest")), 0);
    EXPECT_EQ(sktest::read_file(root / "dest/k"), std::string(5000, 'n'));
    EXPECT_EQ(sktest::read_file(root / "dest/j"), "jj");
}

TEST_F(FileArchTest, ExtractMember) {
    // The oversized member's data is not there: it must not be read at all.
    write_bytes(root / "c",
                cat({header(), name_rec("fnam", "x/ScanInfoList"), rec("fdat", str("list", false)),
                     name_rec("fnam", "Scan.01/big"), record("fdat", kFileArchMemberMax + 1, {})}));
    MemBuf *given = membuf_new();
    membuf_append(given, "old", 3);
    struct Case {
        const char *name;
        std::string want;
    } cases[] = {{"ScanInfoList", "list"},
                 {"InfoList", "list"},
                 {"absent", ""},
                 {"big", ""},
                 {"longer/x/ScanInfoList", ""}};
    for (const Case &c : cases) {
        EXPECT_EQ(filearch_extract_member(p("c"), c.name, given), given) << c.name;
        EXPECT_EQ(std::string(given->data, size_t(given->count)), c.want) << c.name;
    }
    membuf_free(given);
    EXPECT_EQ(filearch_extract_member(p("missing"), "x", nullptr), nullptr);
}

TEST_F(FileArchTest, CallbacksSkipRenameAndStop) {
    make_workspace();
    const char *c = p("saved");
    ASSERT_EQ(write_saved_scan(c, p("ws"), FILE_TYPE_GZIP, nullptr, 0, nullptr), 0);

    // Abort with 5 on the first folder: the in-memory member before it is
    // written, the folder is not made.
    auto abort5 = [](void *, char *, int32_t, int32_t kind, int64_t) -> int32_t {
        return kind == FILEARCH_DIR ? FILEARCH_ABORT | 5 : 0;
    };
    EXPECT_EQ(filearch_extract(c, p("dest"), abort5, nullptr), 5);
    EXPECT_TRUE(fs::exists(root / "dest/ScanInfoList"));
    EXPECT_FALSE(fs::exists(root / "dest/Scan.01"));
    auto abort_neg = [](void *, char *, int32_t, int32_t, int64_t) -> int32_t {
        return FILEARCH_ABORT | 0xfffe;
    };
    EXPECT_EQ(filearch_extract(c, p("dest"), abort_neg, nullptr), -2);

    // The loader's renumbering: Scan.01 becomes Scan.07.
    auto renumber = [](void *, char *path, int32_t, int32_t, int64_t) -> int32_t {
        if (char *s = strstr(path, "/Scan.")) memcpy(s + 6, "07", 2);
        return 0;
    };
    EXPECT_EQ(filearch_extract(c, p("dest"), renumber, nullptr), 0);
    EXPECT_EQ(tree(root / "dest/Scan.07"), tree(root / "ws/Scan.01"));
    EXPECT_FALSE(fs::exists(root / "dest/Scan.01"));

    // A rewritten path must stay below the destination.
    auto escape = [](void *user, char *path, int32_t size, int32_t, int64_t) -> int32_t {
        snprintf(path, size_t(size), "%s", static_cast<const char *>(user));
        return 0;
    };
    EXPECT_EQ(filearch_extract(c, p("dest"), escape, const_cast<char *>(p("escaped"))), -1);
    EXPECT_FALSE(fs::exists(root / "escaped"));

    fs::remove_all(root / "dest");
    fs::create_directory(root / "dest");
    EXPECT_EQ(filearch_extract_named(c, p("dest"), "keys"), 1);
    EXPECT_EQ(tree(root / "dest").size(), 2u);  // Scan.01 made as the parent, and keys
    EXPECT_EQ(fs::file_size(root / "dest/Scan.01/keys"), 100000u);
    EXPECT_EQ(filearch_extract_named(c, p("dest"), "no-such-member"), 0);
}

TEST_F(FileArchTest, EmptyContainerAndWriterFailures) {
    FileArchWriter *w = filearch_new(p("c"), nullptr);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(std::string(w->base_dir), fs::current_path().string());
    ASSERT_EQ(filearch_write_header(w, FILE_TYPE_STDIO, nullptr), 0);
    EXPECT_EQ(filearch_add_file(w, p("missing")), -1);
    EXPECT_EQ(filearch_add_path(w, "/dev/null", 0), -1);
    EXPECT_EQ(filearch_finish(w), 0);
    // A second header starts the container again.
    ASSERT_EQ(filearch_write_header(w, FILE_TYPE_STDIO, nullptr), 0);
    EXPECT_EQ(filearch_finish(w), 0);
    filearch_free(&w);
    EXPECT_EQ(read_bytes(root / "c"), cat({header(1, 0, ""), kEof}));
    EXPECT_EQ(filearch_extract_all(p("c"), p("dest")), 0);
    EXPECT_TRUE(fs::is_empty(root / "dest"));
    EXPECT_EQ(filearch_new(p("c"), "/nonexistent/base"), nullptr);
}

TEST(FileArchNames, RelativeToTheBase) {
    struct Case {
        const char *base, *path, *name;
    } cases[] = {
        {"/w", "/w/Scan.01/keys", "Scan.01/keys"},
        {"/w", "/x/y", "x/y"},
        {"/w", "/w2/z", "w2/z"},
        {"/w", "/w", "w"},
        {"/w", "//w/a", "w/a"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(filearch_member_name(c.base, c.path), c.name) << c.path;
}


// Random bytes gzip cannot shrink, so that the container outgrows a volume.
MemBuf *noise(size_t n) {
    MemBuf *m = membuf_new();
    const auto bytes = sktest::pattern_bytes(n, 7);
    membuf_append(m, bytes.data(), int32_t(n));
    return m;
}

int write_container(const std::string &path, uint32_t io_type, size_t member_size) {
    FileArchWriter *w = filearch_new(path.c_str(), nullptr);
    if (!w) return -2;
    MemBuf *data = noise(member_size);
    int rc = filearch_write_header(w, io_type, "SK3scan");
    if (rc == 0) rc = filearch_add_data(w, "ScanInfoList", data);
    if (filearch_finish(w) != 0) rc = -1;
    filearch_free(&w);
    membuf_free(data);
    return rc;
}

// A saved scan that did not reach the disk whole is never reported saved:
// on /dev/full (nothing taken) and on a volume that takes part of it, for
// both stream types; one that fits still succeeds.
TEST(FileArchFull, LostTailFailsTheFinish) {
    for (uint32_t type : {uint32_t(FILE_TYPE_STDIO), uint32_t(FILE_TYPE_GZIP)}) {
        SCOPED_TRACE(type);
        if (access("/dev/full", W_OK) == 0) {
            EXPECT_EQ(write_container("/dev/full", type, 100), -1);
            EXPECT_EQ(write_container("/dev/full", type, 100000), -1);
        }
        sktest::TempDir dir("skfa-full");
        const std::string mnt = (dir.path() / "vol").string();
        const int r = sktest::in_small_tmpfs(mnt, 256, [type](const std::string &vol) {
            // Fits: the normal path.
            if (write_container(vol + "/small", type, 100) != 0) return 1;
            if (!sktest::fill_leaving(vol, 8 * 1024)) return 2;
            // Sizes that end inside a buffer, across one, and far beyond the room.
            for (size_t size : {size_t(9000), size_t(13000), size_t(20000), size_t(200000)}) {
                unlink((vol + "/big").c_str());
                if (write_container(vol + "/big", type, size) != -1) return 10 + int(size / 1000);
            }
            return 0;
        });
        if (r == sktest::kNoTmpfs) {
            GTEST_SKIP() << "no private tmpfs here";
        }
        EXPECT_EQ(r, 0);
    }
}

}  // namespace
