#include "engine/control/scancontrol/engine_side.h"

#include "engine/control/engine/engine_link.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/include/media_info.h"
#include "engine/include/node_info.h"
#include "engine/include/raid_set_info.h"

#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>

MemBuf *membuf_of_records(const EngineArg &a) {
    int32_t size = a.element_size > 0 ? a.element_size : 1;
    MemBuf *mb = membuf_alloc(0, 0);
    if (!mb) return nullptr;
    mb->element_size = size;
    size_t n = a.bytes.size() / size_t(size) * size_t(size);
    if (n && !membuf_append(mb, a.bytes.data(), int32_t(n / size_t(size)))) {
        membuf_free(mb);
        return nullptr;
    }
    return mb;
}

MemBuf *membuf_of_text(const std::string &text) {
    MemBuf *mb = membuf_alloc(0, 0);
    if (!mb) return nullptr;
    mb->element_size = 1;
    if (!membuf_append(mb, text.c_str(), int32_t(text.size() + 1))) {
        membuf_free(mb);
        return nullptr;
    }
    mb->count = int32_t(text.size());
    return mb;
}

sklink::Bytes bytes_of_membuf(MemBuf *mb) {
    sklink::Bytes out;
    if (mb && mb->data && mb->count > 0) {
        size_t es = mb->element_size > 0 ? size_t(mb->element_size) : 1;
        out =
            sklink::bytes_from(reinterpret_cast<const uint8_t *>(mb->data), size_t(mb->count) * es);
    }
    if (mb) membuf_free(mb);
    return out;
}

std::string text_of_membuf(MemBuf *mb) {
    std::string out;
    if (mb && mb->data && mb->count > 0) {
        size_t es = mb->element_size > 0 ? size_t(mb->element_size) : 1;
        size_t n = size_t(mb->count) * es;
        out.assign(mb->data, strnlen(mb->data, n));
    }
    if (mb) membuf_free(mb);
    return out;
}

namespace {

using sklink::Value;
using Fn = std::function<Value(ScanEngine &, const EngineCall &)>;

int32_t I(const EngineCall &c, size_t i) {
    return i < c.args.size() ? int32_t(c.args[i].number) : 0;
}
int64_t Q(const EngineCall &c, size_t i) {
    return i < c.args.size() ? c.args[i].number : 0;
}
const std::string &S(const EngineCall &c, size_t i) {
    static const std::string empty;
    return i < c.args.size() ? c.args[i].bytes : empty;
}
MemBuf *R(const EngineCall &c, size_t i) {
    static const EngineArg none = EngineArg::records({}, 8);
    return membuf_of_records(i < c.args.size() ? c.args[i] : none);
}
MemBuf *T(const EngineCall &c, size_t i) {
    return membuf_of_text(S(c, i));
}
const Value &V(const EngineCall &c, size_t i) {
    static const Value nil;
    return i < c.args.size() ? c.args[i].value : nil;
}
Value data(MemBuf *mb) {
    return Value(bytes_of_membuf(mb));
}
Value record(const void *p, size_t n) {
    return Value(sklink::bytes_from(static_cast<const uint8_t *>(p), n));
}
Value empty_data() {
    return Value(sklink::Bytes{});
}

FmPropertyValue property_of(const Value &v) {
    FmPropertyValue p;
    switch (v.type()) {
        case Value::Type::nil:
            p.kind = FmPropertyValue::NIL;
            break;
        case Value::Type::string:
            p.kind = FmPropertyValue::STRING;
            p.text = v.as_string();
            break;
        case Value::Type::real:
            p.kind = FmPropertyValue::FLOAT;
            p.real = v.as_double();
            break;
        case Value::Type::boolean:
            p.kind = FmPropertyValue::INTEGER;
            p.integer = v.as_bool() ? 1 : 0;
            break;
        case Value::Type::int32:
            p.kind = FmPropertyValue::INTEGER;
            p.integer = v.as_i32();
            break;
        case Value::Type::uint32:
            p.kind = FmPropertyValue::INTEGER;
            p.integer = v.as_u32();
            break;
        case Value::Type::int64:
            p.kind = FmPropertyValue::INTEGER;
            p.integer = v.as_i64();
            break;
        default:
            p.kind = FmPropertyValue::OTHER;
            break;
    }
    return p;
}

std::vector<std::string> strings_of(const Value &v) {
    std::vector<std::string> out;
    if (v.is(Value::Type::string)) out.push_back(v.as_string());
    for (const Value &e : v.as_array())
        if (e.is(Value::Type::string)) out.push_back(e.as_string());
    return out;
}

// The engine's selectors, each taking the converted arguments in order.
const std::unordered_map<std::string_view, Fn> &engine_table() {
    static const std::unordered_map<std::string_view, Fn> t = {
        // Asynchronous commands: the completion is the answer.
        {"start_scan_type:with_id:", [](ScanEngine &e, const EngineCall &c) { e.start_scan_type(I(c, 0), I(c, 1)); return Value(); }},
        {"resume_scan:", [](ScanEngine &e, const EngineCall &c) { e.resume_scan(Q(c, 0)); return Value(); }},
        {"recover_scan:", [](ScanEngine &e, const EngineCall &c) { e.recover_scan(Q(c, 0)); return Value(); }},
        {"recover_list:", [](ScanEngine &e, const EngineCall &c) { e.recover_list(R(c, 0)); return Value(); }},
        {"recover_file_for_preview_async:", [](ScanEngine &e, const EngineCall &c) { e.recover_file_for_preview_async(Q(c, 0)); return Value(); }},
        {"node_info_async:", [](ScanEngine &e, const EngineCall &c) { e.node_info_async(Q(c, 0)); return Value(); }},
        {"node_info_list_async:", [](ScanEngine &e, const EngineCall &c) { e.node_info_list_async(R(c, 0)); return Value(); }},
        {"node_children_info_async:", [](ScanEngine &e, const EngineCall &c) { e.node_children_info_async(Q(c, 0)); return Value(); }},
        {"node_children_page:start:count:", [](ScanEngine &e, const EngineCall &c) { e.node_children_page_async(Q(c, 0), I(c, 1), I(c, 2)); return Value(); }},
        {"node_select:value:", [](ScanEngine &e, const EngineCall &c) { e.node_select(R(c, 0), I(c, 1)); return Value(); }},
        {"node_select_list:value:", [](ScanEngine &e, const EngineCall &c) { e.node_select_list(R(c, 0), I(c, 1)); return Value(); }},
        {"search_list:by_name:criteria:result:", [](ScanEngine &e, const EngineCall &c) { e.search_list_by_name(R(c, 0), S(c, 1), uint32_t(Q(c, 2)), I(c, 3)); return Value(); }},
        {"search_list:by_size:to:criteria:result:", [](ScanEngine &e, const EngineCall &c) { e.search_list_by_size(R(c, 0), Q(c, 1), Q(c, 2), uint32_t(Q(c, 3)), I(c, 4)); return Value(); }},
        {"search_list:by_date:to:criteria:result:", [](ScanEngine &e, const EngineCall &c) { e.search_list_by_date(R(c, 0), Q(c, 1), Q(c, 2), uint32_t(Q(c, 3)), I(c, 4)); return Value(); }},
        {"comb_search:operation:result:options:", [](ScanEngine &e, const EngineCall &c) { e.comb_search(R(c, 0), I(c, 1), I(c, 2), I(c, 3)); return Value(); }},
        {"scan_op:operation:result:options:", [](ScanEngine &e, const EngineCall &c) { e.scan_op(R(c, 0), I(c, 1), I(c, 2), I(c, 3)); return Value(); }},
        {"save_scan_file:keyrefs:", [](ScanEngine &e, const EngineCall &c) { e.save_scan_file(S(c, 0), R(c, 1)); return Value(); }},
        {"load_scans_from_file:keyrefs:", [](ScanEngine &e, const EngineCall &c) { e.load_scans_from_file(S(c, 0), S(c, 1)); return Value(); }},
        {"tree_info:flags:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.tree_info(Q(c, 0), I(c, 1)))); }},
        {"tree_info_selected_async", [](ScanEngine &e, const EngineCall &) { return Value(int32_t(e.tree_info_selected_async())); }},
        {"tree_info_list:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.tree_info_list(S(c, 0)))); }},
        {"start_clone_from:to_media:", [](ScanEngine &e, const EngineCall &c) { e.start_clone_to_media(I(c, 0), I(c, 1)); return Value(); }},
        {"start_clone_from:to_file:", [](ScanEngine &e, const EngineCall &c) { e.start_clone_to_file(I(c, 0), S(c, 1)); return Value(); }},
        {"start_format:name:", [](ScanEngine &e, const EngineCall &c) { e.start_format(I(c, 0), T(c, 1)); return Value(); }},
        {"start_format_with_path:name:whole:", [](ScanEngine &e, const EngineCall &c) { e.start_format_with_path(T(c, 0), T(c, 1), I(c, 2)); return Value(); }},
        {"start_wayfold:appPath:formatPartition:version:wf3URL:", [](ScanEngine &e, const EngineCall &c) { e.start_wayfold(T(c, 0), T(c, 1), I(c, 2), I(c, 3), T(c, 4)); return Value(); }},

        // Nodes and file data.
        {"node_info:with_keyref:", [](ScanEngine &e, const EngineCall &c) {
             NodeInfo info;
             memset(&info, 0, sizeof info);
             return e.node_info(&info, Q(c, 0)) == 0 ? record(&info, sizeof info) : empty_data();
         }},
        {"node_info_list:", [](ScanEngine &e, const EngineCall &c) { return data(e.node_info_list(R(c, 0))); }},
        {"node_children_info:", [](ScanEngine &e, const EngineCall &c) { return data(e.node_children_info(Q(c, 0))); }},
        {"node_parent:parent:", [](ScanEngine &e, const EngineCall &c) {
             int64_t parent = 0;
             int32_t st = e.node_parent(Q(c, 0), &parent);
             return Value(sklink::Array{Value(st), Value(parent)});
         }},
        {"fork_start:fork:", [](ScanEngine &e, const EngineCall &c) { return Value(e.fork_start(Q(c, 0), I(c, 1))); }},
        {"file_data:offset:length:fork:", [](ScanEngine &e, const EngineCall &c) { return data(e.file_data(Q(c, 0), Q(c, 1), Q(c, 2), I(c, 3))); }},
        {"file_extents:fork:", [](ScanEngine &e, const EngineCall &c) { return data(e.file_extents(Q(c, 0), I(c, 1))); }},
        {"media_data:start:length:", [](ScanEngine &e, const EngineCall &c) { return data(e.media_data(I(c, 0), Q(c, 1), Q(c, 2))); }},
        {"extended_attributes_for_keyref:", [](ScanEngine &e, const EngineCall &c) {
             auto attrs = e.extended_attributes_for_keyref(Q(c, 0));
             if (!attrs) return Value();
             sklink::Dict d;
             for (const XattrValue &x : *attrs)
                 d[x.name] = Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(x.data.data()), x.data.size()));
             return Value(std::move(d));
         }},
        {"compressed_info_for_keyref:", [](ScanEngine &e, const EngineCall &c) {
             auto info = e.compressed_info_for_keyref(Q(c, 0));
             return info ? record(info->data(), info->size()) : Value();
         }},
        {"get_root_keyrefs:", [](ScanEngine &e, const EngineCall &) {
             MemBuf *work = membuf_alloc(0, 0);
             if (!work) return empty_data();
             work->element_size = 8;
             e.get_root_keyrefs(work);
             return data(work);
         }},
        {"tree_info_selected", [](ScanEngine &e, const EngineCall &) {
             std::string r = e.tree_info_selected();
             return r.empty() ? Value() : record(r.data(), r.size());
         }},

        // Scans.
        {"get_scans_info", [](ScanEngine &e, const EngineCall &) { return data(e.get_scans_info()); }},
        {"get_scans_info_from_file:", [](ScanEngine &e, const EngineCall &c) { return data(e.get_scans_info_from_file(S(c, 0).c_str())); }},
        {"get_resume_info_for_scan:mb:", [](ScanEngine &e, const EngineCall &c) {
             MemBuf *work = membuf_alloc(0, 0);
             if (!work) return empty_data();
             e.get_resume_info_for_scan(Q(c, 0), work);
             return data(work);
         }},
        {"delete_scan:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.delete_scan(Q(c, 0)))); }},
        {"delete_all_scans", [](ScanEngine &e, const EngineCall &) { return Value(int32_t(e.delete_all_scans())); }},
        {"is_scan_slot_available", [](ScanEngine &e, const EngineCall &) { return Value(e.is_scan_slot_available()); }},
        {"get_scans_readiness", [](ScanEngine &e, const EngineCall &) { return data(e.get_scans_readiness()); }},
        {"get_media_choices_for_scan:options:", [](ScanEngine &e, const EngineCall &c) { return data(e.get_media_choices_for_scan(Q(c, 0), I(c, 1))); }},
        {"get_media_info:for_id:", [](ScanEngine &e, const EngineCall &c) {
             auto info = std::make_unique<MediaInfo>();
             memset(info.get(), 0, sizeof *info);
             return e.get_media_info(info.get(), I(c, 0)) == 0 ? record(info.get(), sizeof *info) : empty_data();
         }},
        {"get_archived_media_info:for_scan:", [](ScanEngine &e, const EngineCall &c) {
             auto info = std::make_unique<MediaInfo>();
             memset(info.get(), 0, sizeof *info);
             return e.get_archived_media_info(info.get(), Q(c, 0)) == 0 ? record(info.get(), sizeof *info) : empty_data();
         }},
        {"set_media:for_scan:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.set_media(I(c, 0), Q(c, 1)))); }},
        {"done_with_preview_file:", [](ScanEngine &e, const EngineCall &c) { e.done_with_preview_file(Q(c, 0)); return Value(); }},
        {"set_recovery_dir:", [](ScanEngine &e, const EngineCall &c) { e.set_recovery_dir(S(c, 0)); return Value(int32_t(0)); }},

        // Settings and file modules.
        {"reread_prefs", [](ScanEngine &e, const EngineCall &) { e.reread_prefs(); return Value(); }},
        {"set_default_prefs:", [](ScanEngine &e, const EngineCall &c) { e.set_default_prefs(I(c, 0) != 0); return Value(); }},
        {"get_fm_info:", [](ScanEngine &e, const EngineCall &c) { return data(e.get_fm_info(I(c, 0))); }},
        {"set_fm_property:to_value:test:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.set_fm_property(S(c, 0), property_of(V(c, 1)), I(c, 2)))); }},
        {"get_fm_sources:", [](ScanEngine &e, const EngineCall &c) { return data(e.get_fm_sources(I(c, 0))); }},
        {"set_fm_source:enabled:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.set_fm_source(I(c, 0), I(c, 1)))); }},
        {"delete_sources_by_index:count:", [](ScanEngine &e, const EngineCall &c) {
             const EngineArg &a = c.args.at(0);
             std::vector<int32_t> idx(size_t(a.count()));
             if (!idx.empty()) memcpy(idx.data(), a.bytes.data(), idx.size() * 4);
             return Value(int32_t(e.delete_sources_by_index(idx.data(), int32_t(idx.size()))));
         }},
        {"load_gfm_file:overwrite:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.load_gfm_file(V(c, 0).as_string(), I(c, 1)))); }},
        {"make_gfms_from_files:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.make_gfms_from_files(strings_of(V(c, 0))))); }},
        {"set_force_all_types:", [](ScanEngine &e, const EngineCall &c) { e.set_force_all_types(I(c, 0)); return Value(); }},
        {"get_fm_conflicts", [](ScanEngine &e, const EngineCall &) { return data(e.get_fm_conflicts()); }},
        {"enable_fm:enable:", [](ScanEngine &e, const EngineCall &c) { e.enable_fm(S(c, 0).c_str(), I(c, 1)); return Value(); }},
        {"fms_auto_disabled:", [](ScanEngine &e, const EngineCall &c) { return Value(e.fms_auto_disabled(I(c, 0))); }},
        {"generate_tables:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.generate_tables(V(c, 0).as_string()))); }},

        // Learned file types.
        {"new_agfm", [](ScanEngine &e, const EngineCall &) { return Value(e.new_agfm()); }},
        {"set_agfm_info:info:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.set_agfm_info(I(c, 0), R(c, 1)))); }},
        {"get_agfm_info:", [](ScanEngine &e, const EngineCall &c) { return data(e.get_agfm_info(I(c, 0))); }},
        {"get_agfm_edit:", [](ScanEngine &e, const EngineCall &c) { return data(e.get_agfm_edit(T(c, 0))); }},
        {"get_gfm_info_by_fmpath:", [](ScanEngine &e, const EngineCall &c) { return data(e.get_gfm_info_by_fmpath(T(c, 0))); }},
        {"delete_agfm:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.delete_agfm(I(c, 0)))); }},
        {"save_agfm:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.save_agfm(I(c, 0)))); }},
        {"add_agfm_files:list:", [](ScanEngine &e, const EngineCall &c) {
             MemBuf *list = R(c, 1);
             Value v = data(e.add_agfm_files(I(c, 0), list));
             membuf_free(list);
             return v;
         }},
        {"remove_agfm_files:list:", [](ScanEngine &e, const EngineCall &c) {
             MemBuf *list = R(c, 1);
             Value v = data(e.remove_agfm_files(I(c, 0), list));
             membuf_free(list);
             return v;
         }},
        {"last_agfm_error:", [](ScanEngine &e, const EngineCall &c) {
             // The engine keeps its text buffer: read it, then empty it.
             MemBuf *mb = e.last_agfm_error(I(c, 0));
             std::string text;
             if (mb && mb->data && mb->count > 0) {
                 size_t n = size_t(mb->count) * size_t(mb->element_size > 0 ? mb->element_size : 1);
                 text.assign(mb->data, strnlen(mb->data, n));
             }
             if (mb) mb->count = 0;
             return Value(std::move(text));
         }},
        {"set_agfm_matching:value:", [](ScanEngine &e, const EngineCall &c) { return data(e.set_agfm_matching(I(c, 0), I(c, 1))); }},
        {"enable_agfm:fms:", [](ScanEngine &e, const EngineCall &c) {
             // A list of the module paths as C strings, valid during the call.
             std::vector<std::string> paths = strings_of(V(c, 1));
             MemBuf *list = membuf_alloc(0, 0);
             if (!list) return empty_data();
             list->element_size = 8;
             for (const std::string &p : paths) membuf_push_ptr(list, uint64_t(uintptr_t(p.c_str())));
             Value v = data(e.enable_agfm(I(c, 0), list));
             membuf_free(list);
             return v;
         }},

        // Calibration.
        {"abl_info:", [](ScanEngine &e, const EngineCall &c) { return data(e.abl_info(Q(c, 0))); }},
        {"current_abl_set:", [](ScanEngine &e, const EngineCall &c) { return Value(e.current_abl_set(Q(c, 0))); }},
        {"get_current_abl:keyref:", [](ScanEngine &e, const EngineCall &c) {
             int64_t out[2] = {0, 0};
             e.get_current_abl(out, Q(c, 0));
             return record(out, sizeof out);
         }},
        {"set_abl_set:keyref:", [](ScanEngine &e, const EngineCall &c) { e.set_abl_set(I(c, 0), Q(c, 1)); return Value(); }},
        {"set_abl:block_size:keyref:", [](ScanEngine &e, const EngineCall &c) { e.set_abl_block_size(I(c, 0), I(c, 1), Q(c, 2)); return Value(); }},
        {"set_abl:offset:keyref:", [](ScanEngine &e, const EngineCall &c) { e.set_abl_offset(I(c, 0), Q(c, 1), Q(c, 2)); return Value(); }},
        {"set_user_abl_block_size:offset:keyref:", [](ScanEngine &e, const EngineCall &c) { e.set_user_abl(I(c, 0), Q(c, 1), Q(c, 2)); return Value(); }},

        // RAID sets.
        {"add_raid_set:block_size:type:name:list:", [](ScanEngine &e, const EngineCall &c) {
             MemBuf *ids = R(c, 0);
             int32_t r = e.add_raid_set(ids, I(c, 1), I(c, 2), S(c, 3).c_str());
             membuf_free(ids);
             return Value(r);
         }},
        {"set_raid_set:block_size:type:name:list:", [](ScanEngine &e, const EngineCall &c) {
             MemBuf *ids = R(c, 0);
             int32_t r = e.set_raid_set(ids, I(c, 1), I(c, 2), S(c, 3).c_str());
             membuf_free(ids);
             return Value(r);
         }},
        {"delete_raid_set_by_name:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.delete_raid_set_by_name(S(c, 0).c_str()))); }},
        {"get_raid_info:info:", [](ScanEngine &e, const EngineCall &c) {
             RaidSetInfo info;
             memset(&info, 0, sizeof info);
             return e.get_raid_info(S(c, 0).c_str(), &info) == 0 ? record(&info, sizeof info) : empty_data();
         }},
        {"set_raid_info:data:", [](ScanEngine &e, const EngineCall &c) {
             RaidSetInfo info;
             const std::string &b = S(c, 1);
             if (b.size() != sizeof info) return Value(int32_t(-1));
             memcpy(&info, b.data(), sizeof info);
             return Value(int32_t(e.set_raid_info(S(c, 0).c_str(), &info)));
         }},

        // Workspace, log and system.
        {"set_workspace_location:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.set_workspace_location(V(c, 0).as_string()))); }},
        {"get_workspace_location", [](ScanEngine &e, const EngineCall &) { return Value(text_of_membuf(e.get_workspace_location())); }},
        {"set_home_dir:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.set_home_dir(S(c, 0).c_str()))); }},
        {"make_file_listing:options:", [](ScanEngine &e, const EngineCall &c) { return Value(int32_t(e.make_file_listing(0, I(c, 1)))); }},
        {"clone_target_list_for_source:flags:", [](ScanEngine &e, const EngineCall &c) { return data(e.clone_target_list_for_source(I(c, 0), I(c, 1))); }},
        {"runTaskAtPath:withArguments:", [](ScanEngine &e, const EngineCall &c) {
             TaskResult r = e.run_task_at_path(S(c, 0), strings_of(V(c, 1)));
             sklink::Dict d;
             d["status"] = Value(r.status);
             if (r.has_output)
                 d["output"] = Value(sklink::bytes_from(reinterpret_cast<const uint8_t *>(r.output.data()), r.output.size()));
             return Value(std::move(d));
         }},
        {"isRecoveryDisk:", [](ScanEngine &e, const EngineCall &c) { return Value(e.is_recovery_disk(S(c, 0))); }},
    };
    return t;
}

class LinkedEngine : public EngineSide {
  public:
    explicit LinkedEngine(EngineLink &link) : link_(link) {}
    bool post(EngineCall call) override {
        const Fn *fn = find(call.selector);
        if (!fn || !link_.running()) return false;
        link_.post([fn, call = std::move(call)](ScanEngine &e) { (*fn)(e, call); });
        return true;
    }
    Value call(EngineCall call) override {
        const Fn *fn = find(call.selector);
        if (!fn || !link_.running()) return Value();
        // The box keeps the answer alive across the queue.
        auto box = link_.call([fn, call = std::move(call)](ScanEngine &e) {
            return std::make_shared<Value>((*fn)(e, call));
        });
        return box ? *box : Value();
    }

  private:
    static const Fn *find(const std::string &selector) {
        const auto &t = engine_table();
        auto it = t.find(selector);
        if (it == t.end()) {
            log_printf("No engine command %s", selector.c_str());
            return nullptr;
        }
        return &it->second;
    }
    EngineLink &link_;
};

}  // namespace

std::unique_ptr<EngineSide> make_linked_engine(EngineLink &link) {
    return std::make_unique<LinkedEngine>(link);
}
