// The engine object: every command runs on the engine thread, one at a
// time, inside a command frame. The connection object reaches it only
// through EngineLink.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class ScProtocolForEngine;
struct FileSystem;
struct MediaInfo;
struct MemBuf;
struct TempFiles;

// A value for set_fm_property:to_value:test:.
struct FmPropertyValue {
    enum Kind { NIL, STRING, FLOAT, INTEGER, OTHER } kind = NIL;
    std::string text;
    double real = 0;
    int64_t integer = 0;
};

class ScanEngine {
  public:
    // Runs the start-up steps on the calling (engine) thread; null when no
    // workspace folder can be made. post_self queues a command to this
    // engine (for observers).
    static ScanEngine *init_with_parent(
        ScProtocolForEngine *control,
        std::function<void(std::function<void(ScanEngine &)>)> post_self);
    ~ScanEngine();
    // Queues a command to this engine, from any thread.
    void queue_self(std::function<void(ScanEngine &)> cmd);

    // Quit: settings written, "EngineQuitting" posted, log closed, the
    // recovered files removed. The thread ends after it.
    void quit();

    // ---- Scan management ----
    MemBuf *get_scans_info();
    MemBuf *get_scans_info_from_file(const char *path);
    int delete_scan(int64_t keyref);
    int delete_all_scans();
    bool is_scan_slot_available();
    void save_scan_file(const std::string &path, MemBuf *keyrefs);  // frees keyrefs
    void load_scans_from_file(const std::string &path, const std::string &keyrefs);
    MemBuf *get_scans_readiness();
    void devices_refreshed();
    MemBuf *get_media_choices_for_scan(int64_t keyref, int32_t options);
    int get_media_info(MediaInfo *out, int32_t media_id);
    int get_archived_media_info(MediaInfo *out, int64_t keyref);
    int set_media(int32_t media_id, int64_t keyref);
    void get_resume_info_for_scan(int64_t keyref, MemBuf *out);
    int set_workspace_location(const std::string &location);
    MemBuf *get_workspace_location();
    int ready_to_respond();
    int find_devices() { return 0; }
    void devices_removed();
    void load_existing_scans();

    // ---- Settings ----
    void reread_prefs();
    void set_default_prefs(bool unused);
    MemBuf *get_fm_info(int32_t kind);
    int set_fm_property(const std::string &path, const FmPropertyValue &value, int test);
    int generate_tables(const std::string &folder);
    int generate_strings(const char *path);
    const char *error_list_str();
    int set_home_dir(const char *home);
    void get_prefs();
    void load_prefs();
    void maybe_report_nondefaults();

    // ---- File modules and learned types ----
    int make_gfms_from_files(const std::vector<std::string> &paths);
    void set_force_all_types(int32_t flag);
    int load_gfm_file(const std::string &path, int overwrite);
    int delete_sources_by_index(const int32_t *indexes, int32_t count);
    MemBuf *get_fm_sources(int32_t flags);
    int set_fm_source(int32_t index, int enabled);
    MemBuf *get_fm_conflicts();
    void enable_fm(const char *fm_path, int enable);
    int32_t fms_auto_disabled(int32_t clear);
    int32_t new_agfm();
    int set_agfm_info(int32_t id, MemBuf *info);  // frees info
    MemBuf *get_agfm_info(int32_t id);
    MemBuf *get_agfm_edit(MemBuf *path);              // frees path
    MemBuf *get_gfm_info_by_fmpath(MemBuf *fm_path);  // frees fm_path
    int delete_agfm(int32_t id);
    int save_agfm(int32_t id);
    MemBuf *add_agfm_files(int32_t id, MemBuf *samples);
    MemBuf *remove_agfm_files(int32_t id, MemBuf *serials);
    MemBuf *last_agfm_error(int32_t id);
    MemBuf *set_agfm_matching(int32_t id, int32_t level);
    MemBuf *enable_agfm(int32_t id, MemBuf *fm_paths);

    // Fields other commands use.
    ScProtocolForEngine *control() const { return control_; }
    TempFiles *tfroot() const { return tfroot_; }
    FileSystem *cbr = nullptr;
    std::string recovery_dir;
    int64_t sre_start = 0, sre_end = 0, sre_count = 0;
    int32_t scan_usleep = 0;
    int32_t m_state = 0;
    pthread_t thread{};

  private:
    ScanEngine() = default;
    int make_workspace();
    int write_scan_file(const std::string &path, MemBuf *keyrefs);

    ScProtocolForEngine *control_ = nullptr;
    TempFiles *tfroot_ = nullptr;
    std::function<void(std::function<void(ScanEngine &)>)> post_self_;
    int devices_observer_ = -1;
};

// The one engine, set at the end of its start-up (null before and after).
ScanEngine *fe_engine();
