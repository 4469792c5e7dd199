#include "engine/media/ablcal/ttab.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/recstream/recstream.h"
#include "tests/support/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using sktest::Bytes;

template <typename T>
std::vector<T> values_of(const Bytes &b) {
    std::vector<T> out(b.size() / sizeof(T));
    if (!out.empty()) memcpy(out.data(), b.data(), out.size() * sizeof(T));
    return out;
}

template <typename T>
void put(Bytes &b, T v) {
    const auto *p = reinterpret_cast<const uint8_t *>(&v);
    b.insert(b.end(), p, p + sizeof v);
}

class TtabTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.ok());
        clear_engine_errors();
    }
    std::string file(const char *name) const { return (dir.path() / name).string(); }
    std::string errors() const {
        const char *s = engine_errors_string_or_null();
        return s ? s : "";
    }
    sktest::TempDir dir{"skttab"};
};

TEST_F(TtabTest, SpecificationGivesColumnsOffsetsAndConditions) {
    const std::string input = file("records");
    sktest::write_bytes(input, Bytes(64, 0));
    struct Col {
        const char *name;
        int32_t offset;
        const char *type;
    };
    struct Case {
        const char *layout;
        std::vector<Col> cols;
        int32_t record_size;  // 0: no table
        int32_t text;
        const char *errors;
    };
    const std::vector<Case> cases = {
        {"a=i32,i16,b=f64", {{"a", 0, "i32"}, {"b", 6, "f64"}}, 14, 0, ""},
        {" a \t= I64 ,\tb=u8", {{"a", 0, "I64"}, {"b", 8, "u8"}}, 9, 0, ""},
        {"TEXT,a=i32,b=f64", {{"a", 0, "i32"}, {"b", 4, "f64"}}, 1, 1, ""},
        {"abcdefghijklmnopqrst=U16", {{"abcdefghijklmno", 0, "U16"}}, 2, 0, ""},
        {"a=i32,b=q64,c=u8", {{"a", 0, "i32"}, {"c", 4, "u8"}}, 5, 0, "[406]"},
        {"=i32,a=,x=I32", {{"x", 0, "I32"}}, 4, 0, "[2*406]"},
        {"a i32,a=b=c,x=u64", {{"x", 0, "u64"}}, 8, 0, "[2*404]"},
        {"x=u32,,bogus", {{"x", 0, "u32"}}, 4, 0, "[408 405]"},
        // A name is a file name in the folder: no way out of it.
        {"../up=i32,a/b=u8,.=u8,..=u8,x=i16", {{"x", 0, "i16"}}, 2, 0, "[4*406]"},
        {"i64", {}, 8, 0, ""},
        {"bogus", {}, 0, 0, "[405]"},
        {"", {}, 0, 0, "[408]"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.layout);
        clear_engine_errors();
        TypedTable *t = ttab_open(input.c_str(), c.layout, 4);
        EXPECT_EQ(errors(), c.errors);
        if (c.record_size == 0) {
            EXPECT_EQ(t, nullptr);
            continue;
        }
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(t->magic, kTypedTableMagic);
        EXPECT_EQ(t->input->buffer->element_size, c.record_size);
        EXPECT_EQ(t->text, c.text);
        EXPECT_STREQ(t->folder, dir.path().c_str());
        ASSERT_EQ(t->n_columns, int(c.cols.size()));
        for (size_t i = 0; i < c.cols.size(); i++) {
            EXPECT_STREQ(t->columns[i].name, c.cols[i].name);
            EXPECT_EQ(t->columns[i].offset, c.cols[i].offset);
            EXPECT_STREQ(ttab_types[t->columns[i].type].name, c.cols[i].type);
        }
        ttab_free(&t);
        EXPECT_EQ(t, nullptr);
    }

    std::string many;
    for (int i = 0; i <= kTtabColumns; i++) many += (i ? ",c" : "c") + std::to_string(i) + "=u8";
    clear_engine_errors();
    TypedTable *t = ttab_open(input.c_str(), many.c_str(), 4);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->n_columns, kTtabColumns);
    EXPECT_EQ(errors(), "[407]");
    ttab_free(&t);
    EXPECT_EQ(ttab_open(file("missing").c_str(), "a=i32", 4), nullptr);
}

TEST_F(TtabTest, TypeTable) {
    ASSERT_EQ(kTtabTypes, 20);
    for (int i = 0; i < kTtabTypes; i++) {
        EXPECT_EQ(ttab_types[i].flag, i < 10 ? 0 : 1) << i;
        EXPECT_EQ(ttab_type(ttab_types[i].name), &ttab_types[i]);
    }
    const TtabType *t = ttab_type("U64");
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->size, 8);
    EXPECT_STREQ(t->format, "%llu");
    EXPECT_EQ(ttab_type("i128"), nullptr);
    EXPECT_EQ(ttab_type("I"), nullptr);
}

TEST_F(TtabTest, BinarySplitAndPlot) {
    // Records {x: I32, 2 bytes of padding, y: F64}.
    const std::vector<int32_t> xs = {3, -1, 7, 2, 5};
    const std::vector<double> ys = {1.5, -2.0, 4.0, 0.5, 6.0};
    Bytes records;
    for (size_t i = 0; i < xs.size(); i++) {
        put(records, xs[i]);
        put<uint16_t>(records, 0xeeee);
        put(records, ys[i]);
    }
    sktest::write_bytes(file("calib"), records);

    TypedTable *t = ttab_open(file("calib").c_str(), "x=I32,i16,y=F64", 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ttab_plot(t, "x", "y"), nullptr);  // not split yet
    ASSERT_EQ(ttab_split(t, "y", "x", nullptr), 0);
    EXPECT_EQ(values_of<int32_t>(sktest::read_bytes(file("x"))), xs);
    EXPECT_EQ(values_of<double>(sktest::read_bytes(file("y"))), ys);
    // A second split reads the input from its start again.
    ASSERT_EQ(ttab_split(t, "x", "y", nullptr), 0);
    EXPECT_EQ(values_of<int32_t>(sktest::read_bytes(file("x"))), xs);

    Plot *p = ttab_plot(t, "x", "y");
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->title, "My Plot");
    EXPECT_STREQ(p->x_name, "x");
    EXPECT_STREQ(p->y_name, "y");
    ASSERT_EQ(p->points->count, 5);
    const auto *pts = reinterpret_cast<const double *>(p->points->data);
    for (size_t i = 0; i < xs.size(); i++) {
        EXPECT_EQ(pts[2 * i], double(xs[i]));
        EXPECT_EQ(pts[2 * i + 1], ys[i]);
    }
    EXPECT_EQ(p->min_x, -1.0f);
    EXPECT_EQ(p->max_x, 7.0f);
    EXPECT_EQ(p->min_y, -2.0f);
    EXPECT_EQ(p->max_y, 6.0f);
    EXPECT_FLOAT_EQ(p->mean_y, 2.0f);
    EXPECT_FLOAT_EQ(p->sd_y, float(std::sqrt(38.5 / 4)));
    ttab_plot_free(p);

    // A column against itself: every value is a point.
    p = ttab_plot(t, "y", "y");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->points->count, 5);
    pts = reinterpret_cast<const double *>(p->points->data);
    for (size_t i = 0; i < ys.size(); i++) {
        EXPECT_EQ(pts[2 * i], ys[i]);
        EXPECT_EQ(pts[2 * i + 1], ys[i]);
    }
    ttab_plot_free(p);

    EXPECT_EQ(ttab_plot(t, "x", "nope"), nullptr);
    EXPECT_EQ(ttab_split(t, "x", "nope", nullptr), -1);
    EXPECT_EQ(ttab_split(t, "x", "x", "x", "x", "x", "x", "x", "x", "x", nullptr), -1);
    ttab_free(&t);

    // A column named as the table is not split over it.
    t = ttab_open(file("calib").c_str(), "calib=I32,i16,y=F64", 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ttab_split(t, "y", "calib", nullptr), -1);
    EXPECT_EQ(sktest::read_bytes(file("calib")), records);
    ttab_free(&t);

    // Only padding: nothing to split.
    t = ttab_open(file("calib").c_str(), "i64", 2);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ttab_split(t, "x", nullptr), -1);
    ttab_free(&t);
}

TEST_F(TtabTest, PlotCountsLowerCaseTypesAsZero) {
    Bytes records;
    for (int32_t v : {4, 8}) {
        put(records, v);
        put(records, float(v) / 2);
    }
    sktest::write_bytes(file("calib"), records);
    TypedTable *t = ttab_open(file("calib").c_str(), "a=i32,b=F32", 8);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ttab_split(t, "a", "b", nullptr), 0);
    Plot *p = ttab_plot(t, "a", "b");
    ASSERT_NE(p, nullptr);
    ASSERT_EQ(p->points->count, 2);
    const auto *pts = reinterpret_cast<const double *>(p->points->data);
    EXPECT_EQ(pts[0], 0.0);
    EXPECT_EQ(pts[1], 2.0);
    EXPECT_EQ(pts[3], 4.0);
    EXPECT_EQ(p->max_x, 0.0f);
    ttab_plot_free(p);
    ttab_free(&t);
}

TEST_F(TtabTest, TextSplitTakesTokensInTurn) {
    sktest::write_bytes(file("calib.txt"),
                        sktest::text_bytes("1 2.5\n  3\t\t4.25\n\n-5 6e2\n7\n", false));
    TypedTable *t = ttab_open(file("calib.txt").c_str(), "TEXT,a=i32,b=f64", 64);
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(ttab_split(t, "a", "b", nullptr), 0);
    EXPECT_EQ(values_of<int32_t>(sktest::read_bytes(file("a"))), (std::vector<int32_t>{1, 3, -5, 7}));
    EXPECT_EQ(values_of<double>(sktest::read_bytes(file("b"))),
              (std::vector<double>{2.5, 4.25, 600.0}));
    ttab_free(&t);

    sktest::write_bytes(file("bad.txt"), sktest::text_bytes("1 2\nthree 4\n", false));
    t = ttab_open(file("bad.txt").c_str(), "TEXT,a=u8,b=i16", 64);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(ttab_split(t, "a", "b", nullptr), -1);
    ttab_free(&t);

    // Column files go to another folder once it is set; a value is read as
    // far as its type's format takes it.
    t = ttab_open(file("calib.txt").c_str(), "TEXT,a=i32", 64);
    ASSERT_NE(t, nullptr);
    const std::string other = (dir.path() / "out").string();
    std::filesystem::create_directory(other);
    ttab_set_folder(t, other.c_str());
    ASSERT_EQ(ttab_split(t, "a", nullptr), 0);
    EXPECT_EQ(values_of<int32_t>(sktest::read_bytes(other + "/a")),
              (std::vector<int32_t>{1, 2, 3, 4, -5, 6, 7}));
    ttab_free(&t);
}

}  // namespace
