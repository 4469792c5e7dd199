// Every settings definition checked against a table written out by hand,
// row by row, apart from the declarations: type, control, bits, range and
// the menus' items. The application builds its controls from these.
#include "engine/foundation/settings/fm_registry.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <iterator>

namespace {

struct Row {
    const char *name;
    uint8_t type, ui_type, bits;
    int64_t min, max;
};

const Row kRows[] = {
    {"enabled", FM_TYPE_BOOL, 0, 3, 0, 1},
    {"folder_per_type", FM_TYPE_BOOL, 0, 7, 0, 1},
    {"max_dir_entries", FM_TYPE_INT32, 0, 1, 0, INT32_MAX},
    {"leading_zeros", FM_TYPE_INT32, 0, 1, 0, 8},
    {"rej_unk_tags", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"min_file_size", FM_TYPE_INT64, 1, 3, 0, INT64_MAX},
    {"min_capture_size", FM_TYPE_INT64, 1, 3, 0, INT64_MAX},
    {"max_file_size", FM_TYPE_INT64, 1, 3, 0, INT64_MAX},
    {"min_image_dim", FM_TYPE_INT32, 0, 3, 0, INT32_MAX},
    {"max_image_dim", FM_TYPE_INT32, 0, 3, 0, INT32_MAX},
    {"min_duration", FM_TYPE_INT32, 3, 3, 0, INT32_MAX},
    {"max_duration", FM_TYPE_INT32, 3, 3, 0, INT32_MAX},
    {"type_code", FM_TYPE_INT32, 4, 1, 0, INT32_MAX},
    {"creator_code", FM_TYPE_INT32, 4, 1, 0, INT32_MAX},
    {"max_bad_chars", FM_TYPE_INT32, 0, 3, 0, INT32_MAX},
    {"lenient_ascii", FM_TYPE_BOOL, 0, 3, 0, 1},
    {"extension", FM_TYPE_STRING, 0, 3, 0, 15},
    {"gfm_debug", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"fm_debug", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"hfs_qs_blocks", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"hfs_ns_blocks", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"disable_ifms", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"disable_gfms", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"debug", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"cat_debug", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"ncc", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"prescan_search", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"trace_media_loc", FM_TYPE_INT64, 5, 5, 0, INT64_MAX},
    {"max_correlate", FM_TYPE_INT32, 0, 5, 8, 1000000},
    {"max_acorr_starts", FM_TYPE_INT32, 0, 5, 128, 1000000},
    {"max_bcorr_starts", FM_TYPE_INT32, 0, 5, 128, 1000000},
    {"corr_n_final", FM_TYPE_INT32, 0, 5, 4, 128},
    {"corr_c1_retain", FM_TYPE_INT32, 0, 5, 4, 128},
    {"deleted_cat_items", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"make_items_visible", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"clear_lock", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"sim_rsrc_fork", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"copy_size", FM_TYPE_INT32, 6, 1, 1, 131072},
    {"read_size", FM_TYPE_INT32, 6, 1, 1, 131072},
    {"sort_size", FM_TYPE_INT32, 6, 1, 1, 134217728},
    {"n_quick_analyze", FM_TYPE_INT32, 0, 1, 1, 1048576},
    {"n_medium_analyze", FM_TYPE_INT32, 0, 1, 1, 1048576},
    {"n_deep_analyze", FM_TYPE_INT32, 0, 1, 1, 1048576},
    {"trx", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"trace_name", FM_TYPE_STRING, 0, 5, 0, 256},
    {"trx_id", FM_TYPE_INT64, 0, 5, 0, int64_t(UINT32_MAX)},
    {"trx_pid", FM_TYPE_INT64, 0, 5, 0, int64_t(UINT32_MAX)},
    {"trx_date", FM_TYPE_INT32, 5, 5, 0, int64_t(UINT32_MAX)},
    {"trx_cat_loc", FM_TYPE_INT64, 5, 5, 0, INT64_MAX},
    {"repartition_threshold", FM_TYPE_FLOAT, 0, 5, 0, 100},
    {"slash_replace_char", FM_TYPE_STRING, 0, 1, 0, 8},
    {"tmp_on_scan_dev", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"keep_bad_files", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"old_copy_fork", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"dev_list_all", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"dev_list_debug", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"sim_rd_err_start", FM_TYPE_INT64, 5, 5, 0, INT64_MAX},
    {"sim_rd_err_end", FM_TYPE_INT64, 5, 5, 0, INT64_MAX},
    {"sim_rd_err_cnt", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"omit_empty_files", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"recurse_limit", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"mark_trans_str", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"fill_byte", FM_TYPE_INT32, 5, 5, 0, 255},
    {"clone_segments", FM_TYPE_INT32, 0, 5, 2, 1023},
    {"scan_loop_usleep", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"force_be_crash", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"force_fe_crash", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"relax_rejection", FM_TYPE_INT32, 0, 5, 0, 9},
    {"anti_starve_msec", FM_TYPE_INT32, 0, 5, 0, 9},
    {"use_part_table", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"debug_media", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"hide_fs_names", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"log_recovered", FM_TYPE_INT32, 0, 1, -1, INT32_MAX},
    {"zspans", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"start_repeats", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"end_on_zeros", FM_TYPE_INT32, 0, 1, 0, INT32_MAX},
    {"frontend_experimental_wait", FM_TYPE_INT32, 0, 5, 0, INT32_MAX},
    {"advance_fence", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"width_first", FM_TYPE_BOOL, 0, 5, 0, 1},
    {"reduce_cruft", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"typelore_new_patterns", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"max_valence_sanity", FM_TYPE_INT32, 0, 1, 0, INT32_MAX},
    {"max_journal_size", FM_TYPE_INT64, 5, 1, 0, INT64_MAX},
    {"scan_journal", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"slow_detection_enabled", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"slow_duration_ms", FM_TYPE_INT32, 0, 1, 0, 1},
    {"slow_read_suppress_count", FM_TYPE_INT32, 0, 1, 0, 100},
    {"ebare_max_size", FM_TYPE_INT64, 1, 1, 0, 0},
    {"enable_hfsp_attrs", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"date_time_in_name", FM_TYPE_BOOL, 0, 1, 0, 1},
    {"perm_promote", FM_TYPE_INT32, 7, 1, 0, 0},
    {"chown", FM_TYPE_INT32, 7, 1, 0, 0},
    {"bad_color", FM_TYPE_INT32, 7, 1, 0, 0},
    {"trc_op", FM_TYPE_INT32, 7, 5, 0, 0},
    {"clone_strategy", FM_TYPE_INT32, 7, 1, 0, 0},
    {"synth_name_number", FM_TYPE_INT32, 7, 5, 0, 0},
    {"hfss_encoding", FM_TYPE_INT32, 7, 1, 0, 0},
    {"gfm_cipher_key", FM_TYPE_STRING, 0, 1, 0, 28},
};

struct Menu {
    const char *name, *choices;
};

const Menu kMenus[] = {
    {"perm_promote", "None:For items with no access:For all items"},
    {"chown", "None:For all items"},
    {"bad_color", "No change:Gray:Green:Purple:Blue:Yellow:Red:Orange"},
    {"trc_op", "Off:Generate:Check"},
    {"clone_strategy", "Straight copy:Reverse copy:Bisect copy:Segment copy"},
    {"synth_name_number", "Sequential serial:Hex start:Decimal start"},
    {"hfss_encoding", "System Default:MacRoman:MacJapanese"},
};

struct Text {
    const char *name, *label, *description;  // nullptr: not checked
};

const Text kTexts[] = {
    {"max_dir_entries", "Maximum files/folder", nullptr},
    {"anti_starve_msec", "Anti-starve milliseconds", nullptr},
    {"slow_duration_ms", "Slow read time (ms)", nullptr},
    {"hide_fs_names", "Hide filesystem names", nullptr},
    {"log_recovered", "Log recovered items",
     "Log this many recovered files and folders per filesystem per recovery (-1 == all)."},
    {"chown", nullptr, "Changes file and folder ownership to the user running Skarvel."},
    {"slow_read_suppress_count", nullptr,
     "The minimum number of slow reads for a drive required to be detected as slow (requires "
     "restarting SK)."},
    {"typelore_new_patterns", nullptr,
     "Use the experimental new Typelore algorithm to generate starting patterns."},
};

TEST(FmDefinitionTable, EveryRowAsWrittenDown) {
    ASSERT_EQ(std::size(kRows), size_t(kFmPropertyDescCount));
    for (size_t i = 0; i < std::size(kRows); i++) {
        const Row &r = kRows[i];
        const FmPropertyDesc &d = fm_property_descs[i];
        SCOPED_TRACE(r.name);
        EXPECT_STREQ(d.name, r.name);
        EXPECT_EQ(d.type, r.type);
        EXPECT_EQ(d.ui_type, r.ui_type);
        EXPECT_EQ(d.bits, r.bits);
        EXPECT_EQ(d.min, r.min);
        EXPECT_EQ(d.max, r.max);
        EXPECT_EQ(d.choices != nullptr, r.ui_type == 7);
    }
}

TEST(FmDefinitionTable, MenusAndTexts) {
    for (const Menu &m : kMenus) {
        SCOPED_TRACE(m.name);
        const FmPropertyDesc *d = fm_property_desc_find(m.name);
        ASSERT_NE(d, nullptr);
        ASSERT_NE(d->choices, nullptr);
        EXPECT_STREQ(d->choices, m.choices);
    }
    for (const Text &t : kTexts) {
        SCOPED_TRACE(t.name);
        const FmPropertyDesc *d = fm_property_desc_find(t.name);
        ASSERT_NE(d, nullptr);
        if (t.label) {
            EXPECT_STREQ(d->label, t.label);
        }
        if (t.description) {
            EXPECT_STREQ(d->description, t.description);
        }
    }
}

}  // namespace
