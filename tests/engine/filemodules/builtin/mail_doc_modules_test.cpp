// The mail, SQLite and document modules in a Deep Scan's content pass over
// KT media: samples by real tools (sqlite3, plistlib) and synthetic ones,
// whole and in pieces, checked with the recovery checker; SQLite files also
// open with the sqlite3 command and pass its integrity check.
#include "tests/engine/filemodules/cbr/cbr_fixture.h"

#include "engine/filemodules/builtin/mail_parse.h"
#include "engine/filemodules/builtin/sqlt_parse.h"
#include "engine/filemodules/typeindex/fm_type_index.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/support/mail_doc_samples.h"
#include "tests/support/program_run.h"

#include <iostream>
#include <map>
#include <set>

namespace {

using sktest::Bytes;
using sktest::CbrPass;
using sktest::CbrRecovered;

constexpr int64_t kSplitGap = 8192;

struct Sample {
    std::string name;  // its extension is what the recovered file must have
    Bytes bytes;
    std::string recovered_name = "";  // "" when not checked
    std::string expect = "";          // "" intact, "next" complete to the next start, a class
    std::string pieces = "";          // JSON pieces of a fragmented sample
};

class MailDocModules : public sktest::CbrTest {
  protected:
    void SetUp() override {
        CbrTest::SetUp();
        setenv("TZ", "UTC", 1);
        tzset();
        fm_register_all(0);
        fm_register_all(1);
        // QuickCeph is off unless its rows are switched on.
        for (const char *row : {"QC2000.qc", "QCPro.qc"})
            EXPECT_EQ(
                fm_property_set_int_by_path(
                    (std::string("File Modules/Documents/QuickCeph/") + row).c_str(), "enabled", 1),
                0);
        FilModule *qcph = fm_find(fm_code("qcph"));
        ASSERT_NE(qcph, nullptr);
        qcph->reread_prefs(qcph);
        EXPECT_EQ(qcph->enabled, 1);
    }

    std::string medium(const std::string &name, const std::vector<Sample> &samples,
                       const std::string &fill, int64_t align, int64_t size) {
        std::string body = "{\"image\": {\"size\": " + std::to_string(size) + ", \"fill\": \"" +
                           fill + "\", \"seed\": 7},\n \"samples\": [";
        offsets_.clear();
        int64_t at = align;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample &s = samples[i];
            const std::filesystem::path file = path(name + "-" + std::to_string(i) + ".bin");
            sktest::write_bytes(file, s.bytes);
            offsets_.push_back(at);
            const size_t dot = s.name.rfind('.');
            const std::string ext = dot == std::string::npos ? "" : s.name.substr(dot + 1);
            body += (i ? ",\n  " : "\n  ") + std::string("{\"name\": \"") + s.name +
                    "\", \"extension\": \"" + ext + "\", \"file\": \"" + file.string() +
                    "\", \"align\": " + std::to_string(align) +
                    ", \"offset\": " + std::to_string(at);
            const int64_t extent = int64_t(s.bytes.size()) + (s.pieces.empty() ? 0 : kSplitGap);
            at = (at + extent + align - 1) / align * align + align;
            if (!s.recovered_name.empty())
                body += ", \"recovered_name\": " + sktest::json_text(s.recovered_name);
            if (!s.pieces.empty()) body += ", \"pieces\": " + s.pieces;
            body += "}";
        }
        body += "]}\n";
        std::ofstream(path(name + ".json")) << body;
        const std::string img = path(name + ".img");
        const sktest::ProgramRun r = sktest::run_program(
            {"python3", SKARVEL_FIXTURES_DIR "/medium/build_medium.py", path(name + ".json"), img,
             "--manifest", path(name + ".manifest.json")});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.status == 0 ? img : "";
    }

    std::vector<CbrRecovered> recover_and_check(const std::string &name, const std::string &img,
                                                int32_t block, const std::vector<Sample> &samples) {
        CbrPass pass(root_, img);
        EXPECT_TRUE(pass.ok());
        if (!pass.ok()) return {};
        pass.media()->io_block_size = block;
        EXPECT_EQ(pass.run(), 0);
        out_ = path(name + ".out");
        const auto files = pass.extract_all(out_);
        EXPECT_TRUE(CbrPass::write_manifest(files, out_ + "/recovered.json"));
        std::string expect = "{\"unmatched_max\": 0, \"samples\": {";
        bool first = true;
        for (size_t i = 0; i < samples.size(); ++i) {
            const Sample &s = samples[i];
            std::string value = s.expect.empty()                           ? "\"intact\""
                                : s.expect[0] == '{' || s.expect[0] == '[' ? s.expect
                                                                           : "\"" + s.expect + "\"";
            if (s.expect == "next" && i + 1 < offsets_.size())
                value = "{\"class\": \"complete\", \"length\": " +
                        std::to_string(offsets_[i + 1] - offsets_[i]) + "}";
            expect += (first ? "" : ", ") + std::string("\"") + s.name + "\": " + value;
            first = false;
        }
        expect += "}}\n";
        std::ofstream(path(name + ".expect.json")) << expect;
        const sktest::ProgramRun r = sktest::run_program(
            {"python3", SKARVEL_FIXTURES_DIR "/medium/check_recovery.py",
             path(name + ".manifest.json"), out_ + "/recovered.json", path(name + ".expect.json")});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        last_table_ = r.out;
        return files;
    }

    sktest::MailDocSamples samples() { return sktest::MailDocSamples(path("samples")); }
    void SetUpSamples() { std::filesystem::create_directories(path("samples")); }

    std::string last_table_;
    std::string out_;
    std::vector<int64_t> offsets_;
};

std::string sql_db(int n) {
    std::string s = "PRAGMA page_size=4096; CREATE TABLE notes(id INTEGER PRIMARY KEY, body);";
    for (int i = 0; i < n; ++i)
        s += "INSERT INTO notes(body) VALUES ('" +
             std::string(size_t(200 + i % 50), char('a' + i % 26)) + "');";
    return s;
}

TEST_F(MailDocModules, WholeSamplesComeBackIntactNamedAndFiled) {
    SetUpSamples();
    sktest::MailDocSamples tools = samples();
    const std::string hello = sktest::mail_message("Hello  ", "Dear Bob,\nthe minutes.\n");
    const Bytes emlx = tools.emlx(sktest::mail_message("Report", "See attached.\n"));
    ASSERT_FALSE(emlx.empty());
    const std::string no_subject = "Date: Mon, 4 Jan 2010 10:00:00 +0000\nSubject: \n\nbody\n";
    const std::string hostile =
        "Date: Mon, 4 Jan 2010 10:00:00 +0000\nSubject: ../../etc/x\n\nbody\n";
    const Bytes generic = tools.sqlite("g.db", sql_db(60));
    const Bytes qb = tools.sqlite(
        "q.db",
        "PRAGMA page_size=4096; CREATE TABLE z_primarykey(z_name); INSERT INTO z_primarykey "
        "VALUES ('QBCCInfo'), ('vehicles'), ('accounts');");
    const Bytes ab = tools.sqlite(
        "a.db",
        "PRAGMA page_size=4096; CREATE TABLE ZABCDRECORD(Z_PK INTEGER PRIMARY KEY, "
        "ZFIRSTNAME); CREATE TABLE ZABCDCONTACTINDEX(Z_PK INTEGER PRIMARY KEY); INSERT INTO "
        "ZABCDRECORD VALUES (1, 'Ann');");
    const Bytes qb06 =
        tools.sqlite("h.db",
                     "PRAGMA page_size=4096; CREATE TABLE schemaHistory(version); INSERT INTO "
                     "schemaHistory VALUES (61), (64);");
    ASSERT_FALSE(generic.empty() || qb.empty() || ab.empty() || qb06.empty());
    const std::vector<Sample> list = {
        {"m.emlx", emlx, "00001"},
        {"hello.eml", sktest::text_bytes(hello, false), "Hello"},
        {"empty.eml", sktest::text_bytes(no_subject, false), "M00002"},
        {"hostile.eml", sktest::text_bytes(hostile, false), ".._.._etc_x"},
        {"rules", sktest::entourage_db(4, 8192, {"Head", "MSrc", "TOC "}), "Rules-00001"},
        {"db", sktest::entourage_db(7, 12288, {"dbHd"}), "Database-00002"},
        {"msg.eml", sktest::entourage_msg(500, 500), "E00003"},
        // Databases end where the next start is, in whole pages.
        {"g.db", generic, "SQL00001", "next"},
        {"q.qb2011", qb, "QB00001", "next"},
        {"a.abcddb", ab, "AddressBook-v22-00001", "next"},
        {"h.qb2006", qb06, "QB00002", "next"},
        {"one.indd", sktest::indd_kind1(2, 900), "InDesign00001"},
        {"zero.indd", sktest::indd_kind0(4, 2), "InDesign00002"},
        {"house.pln", sktest::acad_header("House.pln", 4096, 64), "House"},
        {"office.lbk", sktest::acad_stream("Office.lbk"), "Office"},
        {"clients", sktest::pano("Clients", 6000), "Clients"},
        {"smith.qcp", sktest::qcph(0, sktest::qcph_fields("Smith", "qcp", "x")), "Smith", "next"},
        {"doe.qc2", sktest::qcph(1, sktest::qcph_fields("Doe", "qc2", "Jane")), "Doe, Jane"},
        // Never found by a scan; it lies after a file with its own end.
        {"maui.qbw", sktest::qbw_file(), "", "missing"},
        {"last.indd", sktest::indd_kind1(1, 300), "InDesign00003"},
    };
    const std::string img = medium("m", list, "zeros", 4096, 4 << 20);
    ASSERT_FALSE(img.empty());
    const auto files = recover_and_check("m", img, 4096, list);
    EXPECT_EQ(files.size(), list.size() - 1) << last_table_;
    std::map<std::string, int> folders;
    for (const CbrRecovered &r : files) folders[r.path.substr(0, r.path.rfind('/') + 1)] += 1;
    const std::string root = std::string(cbr_get_name()) + "/";
    const std::map<std::string, int> want = {
        {root + "Mail/AppleMail/", 1},       {root + "Mail/EML/", 3},
        {root + "Mail/Entourage/", 3},       {root + "Documents/SQLite/", 1},
        {root + "Documents/QuickBooks/", 2}, {root + "Documents/AddressBook/", 1},
        {root + "Documents/INDD/", 3},       {root + "Documents/ArchiCAD/", 2},
        {root + "Documents/PanoramaDB/", 1}, {root + "Documents/QuickCeph/", 2},
    };
    EXPECT_EQ(folders, want) << last_table_;
    // Every SQLite file opens with the sqlite3 command and is intact.
    int databases = 0;
    for (const CbrRecovered &r : files) {
        const std::string p = out_ + "/" + r.path;
        if (r.path.find("/SQLite/") == std::string::npos &&
            r.path.find("/QuickBooks/") == std::string::npos &&
            r.path.find("/AddressBook/") == std::string::npos)
            continue;
        databases += 1;
        EXPECT_EQ(sktest::MailDocSamples::integrity(p), "ok") << r.path;
        EXPECT_EQ(r.size % 4096, 0) << r.path;
    }
    EXPECT_EQ(databases, 4);
}

// Fragmented samples never come back whole; what comes back is listed.
TEST_F(MailDocModules, FragmentedSamplesAreDroppedDamagedOrCut) {
    SetUpSamples();
    sktest::MailDocSamples tools = samples();
    auto pieces = [](int64_t first, const char *fill = "image") {
        return "[{\"length\": " + std::to_string(first) +
               ", \"gap\": " + std::to_string(kSplitGap) + ", \"gap_fill\": \"" + fill + "\"}, {}]";
    };
    std::string long_body;
    for (int i = 0; i < 80; ++i) long_body += "Line " + std::to_string(i) + " of the report.\n";
    const Bytes emlx = tools.emlx(sktest::mail_message("Split", long_body));
    const Bytes db = tools.sqlite("f.db", sql_db(80));
    ASSERT_FALSE(emlx.empty() || db.empty());
    const std::string any = "[\"damaged\", \"cut\", \"run-on\", \"dropped\", \"corrupt\"]";
    const int64_t plist_at = int64_t(emlx.size()) - 200;
    const std::vector<Sample> list = {
        {"inmsg.emlx", emlx, "", "dropped", pieces(1024)},
        {"pano", sktest::pano("Stock", 20000), "", "damaged", pieces(4096)},
        {"house.pln", sktest::acad_header("House.pln", 12288, 64), "", "dropped", pieces(4096)},
        {"zero.indd", sktest::indd_kind0(6, 4), "", "dropped", pieces(8192)},
        {"one.indd", sktest::indd_kind1(4, 900), "", "dropped", pieces(8192)},
        // Binary bytes in the gap (a random gap holds text bytes too, so the
        // message runs on until the first that is not).
        {"mail.eml", sktest::text_bytes(sktest::mail_message("Cut", long_body), false), "", "cut",
         pieces(1024, "zeros")},
        // These cannot be told from whole files by their formats.
        {"inplist.emlx", emlx, "", any, pieces(plist_at / 512 * 512)},
        {"f.db", db, "", any, pieces(8192)},
        {"qc.qcp", sktest::qcph(0, sktest::qcph_fields("Roe", "qcp", "x")), "", any, pieces(2048)},
        {"end.indd", sktest::indd_kind1(1, 300), ""},
    };
    const std::string img = medium("frag", list, "random", 512, 8 << 20);
    ASSERT_FALSE(img.empty());
    recover_and_check("frag", img, 512, list);
    std::cout << last_table_;
}

}  // namespace

namespace {

class MailDocSlots : public sktest::CbrTest {
  protected:
    void SetUp() override {
        CbrTest::SetUp();
        fm_register_all(0);
        fm_register_all(1);
    }
};

bool has_key(const char *path, const char *code, uint16_t subtype) {
    const FmTypeEntry *e = fm_type_entry_find(path);
    return e && fm_type_entry_has_key(
                    e, fm_type_key(fm_code(*reinterpret_cast<const char(*)[5]>(code)), subtype));
}

TEST_F(MailDocSlots, RegistrationTypeKeysAndDefaults) {
    const struct {
        const char *path;
        const char *code;
        uint16_t subtype;
    } keys[] = {
        {"Mail/Entourage/Database", "endb", 0},
        {"Mail/Entourage/Signatures", "endb", 3},
        {"Mail/Entourage/Rules", "endb", 4},
        {"Mail/Entourage/E.eml", "endb", 16},
        {"Mail/AppleMail/Mail.emlx", "emlx", 0},
        {"Documents/SQLite/SQLite.db", "sqlt", 0},
        {"Documents/QuickBooks/QB.qb2006", "sqlt", 1},
        {"Documents/QuickBooks/QB.qb2011", "sqlt", 5},
        {"Documents/AddressBook/AB.abcddb", "sqlt", 6},
        {"Documents/InDesign/InDesign.indd", "indd", 1},
        {"Documents/ArchiCAD/A.pln", "acad", 0},
        {"Documents/ArchiCAD/A.lbk", "acad", 1},
        {"Documents/QuickCeph/QCPRO", "qcph", 0},
        {"Documents/QuickCeph/QC2000", "qcph", 1},
        {"Documents/QuickCeph/M.qc", "qcph", 2},
        {"Documents/QuickBooks/Q.qc", "qbw ", 0},
    };
    for (const auto &k : keys) EXPECT_TRUE(has_key(k.path, k.code, k.subtype)) << k.path;
    for (const char *code : {"endb", "emlx", "eml ", "sqlt", "indd", "acad", "pano"}) {
        const FilModule *m = fm_find(fm_code(*reinterpret_cast<const char(*)[5]>(code)));
        ASSERT_NE(m, nullptr) << code;
        EXPECT_EQ(m->enabled, 1) << code;
    }
    // Switched off: QuickCeph until a row is enabled, QuickBooks "MAUI" always.
    EXPECT_EQ(fm_find(fm_code("qcph"))->enabled, 0);
    FilModule *qbw = fm_find(fm_code("qbw "));
    qbw->reread_prefs(qbw);
    EXPECT_EQ(qbw->enabled, 0);
    fm_set_force_all_types(1);
    FilModule *qcph = fm_find(fm_code("qcph"));
    qcph->reread_prefs(qcph);
    EXPECT_EQ(qcph->enabled, 0);  // force-all-types does not reach it
    fm_set_force_all_types(0);
    EXPECT_EQ(fm_find(fm_code("endb"))->max_file_size, 6442450944);
    EXPECT_EQ(fm_find(fm_code("endb"))->creator_code, fm_code("OPIM"));
    EXPECT_EQ(fm_find(fm_code("pano"))->type_code, fm_code("ZEPD"));
}

TEST_F(MailDocSlots, ClassificationOfSingleFiles) {
    sktest::MailDocSamples tools(path(""));
    const Bytes db = tools.sqlite("c.db", "CREATE TABLE t(a);");
    const Bytes emlx = tools.emlx(sktest::mail_message("Hi", "x\n"));
    ASSERT_FALSE(db.empty() || emlx.empty());
    const struct {
        const char *name;
        Bytes bytes;
        const char *category;
        uint32_t flags;
    } cases[] = {
        {"c.db", db, "Documents/SQLite", 0},
        {"m.emlx", emlx, "Mail/AppleMail", 0},
        {"e.eml", sktest::text_bytes(sktest::mail_message("Hi", "x\n"), false), "Mail/EML", 0},
        {"rules", sktest::entourage_db(4, 8192, {"Head"}), "Mail/Entourage", 0},
        {"q.qbw", sktest::qbw_file(), "Documents/QuickBooks", FM_CAT_MODULE_DISABLED},
        {"p", sktest::pano("Clients", 3000), "Documents/PanoramaDB", 0},
        {"h.pln", sktest::acad_header("House.pln", 4096, 64), "Documents/ArchiCAD", 0},
        {"k.indd", sktest::indd_kind1(1, 100), "Documents/InDesign", 0},
    };
    for (const auto &c : cases) {
        Bytes b = c.bytes;
        b.resize(std::max<size_t>(b.size(), 2048), 0);
        sktest::write_bytes(path(c.name), b);
        MemBuf *list = fm_classify_head(path(c.name).c_str());
        ASSERT_NE(list, nullptr);
        bool found = false;
        const auto *records = reinterpret_cast<const FmCatRecord *>(list->data);
        for (int32_t i = 0; i < list->count; ++i) {
            const FmCatRecord *r = records + i;
            if (std::string(r->path) == c.category) {
                found = true;
                EXPECT_EQ(r->flags, c.flags) << c.name;
            }
        }
        EXPECT_TRUE(found) << c.name;
        membuf_free(list);
    }
}

TEST_F(MailDocSlots, DisabledAddressBookKindIsRefusedWhileGenericIsKept) {
    ASSERT_EQ(
        fm_property_set_int_by_path("File Modules/Documents/AddressBook/AB.abcddb", "enabled", 0),
        0);
    FilModule *m = fm_find(fm_code("sqlt"));
    m->reset(m);
    std::filesystem::create_directories(path("s"));
    sktest::MailDocSamples tools(path("s"));
    const Bytes ab = tools.sqlite("a.db",
                                  "PRAGMA page_size=4096; CREATE TABLE ZABCDRECORD(a); CREATE "
                                  "TABLE ZABCDCONTACTINDEX(b);");
    const Bytes g = tools.sqlite("g.db", "PRAGMA page_size=4096; CREATE TABLE t(a);");
    ASSERT_FALSE(ab.empty() || g.empty());
    Bytes img(1 << 20, 0);
    std::memcpy(img.data() + 65536, ab.data(), ab.size());
    std::memcpy(img.data() + 262144, g.data(), g.size());
    sktest::write_bytes(path("ab.img"), img);
    CbrPass pass(root_, path("ab.img"));
    ASSERT_TRUE(pass.ok());
    pass.media()->io_block_size = 4096;
    ASSERT_EQ(pass.run(), 0);
    const auto files = pass.extract_all(path("ab.out"));
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].start, 262144);
    EXPECT_NE(files[0].path.find("/SQLite/SQL"), std::string::npos) << files[0].path;
    // The header's page count is in force: the database ends there, not at
    // the end of the scanned range.
    EXPECT_EQ(files[0].size, int64_t(g.size()));
}

}  // namespace

namespace {

// The spans the modules leave in "spans": codes, subtypes, flags, scores and
// the stored names' offsets at payload 40.
TEST_F(MailDocSlots, ParsedSpansCarryCodesSubtypesAndNames) {
    for (const char *row : {"QC2000.qc", "QCPro.qc"})
        ASSERT_EQ(
            fm_property_set_int_by_path(
                (std::string("File Modules/Documents/QuickCeph/") + row).c_str(), "enabled", 1),
            0);
    FilModule *qc = fm_find(fm_code("qcph"));
    qc->reread_prefs(qc);
    std::filesystem::create_directories(path("s"));
    sktest::MailDocSamples tools(path("s"));
    const Bytes db = tools.sqlite("g.db", "PRAGMA page_size=4096; CREATE TABLE t(a);");
    ASSERT_FALSE(db.empty());
    const std::vector<Bytes> files = {
        sktest::entourage_db(4, 8192, {"Head"}),
        db,
        sktest::pano("Clients", 3000),
        sktest::indd_kind1(1, 200),
        sktest::qcph(1, sktest::qcph_fields("Doe", "qc2", "Jane")),
        sktest::text_bytes(sktest::mail_message("Hello", "x\n"), false),
        sktest::acad_stream("Office.lbk"),
    };
    Bytes img(65536, 0);
    std::vector<int64_t> at;
    for (const Bytes &f : files) {
        at.push_back(int64_t(img.size()));
        img.insert(img.end(), f.begin(), f.end());
        img.resize((img.size() + 4095) / 4096 * 4096 + 65536, 0);
    }
    sktest::write_bytes(path("spans.img"), img);
    CbrPass pass(root_, path("spans.img"));
    ASSERT_TRUE(pass.ok());
    pass.media()->io_block_size = 4096;
    ASSERT_EQ(pass.run(), 0);
    const auto spans = records<SpanRecord>(pass.fs(), "spans");
    ASSERT_EQ(spans.size(), files.size());
    const struct {
        const char *code;
        uint16_t subtype;
        uint8_t flags;
        uint32_t score, type, creator;
        bool name;
    } want[] = {
        {"endb", kEndbRules, 0x0B, 0x400040, fm_code("OEDB"), fm_code("OPIM"), false},
        {"sqlt", 0, 0x09, 0x400040, fm_code("QBFF"), fm_code("QB40"), false},
        {"pano", 0, 0x0B, 0x400040, fm_code("ZEPD"), fm_code("KASX"), true},
        {"indd", 1, 0x0B, 0x600060, fm_code("InDd"), fm_code("InDn"), false},
        {"qcph", 1, 0x0B, 0x400040, fm_code("QCF2"), fm_code("QCPH"), true},
        {"eml ", 0, 0x09, 0x300030, 0, 0, true},
        {"acad", 1, 0x0B, 0x380038, 0, 0, true},
    };
    for (size_t i = 0; i < spans.size(); ++i) {
        const SpanRecord &s = spans[i];
        const auto &w = want[i];
        SCOPED_TRACE(w.code);
        EXPECT_EQ(s.start, at[i]);
        EXPECT_EQ(s.fm_id, fm_code(*reinterpret_cast<const char(*)[5]>(w.code)));
        EXPECT_EQ(s.subtype, w.subtype);
        EXPECT_EQ(s.flags, w.flags);
        EXPECT_EQ(uint32_t(s.strength) << 16 | s.achieved, w.score);
        EXPECT_EQ(s.type_code, w.type);
        EXPECT_EQ(s.creator_code, w.creator);
        uint32_t name = 0;
        std::memcpy(&name, s.payload + 4, 4);
        EXPECT_EQ(name != 0, w.name);
    }
}

}  // namespace
