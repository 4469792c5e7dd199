#include "engine/foundation/settings/fm_outputs.h"

#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/include/tagged_stream.h"
#include "tests/engine/foundation/settings/registry_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using OutputsTest = sktest::RegistryTest;

// A small registry like the engine's after start-up.
void build_sample_tree() {
    FmInfoNode *general = fm_node_get("General", FM_KIND_GROUP);
    fm_property_define_int(general, fm_desc(FmProp::mark_trans_str), 0, FM_DEF_CARRY);
    FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
    fm_property_define_int(scanning, fm_desc(FmProp::max_dir_entries), 10000,
                           FM_DEF_INHERIT | FM_DEF_CARRY);
    fm_property_define_int(scanning, fm_desc(FmProp::trace_media_loc), 0, 0);
    FmInfoNode *hfs = fm_node_get("Scanning/HFS", FM_KIND_FILESYSTEM);
    fm_property_define_int(hfs, fm_desc(FmProp::max_dir_entries), 10000, FM_DEF_INHERIT);
    fm_property_define_float(hfs, fm_desc(FmProp::repartition_threshold), 0, 1.0f);
    fm_node_get("Scanning/FAT", FM_KIND_FILESYSTEM);
    FmInfoNode *jpeg = fm_node_get_for_source("File Modules/JPEG", 9, FM_KIND_GROUP);
    fm_node_set_display_name(jpeg, "JPEG images");
    jpeg->excl_group = 3;
    fm_property_define_int(jpeg, fm_desc(FmProp::enabled), 1, 0);
    fm_property_define_string(jpeg, fm_desc(FmProp::extension), "jpg", 0);
    fm_property_define_int(jpeg, fm_desc(FmProp::min_file_size), 512, 0);
}

// What the application's reader makes of a get_fm_info: reply.
struct DecodedDesc {
    int8_t type, ui_type, bits;
    int64_t min, max;
    std::string name, label, description, choices;
};
struct DecodedProperty {
    int32_t index;
    std::string value;  // printed
    int32_t bits;
};
struct DecodedNode {
    std::string path, name;
    std::vector<uint8_t> mask;
    int8_t leaf, kind, excl_group;
    std::vector<DecodedProperty> properties;
};
struct DecodedInfo {
    std::vector<DecodedDesc> descs;
    std::vector<DecodedNode> nodes;
    const char *error = nullptr;
};

DecodedInfo decode_info(const MemBuf *mb) {
    DecodedInfo out;
    TaggedCursor c = tagged_cursor(mb->data, size_t(mb->count));
    int32_t count = 0;
    if (!tagged_decode_int(c, &count)) return out.error = c.error, out;
    for (int32_t i = 0; i < count; ++i) {
        DecodedDesc d;
        if (!(tagged_decode_char(c, &d.type) && tagged_decode_char(c, &d.ui_type) &&
              tagged_decode_char(c, &d.bits) && tagged_decode_long_long(c, &d.min) &&
              tagged_decode_long_long(c, &d.max) && tagged_decode_string(c, &d.name) &&
              tagged_decode_string(c, &d.label) && tagged_decode_string(c, &d.description) &&
              tagged_decode_string(c, &d.choices)))
            return out.error = c.error, out;
        out.descs.push_back(d);
    }
    while (!tagged_at_end(c)) {
        DecodedNode n;
        int32_t props = 0;
        if (!(tagged_decode_string(c, &n.path) && tagged_decode_string(c, &n.name) &&
              tagged_decode_bytes(c, &n.mask) && tagged_decode_char(c, &n.leaf) &&
              tagged_decode_char(c, &n.kind) && tagged_decode_char(c, &n.excl_group) &&
              tagged_decode_int(c, &props)))
            return out.error = c.error, out;
        for (int32_t i = 0; i < props; ++i) {
            DecodedProperty p;
            if (!tagged_decode_int(c, &p.index) || p.index < 0 || p.index >= count)
                return out.error = "bad definition index", out;
            bool ok = false;
            switch (out.descs[size_t(p.index)].type) {
                case FM_TYPE_BOOL: {
                    int8_t v;
                    ok = tagged_decode_char(c, &v);
                    p.value = std::to_string(v);
                    break;
                }
                case FM_TYPE_INT32: {
                    int32_t v;
                    ok = tagged_decode_int(c, &v);
                    p.value = std::to_string(v);
                    break;
                }
                case FM_TYPE_INT64: {
                    int64_t v;
                    ok = tagged_decode_long_long(c, &v);
                    p.value = std::to_string(v) + "L";
                    break;
                }
                case FM_TYPE_STRING:
                    ok = tagged_decode_string(c, &p.value);
                    p.value = "\"" + p.value + "\"";
                    break;
                case FM_TYPE_FLOAT: {
                    float v;
                    ok = tagged_decode_float(c, &v);
                    p.value = std::to_string(v) + "f";
                    break;
                }
            }
            if (!ok || !tagged_decode_int(c, &p.bits)) return out.error = c.error, out;
            n.properties.push_back(p);
        }
        out.nodes.push_back(n);
    }
    return out;
}

std::string describe(const DecodedNode &n) {
    std::ostringstream s;
    s << "[" << n.path << "|" << n.name << "|";
    for (uint8_t b : n.mask) s << int(b) << ",";
    s << "|" << int(n.leaf) << "|" << int(n.kind) << "|" << int(n.excl_group) << "|";
    for (const auto &p : n.properties)
        s << fm_property_descs[p.index].name << "=" << p.value << "/" << p.bits << " ";
    s << "]";
    return s.str();
}

std::vector<std::string> paths_of(const DecodedInfo &info) {
    std::vector<std::string> out;
    for (const auto &n : info.nodes) out.push_back(n.path);
    return out;
}

fs::path golden(const char *name) {
    return fs::path(SKARVEL_SOURCE_DIR) / "tests/engine/foundation/settings/golden" / name;
}

}  // namespace

TEST_F(OutputsTest, InfoReplyDecodesToTheDefinitionsAndTheTree) {
    build_sample_tree();
    MemBuf *mb = membuf_new();
    ASSERT_EQ(fm_encode_info(mb, 0), 0);
    DecodedInfo info = decode_info(mb);
    membuf_free(mb);
    ASSERT_EQ(info.error, nullptr) << info.error;

    ASSERT_EQ(info.descs.size(), 98u);
    for (size_t i = 0; i < info.descs.size(); ++i) {
        const FmPropertyDesc &want = fm_property_descs[i];
        const DecodedDesc &got = info.descs[i];
        SCOPED_TRACE(want.name);
        EXPECT_EQ(got.name, want.name);
        EXPECT_EQ(got.type, want.type);
        EXPECT_EQ(got.ui_type, want.ui_type);
        EXPECT_EQ(got.bits, want.bits);
        EXPECT_EQ(got.min, want.min);
        EXPECT_EQ(got.max, want.max);
        EXPECT_EQ(got.label, want.label);
        EXPECT_EQ(got.description, want.description);
        EXPECT_EQ(got.choices, want.choices ? want.choices : "");
    }
    EXPECT_EQ(info.descs[2].label, "Maximum files/folder");
    EXPECT_EQ(info.descs[72].min, -1);
    EXPECT_EQ(info.descs[27].max, INT64_MAX);
    EXPECT_EQ(info.descs[92].choices, "No change:Gray:Green:Purple:Blue:Yellow:Red:Orange");

    std::vector<std::string> nodes;
    for (const auto &n : info.nodes) nodes.push_back(describe(n));
    EXPECT_EQ(nodes,
              (std::vector<std::string>{
                  "[|||0|0|0|]",
                  "[File Modules|File Modules|0,2,|0|1|0|]",
                  "[File Modules/JPEG|JPEG images|0,2,|1|1|3|enabled=1/1 extension=\"jpg\"/1 "
                  "min_file_size=512L/1 ]",
                  "[General|General|1,|1|1|0|mark_trans_str=0/3 ]",
                  "[Scanning|Scanning|1,|0|33|0|max_dir_entries=10000/3 trace_media_loc=0L/1 ]",
                  "[Scanning/FAT|FAT|1,|1|32|0|]",
                  "[Scanning/HFS|HFS|1,|1|32|0|max_dir_entries=10000/0 "
                  "repartition_threshold=1.000000f/1 ]",
              }));
}

TEST_F(OutputsTest, KindFilterSendsOnlyMatchingNodes) {
    build_sample_tree();
    const struct {
        int32_t filter;
        std::vector<std::string> paths;
    } cases[] = {
        {FM_KIND_FILESYSTEM, {"Scanning", "Scanning/FAT", "Scanning/HFS"}},
        {FM_KIND_GROUP, {"File Modules", "File Modules/JPEG", "General", "Scanning"}},
        {0x100,
         {"", "File Modules", "File Modules/JPEG", "General", "Scanning", "Scanning/FAT",
          "Scanning/HFS"}},  // only the low byte filters
        {0x40, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.filter);
        MemBuf *mb = membuf_new();
        ASSERT_EQ(fm_encode_info(mb, c.filter), 0);
        DecodedInfo info = decode_info(mb);
        membuf_free(mb);
        ASSERT_EQ(info.error, nullptr);
        EXPECT_EQ(info.descs.size(), 98u);
        EXPECT_EQ(paths_of(info), c.paths);
    }
}

TEST_F(OutputsTest, EmptyTreeStillSendsEveryDefinition) {
    MemBuf *mb = membuf_new();
    ASSERT_EQ(fm_encode_info(mb, 0), 0);
    DecodedInfo info = decode_info(mb);
    membuf_free(mb);
    ASSERT_EQ(info.error, nullptr);
    EXPECT_EQ(info.descs.size(), 98u);
    EXPECT_EQ(paths_of(info), (std::vector<std::string>{""}));
}

TEST_F(OutputsTest, StringsOutputMatchesTheGoldenFile) {
    build_sample_tree();
    const fs::path out = home.path() / "Localizable.strings";
    std::ofstream(out) << "\"kept\" = \"kept\";\n";
    unsetenv("STRTBL_DEBUG");
    ASSERT_EQ(fm_write_strings(out.c_str()), 0);
    const std::string want = sktest::read_file(golden("fm_strings.strings"));
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(sktest::read_file(out), "\"kept\" = \"kept\";\n" + want);

    // With STRTBL_DEBUG every value is its key behind an "x".
    fs::remove(out);
    {
        sktest::ScopedEnv debug("STRTBL_DEBUG", "1");
        ASSERT_EQ(fm_write_strings(out.c_str()), 0);
    }
    std::istringstream got(sktest::read_file(out)), plain(want);
    std::string g, p;
    size_t lines = 0;
    while (std::getline(plain, p)) {
        ASSERT_TRUE(std::getline(got, g));
        const size_t value = p.find(" = \"") + 4;
        EXPECT_EQ(g, p.substr(0, value) + "x" + p.substr(value));
        ++lines;
    }
    EXPECT_FALSE(std::getline(got, g));
    EXPECT_GT(lines, 98u * 2);

    EXPECT_EQ(fm_write_strings((home.path() / "missing/x.strings").c_str()), -1);
}

TEST_F(OutputsTest, TablesMatchTheGoldenFiles) {
    build_sample_tree();
    const fs::path dir = home.path() / "tables";
    fs::create_directory(dir);
    std::ofstream(dir / "FM_Labels.strings") << "old contents\n";
    be_set_tables_dir(dir.c_str());
    ASSERT_EQ(fm_generate_tables(), 0);
    for (const char *name :
         {"FM_Names.strings", "FM_Labels.strings", "FM_Descriptions.strings", "FM_Menus.strings"}) {
        SCOPED_TRACE(name);
        const std::string want = sktest::read_file(golden(name));
        ASSERT_FALSE(want.empty());
        EXPECT_EQ(sktest::read_file(dir / name), want);
    }
    be_set_tables_dir((home.path() / "no such folder").c_str());
    EXPECT_EQ(fm_generate_tables(), -1);
    be_set_tables_dir("");
    EXPECT_EQ(fm_generate_tables(), -1);
}

TEST_F(OutputsTest, DumpLogsTheTreeIndentedByDepth) {
    FmInfoNode *scanning = fm_node_get("Scanning", FM_KIND_GROUP);
    fm_property_define_int(scanning, fm_desc(FmProp::max_dir_entries), 10000, FM_DEF_CARRY);
    FmInfoNode *hfs = fm_node_get("Scanning/HFS", FM_KIND_FILESYSTEM);
    fm_node_set_display_name(hfs, "HFS+");
    fm_property_define_int(hfs, fm_desc(FmProp::scan_journal), 1, 0);
    fm_property_define_int(hfs, fm_desc(FmProp::max_journal_size), 0x20000000, 0);
    fm_property_define_float(hfs, fm_desc(FmProp::repartition_threshold), 0, 1.0f);
    fm_property_define_string(hfs, fm_desc(FmProp::trace_name), "a", 0);
    fm_info_dump();
    const std::string text = log_text();
    const size_t start = text.rfind('\n', text.find("FM Info Dump:")) + 1;  // after the log header
    std::istringstream log(text.substr(start));
    std::vector<std::string> lines;
    for (std::string line; std::getline(log, line);)
        lines.push_back(line.substr(11));  // time stamp
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "FM Info Dump:",
                         "Path: ",
                         "Name: (null)",
                         "Properties:",
                         "  Path: Scanning",
                         "  Name: (null)",
                         "  Properties:",
                         "    max_dir_entries: 10000 (0x2710)",
                         "    Flags: 16",
                         "    Path: Scanning/HFS",
                         "    Name: HFS+",
                         "    Properties:",
                         "      scan_journal: true",
                         "      Flags: 14",
                         "      max_journal_size: 536870912 (0x20000000)",
                         "      Flags: 14",
                         "      repartition_threshold: 1.000000",
                         "      Flags: 14",
                         "      trace_name: a",
                         "      Flags: 14",
                     }));
}
