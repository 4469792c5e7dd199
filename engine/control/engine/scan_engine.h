// The engine object: every command runs on the engine thread, one at a
// time, inside a command frame. The connection object reaches it only
// through EngineLink.
#pragma once

#include "engine/control/keyref/keyref.h"
#include "engine/control/wayfold/wayfold.h"
#include <pthread.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class CmdFrame;
class ScProtocolForEngine;
struct FileSystem;
struct MediaInfo;
struct Media;
struct MemBuf;
struct RaidSetInfo;
struct ScanContext;
struct TempFiles;

struct NodeInfo;
struct SearchInfo;

// What runTaskAtPath:withArguments: answers: the start or exit status and,
// once the program ran, the bytes it printed.
struct TaskResult {
    int32_t status = -1;
    bool has_output = false;
    std::string output;
};

// The programs runTaskAtPath:withArguments: may start, by absolute path
// (resolved here; false for a relative path or no regular file). It starts
// empty, so that every request is refused until this process registers a
// program; the peer can only name an entry.
bool task_allow_program(const char *path);
// A row for that program with exactly these arguments; main_thread rows are
// answered where the request arrives, not on the engine thread, so that
// they answer while a command runs or the engine hangs, and their program
// is killed when it runs past limit.
bool task_allow_program_with_arguments(
    const char *path, const std::vector<std::string> &args, bool main_thread,
    std::chrono::milliseconds limit = std::chrono::seconds(15));
void task_clear_programs();
enum class TaskRowKind { none, engine, main_thread };
TaskRowKind task_row_for(const std::string &path, const std::vector<std::string> &args);
// Runs a request the table allows, from any thread; status -1 and nothing
// run otherwise.
TaskResult task_run(const std::string &path, const std::vector<std::string> &args);

// One extended attribute of a node, as extended_attributes_for_keyref:
// answers it.
struct XattrValue {
    std::string name;
    std::string data;
};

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
    // Tells the application what the loaded scans carry (an interrupted
    // scan's message): run when it attaches.
    void tell_scan_notes();

    // ---- Scans: each sends exactly one scan_complete:n_keys: ----
    // type 1 Quick Scan, 2 Deleted Files Scan, anything else the Deep Scan.
    void start_scan_type(int32_t type, int32_t media_id);
    void resume_scan(int64_t keyref);
    // The outcome of a scan body as the completion's status; reports the
    // sentence and sets the summary line.
    int post_scan_status(int result, ScanContext *c);

    // ---- Recovery ----
    void set_recovery_dir(const std::string &text);
    void recover_scan(int64_t keyref);
    void recover_list(MemBuf *keyrefs);  // int64 keyrefs; frees the MemBuf
    void recover_file_for_preview_async(int64_t keyref);
    void done_with_preview_file(int64_t keyref);

    // ---- Settings ----
    void reread_prefs();
    void set_default_prefs(bool unused);
    MemBuf *get_fm_info(int32_t kind);
    int set_fm_property(const std::string &path, const FmPropertyValue &value, int test);
    int generate_tables(const std::string &folder);
    int generate_strings(const char *path);
    const char *error_list_str();
    // What went wrong in words: the texts kept with the engine's list, one
    // per line ("" when none); no command frame, as error_list_str.
    std::string error_texts();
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

    // ---- RAID sets ----
    int32_t add_raid_set(const MemBuf *list, int32_t block_size, int32_t type, const char *name);
    int delete_raid_set_by_name(const char *name);
    int set_raid_set(const MemBuf *list, int32_t block_size, int32_t type, const char *name);
    int get_raid_info(const char *name, RaidSetInfo *info);
    int set_raid_info(const char *name, const RaidSetInfo *info);

    // ---- Allocation-block size of a file system ----
    void set_abl_set(int32_t set, int64_t keyref);
    void set_abl_block_size(int32_t set, int32_t size, int64_t keyref);
    void set_abl_offset(int32_t set, int64_t offset, int64_t keyref);
    void set_user_abl(int32_t size, int64_t offset, int64_t keyref);
    int32_t current_abl_set(int64_t keyref);
    MemBuf *abl_info(int64_t keyref);  // never null
    void get_current_abl(int64_t out[2], int64_t keyref);

    // ---- Clone and format (each sends its completion and answers its status) ----
    int start_clone_to_media(int32_t source_id, int32_t target_id);
    int start_clone_to_file(int32_t source_id, const std::string &path);
    int start_clone(Media *source, const char *target, const char *name, int64_t dstart,
                    int64_t dstop, int is_file);
    MemBuf *clone_target_list_for_source(int32_t source_id, int32_t flags);
    // Both free the MemBufs they are given and answer the status sent.
    int start_format(int32_t media_id, MemBuf *name);
    int start_format_with_path(MemBuf *path, MemBuf *name, int whole);
    // Builds a recovery drive on the disk or partition of kernel name name.
    int start_wayfold(MemBuf *name, MemBuf *app_path, int32_t format_partition, int32_t version,
                      MemBuf *wf3_url);

    // ---- Node queries (keyref lists are MemBufs of int64 the command frees) ----
    int node_info(NodeInfo *out, int64_t keyref);
    void node_info_async(int64_t keyref);
    MemBuf *node_info_list(MemBuf *keyrefs);
    void node_info_list_async(MemBuf *keyrefs);
    MemBuf *node_children_info(int64_t keyref);
    void node_children_info_async(int64_t keyref);
    // One page of a folder's children into out (fs_children_page_by_keyref):
    // the total child count or the failure.
    int node_children_page(int64_t keyref, int32_t start, int32_t count, MemBuf *out);
    void node_children_page_async(int64_t keyref, int32_t start, int32_t count);
    int node_parent(int64_t keyref, int64_t *parent);
    int64_t fork_start(int64_t keyref, int32_t fork);
    // At most kMaxDataAnswer bytes; null for offset < 0 or length < 1.
    MemBuf *file_data(int64_t keyref, int64_t offset, int64_t length, int32_t fork);
    MemBuf *file_extents(int64_t keyref, int32_t fork);
    MemBuf *media_data(int32_t media_id, int64_t start, int64_t length);
    void get_root_keyrefs(MemBuf *out);
    std::optional<std::vector<XattrValue>> extended_attributes_for_keyref(int64_t keyref);
    // The 16 bytes of {compressed size, uncompressed size}, or none.
    std::optional<std::string> compressed_info_for_keyref(int64_t keyref);
    int make_file_listing(int64_t unused, int32_t options);
    // Runs a program of the allow-list with args as its argv; -1 and
    // nothing run for any other path.
    TaskResult run_task_at_path(const std::string &path, const std::vector<std::string> &args);
    // A block device under /dev (or its bare name) carrying the recovery
    // drive's layout.
    bool is_recovery_disk(const std::string &name);
    static constexpr int64_t kMaxDataAnswer = 16 << 20;

    // ---- Selection (each sends node_select_complete: and answers its status) ----
    int node_select(MemBuf *keyrefs, int32_t value);
    int node_select_list(MemBuf *keyrefs, int32_t value);
    int node_select_all(int32_t value);

    // ---- Tree totals (each sends tree_info_complete2:status: and answers the status) ----
    int tree_info(int64_t keyref, int32_t flags);
    int tree_info_selected_async();
    std::string tree_info_selected();  // one TreeInfo, or empty on failure
    int tree_info_list(const std::string &keyrefs);

    // ---- Searches, combination and comparison (each sends its completion
    // and answers the status sent) ----
    int search_list_by_name(MemBuf *keyrefs, const std::string &name, uint32_t criteria, int32_t set);
    int search_list_by_size(MemBuf *keyrefs, int64_t low, int64_t high, uint32_t criteria,
                            int32_t set);
    int search_list_by_date(MemBuf *keyrefs, int64_t low, int64_t high, uint32_t criteria,
                            int32_t set);
    int search_run(SearchInfo *info);
    int comb_search(MemBuf *sets, int32_t operation, int32_t result, int32_t options);
    int scan_op(MemBuf *keyrefs, int32_t operation, int32_t result, int32_t options);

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
    void start_scan(ScanContext *c, CmdFrame &frame, bool resumed);
    // Recovery destination checked as the real user; 0 or -15.
    int recovery_dest_ok() const;
    void finish_recovery(CmdFrame &frame, int result, MemBuf *totals);
    int make_workspace();
    int write_scan_file(const std::string &path, MemBuf *keyrefs);

    ScProtocolForEngine *control_ = nullptr;
    WF3Progress wf3_progress_{};
    TempFiles *tfroot_ = nullptr;
    std::function<void(std::function<void(ScanEngine &)>)> post_self_;
    int devices_observer_ = -1;
    FolderCursor folder_cursor_;
};

// The one engine, set at the end of its start-up (null before and after).
ScanEngine *fe_engine();

// The workspace folder (location and folder name of the globals) made or
// checked as the real user, stale save temporaries removed; one the real
// user could not make is refused on standard error and in the log, and the
// same name in /var/tmp is tried, which then becomes the location. The
// accepted folder in folder; 0, else -1. Nothing is made in the workspace
// before this.
int engine_accept_workspace(std::string *folder);
