// TypedTable: a file of fixed-size binary records (or a text file of
// blank-separated numbers) described by a short column layout such
// as "start=i64,i32,len=I32". Chosen columns are split into one file each
// (named after the column, in the table's folder); two split columns give a
// scatter plot with ranges and statistics. A development aid for looking at
// calibration data.
#pragma once

#include <cstdint>

struct MemBuf;
struct RecordStream;

constexpr uint32_t kTypedTableMagic = 0xfeeeb0b0;
constexpr int kTtabColumns = 128;
constexpr int kTtabSelected = 8;
constexpr int kTtabNameSize = 16;  // 15 characters
constexpr int kTtabTypes = 20;

struct TtabType {
    const char *name;
    int32_t size;
    int32_t flag;  // 1 for the upper-case names
    const char *format;
};

struct TtabColumn {
    int32_t offset;  // in the record
    int32_t type;    // index in the type table
    char name[kTtabNameSize];
};

struct TypedTable {
    uint32_t magic;
    char *folder;  // owned
    RecordStream *input;
    int32_t n_outputs;
    RecordStream *outputs[kTtabSelected];  // one per selected column
    int32_t n_selected;
    int32_t selected[kTtabSelected];  // column indices
    int32_t n_columns;
    TtabColumn columns[kTtabColumns];
    int32_t text;  // the input is text
};

struct Plot {
    char title[256];
    char x_name[128];
    char y_name[128];
    float min_x, max_x, min_y, max_y;
    float mean_y, sd_y;  // with more than one point
    MemBuf *points;      // {x, y} double pairs
};

extern const TtabType ttab_types[kTtabTypes];

// The type of that exact name, or null.
const TtabType *ttab_type(const char *name);

// Opens path as described by layout (items separated by ","): "name=type"
// columns, a bare type name as padding, "TEXT" for text input. Faulty items
// are skipped with conditions 404-408. Null when the record size is 0 or the
// input does not open.
TypedTable *ttab_open(const char *path, const char *layout, int32_t buffer_records);
// Closes every stream, frees the table and clears the pointer.
void ttab_free(TypedTable **table);
// Null clears the folder.
void ttab_set_folder(TypedTable *table, const char *text);
// The input reads from its start again.
void ttab_rewind(TypedTable *table);

// Writes each named column (at most 8, null-terminated list) into its own
// file: 0, or -1 for an unknown name, a file that does not open, a value
// that does not convert or a failed write. The column files are left
// readable from their start.
int ttab_split(TypedTable *table, ...);
int ttab_split_names(TypedTable *table, const char *const *names, int count);

// The scatter plot of two split columns, or null.
Plot *ttab_plot(TypedTable *table, const char *x_column, const char *y_column);
void ttab_plot_free(Plot *plot);
