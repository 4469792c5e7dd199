// The application's commands: asynchronous ones forwarded to the engine
// under the busy rule with their completion sent to the target given with
// them, synchronous ones answered from the engine's reply. Arguments are
// converted here, by value; byte lists must hold whole records.
#include "engine/control/engine/scan_engine.h"
#include "engine/control/scancontrol/engine_side.h"
#include "engine/control/scancontrol/scan_control.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/node_info.h"
#include "engine/include/preview_result.h"
#include "engine/include/raid_set_info.h"
#include "engine/include/sc_protocol_table.h"
#include "platform/link/connection.h"

#include <cstring>
#include <string_view>

using sklink::Invocation;
using sklink::Value;

namespace {

constexpr int32_t kBusy = -6;
constexpr int32_t kBadArgument = -15;

Value empty_data() {
    return Value(sklink::Bytes{});
}

const ScMethod *declared(std::string_view selector) {
    for (const ScMethod &m : kScProtocolForUi)
        if (selector == m.selector) return &m;
    for (const ScMethod &m : kBackendProtocolForPreviewer)
        if (selector == m.selector) return &m;
    return nullptr;
}

// How a command's completion is built from a status (busy, refused).
enum class Answer : uint8_t {
    scan,       // status, int64 0
    recover,    // status, empty data
    preview,    // one PreviewResult of zeros with the status
    node_info,  // empty data, status
    status,     // status
    search,     // status, 0, the result set asked for
    scan_op,    // status, the result set asked for, ""
    tree,       // empty data, status
    format,     // status, ""
    agfm,       // empty data
    wayfold,    // status, nil
};

struct AsyncRow {
    const char *selector;
    const char *engine;
    int32_t code;          // busy code while it runs
    int32_t record;        // anomalous-condition code when refused busy; 0 none
    int32_t element_size;  // of its byte-list argument
    const char *completion;
    Answer answer;
    int8_t set_arg;  // the argument holding the result set (search, scan_op)
    bool swap;       // the engine takes the first two arguments the other way round
    bool two_way;    // waits for the engine's answer
};

// clang-format off
constexpr AsyncRow kAsync[] = {
    {"start_scan:type:proxy:", "start_scan_type:with_id:", 1, 282, 0, "scan_complete:n_keys:", Answer::scan, -1, true, false},
    {"resume_scan:proxy:", "resume_scan:", 1, 584, 0, "scan_complete:n_keys:", Answer::scan, -1, false, false},
    {"recover_scan:proxy:", "recover_scan:", 3, 290, 0, "recover_complete:info:", Answer::recover, -1, false, false},
    {"recover_list:proxy:", "recover_list:", 3, 291, 8, "recover_complete:info:", Answer::recover, -1, false, false},
    {"recover_file_for_preview_async:proxy:", "recover_file_for_preview_async:", 3, 590, 0, "recover_for_preview_complete:", Answer::preview, -1, false, false},
    {"node_info_with_keyref_async:proxy:", "node_info_async:", 14, 678, 0, "node_info_complete:status:", Answer::node_info, -1, false, false},
    {"node_info_list_async:proxy:", "node_info_list_async:", 14, 680, 8, "node_info_complete:status:", Answer::node_info, -1, false, false},
    {"node_children_info_async:proxy:", "node_children_info_async:", 14, 679, 0, "node_info_complete:status:", Answer::node_info, -1, false, false},
    {"node_children_page:start:count:proxy:", "node_children_page:start:count:", 14, 679, 0, "node_info_complete:status:", Answer::node_info, -1, false, false},
    {"node_select:value:proxy:", "node_select:value:", 6, 294, 8, "node_select_complete:", Answer::status, -1, false, false},
    {"node_select_list:value:proxy:", "node_select_list:value:", 6, 295, 8, "node_select_complete:", Answer::status, -1, false, false},
    {"search_list:by_name:criteria:result:proxy:", "search_list:by_name:criteria:result:", 7, 296, 8, "search_complete:count:set:", Answer::search, 3, false, false},
    {"search_list:by_size:to:criteria:result:proxy:", "search_list:by_size:to:criteria:result:", 7, 296, 8, "search_complete:count:set:", Answer::search, 4, false, false},
    {"search_list:by_date:to:criteria:result:proxy:", "search_list:by_date:to:criteria:result:", 7, 460, 8, "search_complete:count:set:", Answer::search, 4, false, false},
    {"comb_search:operation:result:options:proxy:", "comb_search:operation:result:options:", 7, 630, 4, "search_complete:count:set:", Answer::search, 2, false, false},
    {"scan_op:operation:result:options:proxy:", "scan_op:operation:result:options:", 12, 641, 8, "scan_op_complete:set:msg:", Answer::scan_op, 2, false, false},
    {"save_scan_file:keyrefs:proxy:", "save_scan_file:keyrefs:", 8, 297, 8, "save_scan_file_complete:", Answer::status, -1, false, false},
    {"load_scans_from_file:keyrefs:proxy:", "load_scans_from_file:keyrefs:", 9, 585, 8, "load_scans_from_file_complete:", Answer::status, -1, false, false},
    {"tree_info:flags:proxy:", "tree_info:flags:", 10, 298, 0, "tree_info_complete:status:", Answer::tree, -1, false, true},
    {"tree_info_selected:", "tree_info_selected_async", 10, 299, 0, "tree_info_complete:status:", Answer::tree, -1, false, false},
    {"tree_info_list:proxy:", "tree_info_list:", 10, 300, 8, "tree_info_complete:status:", Answer::tree, -1, false, false},
    {"start_clone:destination:proxy:", "start_clone_from:to_media:", 11, 304, 0, "clone_complete:", Answer::status, -1, false, false},
    {"start_clone:to_file:proxy:", "start_clone_from:to_file:", 11, 304, 0, "clone_complete:", Answer::status, -1, false, false},
    {"start_format:name:proxy:", "start_format:name:", 13, 677, 0, "format_complete:msg:", Answer::format, -1, false, false},
    {"start_format_with_path:name:whole:proxy:", "start_format_with_path:name:whole:", 13, 677, 0, "format_complete:msg:", Answer::format, -1, false, false},
    {"start_add_agfm_files:list:proxy:", "add_agfm_files:list:", 15, 0, 1028, "add_agfm_files_complete:", Answer::agfm, -1, false, true},
    {"start_wayfold:appPath:formatPartition:version:wf3URL:proxy:", "start_wayfold:appPath:formatPartition:version:wf3URL:", 16, 0, 0, "wayfold_complete:message:", Answer::wayfold, -1, false, false},
};

// Synchronous commands. busy: 0 none, > 0 the code recorded when refused
// busy, -1 ignored without a code while busy. answer: the failure (and busy)
// answer: 'i' an int32 (-6 busy, else fail), 'y' empty data, 's' "", 'b'
// NO, 'n' nil.
struct SyncRow {
    const char *selector;
    const char *engine;  // null: the same selector
    int32_t busy;
    char answer;
    int32_t fail;          // the int32 failure answer
    int32_t element_size;  // of its byte-list argument
};

constexpr SyncRow kSync[] = {
    {"node_info_with_keyref:", "node_info:with_keyref:", 0, 'y', 0, 0},
    {"node_info_list:", nullptr, 0, 'y', 0, 8},
    {"node_children_info:", nullptr, 0, 'y', 0, 0},
    {"node_parent:parent:", nullptr, 0, 'n', 0, 0},
    {"fork_start:fork:", nullptr, 0, 'n', 0, 0},
    {"file_data:offset:length:fork:", nullptr, 0, 'y', 0, 0},
    {"file_extents:fork:", nullptr, 0, 'y', 0, 0},
    {"media_data:start:length:", nullptr, 0, 'y', 0, 0},
    {"extended_attributes_for_keyref:", nullptr, 0, 'n', 0, 0},
    {"compressed_info_for_keyref:", nullptr, 0, 'n', 0, 0},
    {"root_keyrefs", "get_root_keyrefs:", 566, 'y', 0, 0},
    {"tree_info_selected", nullptr, 0, 'n', 0, 0},
    {"scans_info", "get_scans_info", 580, 'y', 0, 0},
    {"scans_info_from_file:", "get_scans_info_from_file:", 580, 'y', 0, 0},
    {"get_resume_info_for_scan:", "get_resume_info_for_scan:mb:", 586, 'y', 0, 0},
    {"delete_scan:", nullptr, 581, 'i', -1, 0},
    {"delete_all_scans", nullptr, 0, 'i', -1, 0},
    {"is_scan_slot_available", nullptr, 0, 'b', 0, 0},
    {"get_scans_readiness", nullptr, 0, 'y', 0, 0},
    {"get_media_choices_for_scan:show_all:", "get_media_choices_for_scan:options:", 0, 'y', 0, 0},
    {"get_media_info:", "get_media_info:for_id:", 0, 'y', 0, 0},
    {"get_archived_media_info_for_scan:", "get_archived_media_info:for_scan:", 0, 'y', 0, 0},
    {"set_media:for_scan:", nullptr, 0, 'i', -1, 0},
    {"done_with_preview_file:", nullptr, 0, 'n', 0, 0},
    {"reread_prefs", nullptr, 0, 'n', 0, 0},
    {"set_default_prefs:", nullptr, 0, 'n', 0, 0},
    {"get_fm_info:", nullptr, 301, 'y', 0, 0},
    {"set_fm_property:to_value:test:", nullptr, 302, 'i', -1, 0},
    {"get_fm_sources:", nullptr, 0, 'y', 0, 0},
    {"set_fm_source:enabled:", nullptr, 0, 'i', -1, 0},
    {"delete_sources_by_index:", "delete_sources_by_index:count:", 0, 'i', kBadArgument, 4},
    {"load_gfm_file:overwrite:", nullptr, 0, 'i', -1, 0},
    {"make_gfms_from_files:", nullptr, 0, 'i', -1, 0},
    {"set_force_all_types:", nullptr, 0, 'n', 0, 0},
    {"get_fm_conflicts", nullptr, 0, 'y', 0, 0},
    {"enable_fm:enable:", nullptr, 0, 'n', 0, 0},
    {"fms_auto_disabled:", nullptr, 0, 'i', 0, 0},
    {"generate_tables:", nullptr, 0, 'i', -1, 0},
    {"new_agfm", nullptr, 0, 'i', -1, 0},
    {"set_agfm_info:info:", nullptr, 0, 'i', kBadArgument, 472},
    {"get_agfm_info:", nullptr, 0, 'y', 0, 0},
    {"get_agfm_edit:", nullptr, 0, 'y', 0, 0},
    {"get_gfm_info_by_fmpath:", nullptr, 0, 'y', 0, 0},
    {"delete_agfm:", nullptr, 0, 'i', -1, 0},
    {"save_agfm:", nullptr, 0, 'i', -1, 0},
    {"add_agfm_files:list:", nullptr, 0, 'y', 0, 1028},
    {"remove_agfm_files:list:", nullptr, 0, 'y', 0, 4},
    {"last_agfm_error_immediate:", "last_agfm_error:", 0, 's', 0, 0},
    {"set_agfm_matching:value:", nullptr, 0, 'y', 0, 0},
    {"enable_agfm:fms:", nullptr, 0, 'y', 0, 0},
    {"abl_info:", nullptr, 0, 'n', 0, 0},
    {"current_abl_set:", nullptr, 0, 'i', -1, 0},
    {"set_abl_set:keyref:", nullptr, -1, 'n', 0, 0},
    {"set_abl:block_size:keyref:", nullptr, -1, 'n', 0, 0},
    {"set_abl:offset:keyref:", nullptr, -1, 'n', 0, 0},
    {"set_user_abl_block_size:offset:keyref:", nullptr, 0, 'n', 0, 0},
    {"add_raid_set:block_size:type:name:", "add_raid_set:block_size:type:name:list:", 0, 'i', kBadArgument, 4},
    {"set_raid_set:block_size:type:name:", "set_raid_set:block_size:type:name:list:", 0, 'i', kBadArgument, 4},
    {"delete_raid_set_by_name:", nullptr, 0, 'i', -1, 0},
    {"get_raid_info:", "get_raid_info:info:", 0, 'y', 0, 0},
    {"set_raid_info:data:", nullptr, 0, 'i', -1, int32_t(sizeof(RaidSetInfo))},
    {"set_workspace_location:", nullptr, 0, 'i', -1, 0},
    {"get_workspace_location", nullptr, 0, 's', 0, 0},
    {"set_home_dir:", nullptr, 0, 'i', -1, 0},
    {"make_file_listing:options:", nullptr, 0, 'i', -1, 0},
    {"clone_target_list_for_source:flags:", nullptr, 0, 'y', 0, 0},
    {"isRecoveryDisk:", nullptr, 0, 'b', 0, 0},
};
// clang-format on

Value failure_of(const SyncRow &r, int32_t status) {
    switch (r.answer) {
        case 'i':
            return Value(status);
        case 'y':
            return empty_data();
        case 's':
            return Value(std::string());
        case 'b':
            return Value(false);
        default:
            return Value();
    }
}

}  // namespace

std::optional<EngineArg> records_from_link(const sklink::Value &v, int32_t element_size) {
    if (element_size <= 0) return std::nullopt;
    const sklink::Bytes &b = v.as_bytes();
    if (b.size() % size_t(element_size) != 0 || b.size() / size_t(element_size) > INT32_MAX)
        return std::nullopt;
    return EngineArg::records(std::string(reinterpret_cast<const char *>(b.data()), b.size()),
                              element_size);
}

bool engine_args_from_link(const char *codes, const sklink::Args &args, size_t n,
                           int32_t element_size, std::vector<EngineArg> *out, std::string *why) {
    out->clear();
    for (size_t i = 0; i < n && codes[i]; i++) {
        const Value nil;
        const Value &a = i < args.size() ? args[i] : nil;
        switch (codes[i]) {
            case 'i':
                out->push_back(EngineArg::i32(a.as_i32()));
                break;
            case 'I':
                out->push_back(EngineArg::u32(a.as_u32()));
                break;
            case 'q':
                out->push_back(EngineArg::i64(a.as_i64()));
                break;
            case 'b':
                out->push_back(EngineArg::i32(a.as_bool() ? 1 : 0));
                break;
            case 's':
                out->push_back(EngineArg::text(a.as_string()));
                break;
            case 'y': {
                auto r = records_from_link(a, element_size > 0 ? element_size : 1);
                if (!r) {
                    if (why)
                        *why = "argument " + std::to_string(i + 1) + " holds " +
                               std::to_string(a.as_bytes().size()) +
                               " bytes, not whole records of " + std::to_string(element_size);
                    return false;
                }
                out->push_back(std::move(*r));
                break;
            }
            default:
                out->push_back(EngineArg::pass(a));
                break;
        }
    }
    return true;
}

void ScanControl::set_engine_side(std::unique_ptr<EngineSide> side) {
    engine_side_ = std::move(side);
}

EngineSide &ScanControl::engine_side() {
    if (!engine_side_) engine_side_ = make_linked_engine(link_);
    return *engine_side_;
}

// ---- Asynchronous commands ----

sklink::Args ScanControl::async_answer(const char *selector, int32_t status,
                                       const sklink::Args &args) {
    const AsyncRow *row = nullptr;
    for (const AsyncRow &r : kAsync)
        if (std::string_view(selector) == r.selector) row = &r;
    if (!row) return {};
    auto set = [&] { return row->set_arg >= 0 ? args.at(size_t(row->set_arg)).as_i32() : 0; };
    switch (row->answer) {
        case Answer::scan:
            return {Value(status), Value(int64_t(0))};
        case Answer::recover:
            return {Value(status), empty_data()};
        case Answer::preview: {
            PreviewResult r;
            memset(&r, 0, sizeof r);
            r.status = status;
            return {Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(&r), sizeof r))};
        }
        case Answer::node_info:
        case Answer::tree:
            return {empty_data(), Value(status)};
        case Answer::status:
            return {Value(status)};
        case Answer::search:
            return {Value(status), Value(int32_t(0)), Value(set())};
        case Answer::scan_op:
            return {Value(status), Value(set()), Value(std::string())};
        case Answer::format:
            return {Value(status), Value(std::string())};
        case Answer::agfm:
            return {empty_data()};
        case Answer::wayfold:
            return {Value(status), Value()};
    }
    return {};
}

void ScanControl::send_to(const std::shared_ptr<sklink::Proxy> &target, const char *selector,
                          sklink::Args args) {
    if (!target) {
        log_printf("%s: no target, dropped", selector);
        return;
    }
    target->set_protocol(std::make_shared<sklink::Protocol>(sc_ui_protocol()));
    sklink::Result r = target->send(selector, std::move(args));
    if (!r.ok()) log_printf("%s: the target has gone, dropped (%s)", selector, r.message.c_str());
}

void ScanControl::async_command(Invocation &c) {
    const AsyncRow *row = nullptr;
    for (const AsyncRow &r : kAsync)
        if (c.selector() == r.selector) row = &r;
    const ScMethod *m = declared(c.selector());
    if (!row || !m) return;
    const size_t n = strlen(m->args) - 1;  // the last argument is the target
    std::shared_ptr<sklink::Proxy> target = c.arg(n).as_proxy();
    if (!target && c.selector() == "node_select:value:proxy:") target = ui();
    const char *self = row->selector;

    if (busy()) {
        log_printf("%s: busy %d", self, be_state());
        if (row->record) add_backend_error(row->record);
        send_to(target, row->completion, async_answer(self, kBusy, c.args()));
        return;
    }
    std::vector<EngineArg> args;
    std::string why;
    if (!engine_args_from_link(m->args, c.args(), n, row->element_size, &args, &why)) {
        log_printf("%s refused: %s", self, why.c_str());
        send_to(target, row->completion, async_answer(self, kBadArgument, c.args()));
        return;
    }
    if (row->swap) std::swap(args[0], args[1]);

    if (row->code == 13) {
        // The engine formats a medium of the current list.
        refresh_device_list(1);
    } else if (row->code == 15) {
        // Done inside the call: the engine's answer is the completion.
        set_busy(15);
        Value v = engine_side().call({row->engine, std::move(args)});
        set_busy(0);
        send_to(target, row->completion, {v.is_nil() ? empty_data() : v});
        return;
    }

    target_ = std::move(target);
    pending_ = row->completion;
    set_busy(row->code);
    bool sent = true;
    if (row->two_way)
        engine_side().call({row->engine, std::move(args)});
    else
        sent = engine_side().post({row->engine, std::move(args)});
    // No engine took it, or it answered without its completion: the
    // command fails rather than holding the busy code for good.
    if (!sent || (row->two_way && pending_ == row->completion)) {
        log_printf("%s: the engine did not run it", self);
        complete(row->completion, async_answer(self, -1, c.args()), false);
    }
}

void ScanControl::complete(const char *selector, sklink::Args args, bool report) {
    if (pending_.empty()) {
        log_printf("%s without a command waiting for it, dropped", selector);
        return;
    }
    pending_.clear();
    set_busy(0);
    send_to(std::exchange(target_, nullptr), selector, std::move(args));
    if (report) maybe_report_engine_accs();
}

// ---- Completions from the engine (main thread) ----

void ScanControl::scan_complete(int32_t status, int64_t n_keys) {
    complete("scan_complete:n_keys:", {Value(status), Value(n_keys)}, false);
}
void ScanControl::recover_complete(int32_t status, MemBuf *info) {
    complete("recover_complete:info:", {Value(status), Value(bytes_of_membuf(info))}, true);
}
void ScanControl::preview_recover_complete(MemBuf *result) {
    complete("recover_for_preview_complete:", {Value(bytes_of_membuf(result))}, false);
}
void ScanControl::node_info_complete1(MemBuf *infos, int32_t status) {
    complete("node_info_complete:status:", {Value(bytes_of_membuf(infos)), Value(status)}, true);
}
void ScanControl::node_select_complete(int32_t status) {
    complete("node_select_complete:", {Value(status)}, true);
}
void ScanControl::search_complete(int32_t status, int64_t count, int32_t set) {
    complete("search_complete:count:set:", {Value(status), Value(int32_t(count)), Value(set)},
             true);
}
void ScanControl::save_scan_file_complete(int32_t status) {
    complete("save_scan_file_complete:", {Value(status)}, true);
}
void ScanControl::load_scans_from_file_complete(int32_t status) {
    complete("load_scans_from_file_complete:", {Value(status)}, true);
}
void ScanControl::clone_complete(int32_t status) {
    complete("clone_complete:", {Value(status)}, true);
}
void ScanControl::scan_op_complete0(int32_t status, int32_t set, MemBuf *msg) {
    complete("scan_op_complete:set:msg:", {Value(status), Value(set), Value(text_of_membuf(msg))},
             true);
}
void ScanControl::tree_info_complete2(const TreeInfo *info, int32_t status) {
    Value data =
        info ? Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(info), sizeof *info))
             : empty_data();
    complete("tree_info_complete:status:", {std::move(data), Value(status)}, true);
}
void ScanControl::format_complete(MemBuf *msg) {
    int32_t status = msg ? msg->error : -1;
    complete("format_complete:msg:", {Value(status), Value(text_of_membuf(msg))}, true);
}
void ScanControl::wayfold_complete(int32_t status, MemBuf *msg) {
    Value text = msg ? Value(text_of_membuf(msg)) : Value();
    membuf_free(msg);
    complete("wayfold_complete:message:", {Value(status), std::move(text)}, true);
}

// ---- Synchronous commands ----

Value ScanControl::sync_command(Invocation &c) {
    const SyncRow *row = nullptr;
    for (const SyncRow &r : kSync)
        if (c.selector() == r.selector) row = &r;
    const ScMethod *m = declared(c.selector());
    if (!row || !m) return Value();
    if (row->busy != 0 && busy()) {
        log_printf("%s: busy %d", row->selector, be_state());
        if (row->busy > 0) add_backend_error(row->busy);
        return failure_of(*row, kBusy);
    }
    std::vector<EngineArg> args;
    std::string why;
    if (!engine_args_from_link(m->args, c.args(), strlen(m->args), row->element_size, &args,
                               &why)) {
        log_printf("%s refused: %s", row->selector, why.c_str());
        return failure_of(*row, row->fail);
    }
    Value v = engine_side().call({row->engine ? row->engine : row->selector, std::move(args)});
    return v.is_nil() ? failure_of(*row, row->fail) : v;
}

Value ScanControl::file_bytes_command(Invocation &c) {
    // Lengths the link could not carry are refused before the engine is asked
    // (the third argument of both commands).
    const int32_t length = c.arg(2).as_i32();
    if (length < 0 || uint32_t(length) > sklink::kDefaultMaxFrame) {
        log_printf("%s refused: length %d", c.selector().c_str(), length);
        return empty_data();
    }
    return sync_command(c);
}

void ScanControl::add_ui_commands(sklink::Servant &s) {
    for (const AsyncRow &r : kAsync)
        s.on(r.selector, [this](Invocation &c) {
            async_command(c);
            return Value();
        });
    for (const SyncRow &r : kSync)
        s.on(r.selector, [this](Invocation &c) { return sync_command(c); });
    s.on("file_data:offset:length:fork:", [this](Invocation &c) { return file_bytes_command(c); });
    s.on("media_data:start:length:", [this](Invocation &c) { return file_bytes_command(c); });

    s.on("set_raid_info:data:", [this](Invocation &c) {
        if (c.arg(1).as_bytes().size() != sizeof(RaidSetInfo)) {
            log_printf("set_raid_info:data: refused: %zu bytes", c.arg(1).as_bytes().size());
            return Value(int32_t(-1));
        }
        return sync_command(c);
    });
    s.on("get_current_abl:", [this](Invocation &c) {
        Value v =
            engine_side().call({"get_current_abl:keyref:", {EngineArg::i64(c.arg(0).as_i64())}});
        if (v.as_bytes().size() != 16) return Value(sklink::Bytes(16, 0));
        return v;
    });
    s.on("set_fm_enable:to_value:", [this](Invocation &c) {
        if (busy()) {
            add_backend_error(302);
            return Value(kBusy);
        }
        const std::string key = c.arg(0).as_string() + "/enabled";
        Value v =
            engine_side().call({"set_fm_property:to_value:test:",
                                {EngineArg::text(key), EngineArg::pass(Value(c.arg(1).as_bool())),
                                 EngineArg::i32(0)}});
        return v.is_nil() ? Value(int32_t(-1)) : v;
    });
    s.on("set_recovery_dir:", [this](Invocation &c) {
        engine_side().call({"set_recovery_dir:", {EngineArg::text(c.arg(0).as_string())}});
        return Value(int32_t(0));
    });
    s.on("runTaskAtPath:withArguments:", [this](Invocation &c) {
        // Only a list of texts is an argument list: anything else would be
        // read as some other list than the one sent.
        std::vector<std::string> args;
        bool texts = c.arg(1).is(Value::Type::array);
        for (const Value &e : c.arg(1).as_array()) {
            texts = texts && e.is(Value::Type::string);
            if (texts) args.push_back(e.as_string());
        }
        if (!texts) {
            log_printf("runTaskAtPath:withArguments: refused: arguments that are not texts");
            return Value(sklink::Dict{{"status", Value(int32_t(-1))}});
        }
        const std::string path = c.arg(0).as_string();
        // A refusal never waits for the engine thread.
        const TaskRowKind kind = task_row_for(path, args);
        if (kind == TaskRowKind::none) {
            log_printf("task: %s with these %zu arguments is not a program the backend runs",
                       path.c_str(), args.size());
            return Value(sklink::Dict{{"status", Value(int32_t(-1))}});
        }
        if (kind == TaskRowKind::main_thread) {
            TaskResult r = task_run(path, args);
            sklink::Dict d{{"status", Value(r.status)}};
            if (r.has_output)
                d["output"] = Value(sklink::bytes_from(
                    reinterpret_cast<const uint8_t *>(r.output.data()), r.output.size()));
            return Value(std::move(d));
        }
        Value v = engine_side().call(
            {"runTaskAtPath:withArguments:",
             {EngineArg::text(c.arg(0).as_string()), EngineArg::pass(c.arg(1))}});
        if (v.is_nil()) return Value(sklink::Dict{{"status", Value(int32_t(-1))}});
        return v;
    });
    s.on("get_log_filename_immediate:", [](Invocation &c) {
        const char *name = log_get_filename(c.arg(0).as_i32());
        return Value(std::string(name ? name : ""));
    });
    s.on("belog:", [](Invocation &c) {
        if (c.arg(0).is_nil()) return Value();
        log_push_prefix("UI");
        log_printf("%s", c.arg(0).as_string().c_str());
        log_pop_prefix();
        return Value();
    });
}
