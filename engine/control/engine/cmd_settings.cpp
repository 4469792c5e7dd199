// Settings, file-module and learned-type commands.
#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/fmhooks/fm_hooks.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/fsutil/dirs.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_outputs.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/src_comm.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int32_t kFmInfoReserve = 32768;
constexpr size_t kHomeMax = 1023;

}  // namespace

void ScanEngine::set_default_prefs(bool) {
    CmdFrame frame("-[ScanEngine set_default_prefs:]");
    prefs_reset_keep_global();
    prefs_save();
    fm_reset_defaults();
    get_prefs();
    frame.exit_void();
}

MemBuf *ScanEngine::get_fm_info(int32_t kind) {
    CmdFrame frame("-[ScanEngine get_fm_info:]");
    MemBuf *mb = membuf_new();
    if (mb) {
        membuf_reserve(mb, kFmInfoReserve);
        if (fm_encode_info(mb, kind) != 0) log_printf("fm_encode_info failed");
    }
    return frame.exit_ptr(mb);
}

int ScanEngine::set_fm_property(const std::string &path, const FmPropertyValue &value, int test) {
    CmdFrame frame("-[ScanEngine set_fm_property:to_value:test:]");
    size_t slash = path.rfind('/');
    std::string node = slash == std::string::npos ? "" : path.substr(0, slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const char *n = name.c_str(), *p = node.c_str();
    int rc;
    switch (value.kind) {
        case FmPropertyValue::NIL:
            rc = fm_property_remove_by_path(p, n, test);
            if (rc < 0)
                log_printf("Removing property \"%s\" from node \"%s\" failed: %s", n, p,
                           engine_errors_string());
            else if (!test)
                log_printf("Removed property \"%s\" from node \"%s\"", n, p);
            return frame.exit(rc);
        case FmPropertyValue::STRING:
            rc = fm_property_set_string_by_path(p, n, value.text.c_str());
            if (rc < 0)
                log_printf("Setting property \"%s\" of node \"%s\" to \"%s\" failed: %s", n, p,
                           value.text.c_str(), engine_errors_string());
            else
                log_printf("Set property \"%s\" of node \"%s\" to \"%s\"", n, p,
                           value.text.c_str());
            return frame.exit(rc);
        case FmPropertyValue::FLOAT:
            log_printf("Setting property \"%s\" of node \"%s\" to %f", n, p, value.real);
            rc = fm_property_set_float_by_path(p, n, value.real);
            if (rc < 0) {
                log_printf("Setting property \"%s\" of node \"%s\" to %f failed: %s", n, p,
                           value.real, engine_errors_string());
                return frame.exit(rc);
            }
            log_printf("Set property \"%s\" of node \"%s\" to %f", n, p, value.real);
            return frame.exit(0);
        case FmPropertyValue::INTEGER:
            log_printf("Setting property \"%s\" of node \"%s\" to %lld", n, p,
                       (long long)value.integer);
            rc = fm_property_set_int_by_path_test(p, n, value.integer, test);
            if (rc < 0)
                log_printf("Setting property \"%s\" of node \"%s\" to %lld failed: %s", n, p,
                           (long long)value.integer, engine_errors_string());
            else if (!test)
                log_printf("Set property \"%s\" of node \"%s\" to %lld", n, p,
                           (long long)value.integer);
            return frame.exit(rc);
        case FmPropertyValue::OTHER:
            break;
    }
    log_printf("set_fm_property: bad object class");
    return frame.exit(-15);
}

int ScanEngine::generate_tables(const std::string &folder) {
    CmdFrame frame("-[ScanEngine generate_tables:]");
    log_printf("Generating tables into directory \"%s\"", folder.c_str());
    int rc;
    {
        BeAsRealUser as_user;
        rc = fm_generate_tables();
    }
    if (rc == 0)
        log_printf("Generating tables successful.");
    else
        log_printf("Generating tables failed: %s", engine_errors_string());
    return frame.exit(rc);
}

int ScanEngine::generate_strings(const char *path) {
    CmdFrame frame("-[ScanEngine generate_strings:]");
    log_printf("Generating and appending strings to file \"%s\"", path ? path : "");
    char cwd[PATH_MAX];
    log_printf("cwd = %s", getcwd(cwd, sizeof cwd) ? cwd : "");
    BeAsRealUser as_user;  // the file is the user's
    int rc = fm_write_strings(path);
    if (rc != 0) {
        log_printf("Generating strings failed: %s", engine_errors_string());
        return frame.exit(rc);
    }
    rc = bestatus_generate_strings(path);
    if (rc == 0) log_printf("Generated strings successfully.");
    return frame.exit(rc);
}

const char *ScanEngine::error_list_str() {
    return engine_errors_string_or_null();
}

std::string ScanEngine::error_texts() {
    return engine_error_texts();
}

// The home must be a real folder of the real user (made 0700 when missing),
// never a link or someone else's folder; nothing changes otherwise.
int ScanEngine::set_home_dir(const char *home) {
    CmdFrame frame("-[ScanEngine set_home_dir:]");
    if (!home || !home[0] || home[0] != '/' || strlen(home) > kHomeMax) return frame.exit(-15);
    std::string support = std::string(home) + "/.config/" + be_app_name();
    {
        BeAsRealUser as_user;
        struct stat st;
        if (lstat(home, &st) != 0) {
            if (errno != ENOENT || mkdir(home, 0700) != 0 || lstat(home, &st) != 0) {
                log_printf_errno("set_home_dir: can't make \"%s\"", home);
                return frame.exit(-15);
            }
        }
        if (!S_ISDIR(st.st_mode) || st.st_uid != be_real_uid()) {
            log_printf("set_home_dir: \"%s\" is not a folder of the user", home);
            return frame.exit(-15);
        }
        int rc = make_dir_path(support.c_str());
        if (rc != 0) return frame.exit(rc);
    }
    be_set_user_home(home);
    prefs_set_home(home);
    notify_post("SetHomeDir", const_cast<char *>(home));
    return frame.exit(0);
}

int ScanEngine::make_gfms_from_files(const std::vector<std::string> &paths) {
    CmdFrame frame("-[ScanEngine make_gfms_from_files:]");
    const FmHooks *h = engine_fm_hooks();
    if (!h->gfm_from_samples) return frame.exit(kFmhNotRegistered);
    std::vector<const char *> list;
    for (const std::string &p : paths) list.push_back(p.c_str());
    BeAsRealUser as_user;
    return frame.exit(h->gfm_from_samples(list.data(), int32_t(list.size())));
}

void ScanEngine::set_force_all_types(int32_t flag) {
    CmdFrame frame("-[ScanEngine set_force_all_types:]");
    fmh_set_force_all_types(flag);
    frame.exit_void();
}

int ScanEngine::load_gfm_file(const std::string &path, int overwrite) {
    CmdFrame frame("-[ScanEngine load_gfm_file:overwrite:]");
    const FmHooks *h = engine_fm_hooks();
    if (!h->gfm_load_file) return frame.exit(kFmhNotRegistered);
    BeAsRealUser as_user;
    return frame.exit(h->gfm_load_file(path.c_str(), overwrite));
}

int ScanEngine::delete_sources_by_index(const int32_t *indexes, int32_t count) {
    CmdFrame frame("-[ScanEngine delete_sources_by_index:count:]");
    const FmHooks *h = engine_fm_hooks();
    if (!h->gfm_delete_sources) return frame.exit(kFmhNotRegistered);
    return frame.exit(h->gfm_delete_sources(indexes, count));
}

MemBuf *ScanEngine::get_fm_sources(int32_t flags) {
    CmdFrame frame("-[ScanEngine get_fm_sources:]");
    MemBuf *mb = membuf_new();
    mb->element_size = int32_t(sizeof(SrcComm));
    if (flags & 4) fm_src_append_by_name(loc_str("Typelore"), mb);
    if (flags & 2) fm_src_append_by_name(loc_str("Generic"), mb);
    if (flags & 1) fm_src_append_by_name(loc_str("Built-in"), mb);
    return frame.exit_ptr(mb);
}

int ScanEngine::set_fm_source(int32_t index, int enabled) {
    CmdFrame frame("-[ScanEngine set_fm_source:enabled:]");
    return frame.exit(fm_source_set_enabled(cbr, index, enabled));
}

MemBuf *ScanEngine::get_fm_conflicts() {
    CmdFrame frame("-[ScanEngine get_fm_conflicts]");
    const FmHooks *h = engine_fm_hooks();
    MemBuf *mb = membuf_new();
    if (h->gfm_get_fm_conflicts) h->gfm_get_fm_conflicts(mb);
    return frame.exit_ptr(mb);
}

void ScanEngine::enable_fm(const char *fm_path, int enable) {
    CmdFrame frame("-[ScanEngine enable_fm:enable:]");
    const FmHooks *h = engine_fm_hooks();
    if (h->gfm_enable_fm && fm_path) h->gfm_enable_fm(fm_path, enable, 0);
    frame.exit_void();
}

int32_t ScanEngine::fms_auto_disabled(int32_t clear) {
    CmdFrame frame("-[ScanEngine fms_auto_disabled:]");
    const FmHooks *h = engine_fm_hooks();
    int32_t n = h->gfm_fms_auto_disabled ? h->gfm_fms_auto_disabled(clear) : 0;
    frame.exit(n);
    return n;
}

int32_t ScanEngine::new_agfm() {
    CmdFrame frame("-[ScanEngine new_agfm]");
    const FmHooks *h = engine_fm_hooks();
    return frame.exit(h->agfm_new ? h->agfm_new() : -1);
}

int ScanEngine::set_agfm_info(int32_t id, MemBuf *info) {
    CmdFrame frame("-[ScanEngine set_agfm_info:info:]");
    const FmHooks *h = engine_fm_hooks();
    int rc = kFmhNotRegistered;
    if (!info || !info->data ||
        int64_t(info->count) * (info->element_size > 0 ? info->element_size : 1) < kAgfmInfoSize)
        rc = -15;
    else if (h->agfm_set_info)
        rc = h->agfm_set_info(id, info->data);
    membuf_free(info);
    return frame.exit(rc);
}

MemBuf *ScanEngine::get_agfm_info(int32_t id) {
    CmdFrame frame("-[ScanEngine get_agfm_info:]");
    const FmHooks *h = engine_fm_hooks();
    MemBuf *mb = membuf_new();
    membuf_append(mb, nullptr, kAgfmInfoSize);
    memset(mb->data, 0, kAgfmInfoSize);
    int rc = h->agfm_get_info ? h->agfm_get_info(id, mb->data) : kFmhNotRegistered;
    if (rc != 0) {
        membuf_free(mb);
        mb = nullptr;
    }
    return frame.exit_ptr(mb);
}

namespace {
std::string text_of(const MemBuf *mb) {
    if (!mb || !mb->data) return {};
    size_t n = size_t(mb->count) * size_t(mb->element_size > 0 ? mb->element_size : 1);
    return std::string(mb->data, strnlen(mb->data, n));
}
}  // namespace

MemBuf *ScanEngine::get_agfm_edit(MemBuf *path) {
    CmdFrame frame("-[ScanEngine get_agfm_edit:]");
    std::string p = text_of(path);
    membuf_free(path);
    const FmHooks *h = engine_fm_hooks();
    return frame.exit_ptr(h->agfm_get_edit ? h->agfm_get_edit(p.c_str()) : nullptr);
}

MemBuf *ScanEngine::get_gfm_info_by_fmpath(MemBuf *fm_path) {
    CmdFrame frame("-[ScanEngine get_gfm_info_by_fmpath:]");
    std::string p = text_of(fm_path);
    membuf_free(fm_path);
    const FmHooks *h = engine_fm_hooks();
    return frame.exit_ptr(h->gfm_get_info_by_fmpath ? h->gfm_get_info_by_fmpath(p.c_str())
                                                    : nullptr);
}

int ScanEngine::delete_agfm(int32_t id) {
    CmdFrame frame("-[ScanEngine delete_agfm:]");
    const FmHooks *h = engine_fm_hooks();
    return frame.exit(h->agfm_delete ? h->agfm_delete(id) : kFmhNotRegistered);
}

int ScanEngine::save_agfm(int32_t id) {
    CmdFrame frame("-[ScanEngine save_agfm:]");
    const FmHooks *h = engine_fm_hooks();
    return frame.exit(h->agfm_save ? h->agfm_save(id) : kFmhNotRegistered);
}

MemBuf *ScanEngine::add_agfm_files(int32_t id, MemBuf *samples) {
    CmdFrame frame("-[ScanEngine add_agfm_files:list:]");
    const FmHooks *h = engine_fm_hooks();
    return frame.exit_ptr(h->agfm_add_files ? h->agfm_add_files(id, samples) : nullptr);
}

MemBuf *ScanEngine::remove_agfm_files(int32_t id, MemBuf *serials) {
    CmdFrame frame("-[ScanEngine remove_agfm_files:list:]");
    const FmHooks *h = engine_fm_hooks();
    return frame.exit_ptr(h->agfm_remove_files ? h->agfm_remove_files(id, serials) : nullptr);
}

MemBuf *ScanEngine::last_agfm_error(int32_t id) {
    CmdFrame frame("-[ScanEngine last_agfm_error:]");
    const FmHooks *h = engine_fm_hooks();
    return frame.exit_ptr(h->agfm_last_error ? h->agfm_last_error(id) : nullptr);
}

MemBuf *ScanEngine::set_agfm_matching(int32_t id, int32_t level) {
    CmdFrame frame("-[ScanEngine set_agfm_matching:value:]");
    const FmHooks *h = engine_fm_hooks();
    return frame.exit_ptr(h->agfm_set_matching ? h->agfm_set_matching(id, level) : nullptr);
}

MemBuf *ScanEngine::enable_agfm(int32_t id, MemBuf *fm_paths) {
    CmdFrame frame("-[ScanEngine enable_agfm:fms:]");
    const FmHooks *h = engine_fm_hooks();
    return frame.exit_ptr(h->agfm_enable_fms ? h->agfm_enable_fms(id, fm_paths) : nullptr);
}
