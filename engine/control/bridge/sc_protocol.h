// What engine code asks of the connection object on the main thread. The
// engine holds two receivers: the object itself (called at once, on the
// calling thread) and a queued one that carries each call to the main
// thread in order. Texts are only valid during the call; receivers copy.
#pragma once

#include <cstdint>

struct MemBuf;
struct TreeInfo;

class ScProtocolForEngine {
  public:
    virtual ~ScProtocolForEngine() = default;
    virtual void status(const char *text) = 0;
    virtual void creport(const char *text, int32_t level) = 0;
    virtual void error(const char *text) = 0;
    virtual void anomalous_conditions(const char *text) = 0;
    virtual void notify_control(const char *name) = 0;
    virtual void alert(const char *text) = 0;
    // A null button text stands for "none". 0 is the default button.
    virtual int32_t alert_title(const char *title, const char *msg, const char *defbutn,
                                const char *altbutn, const char *otherbutn) = 0;
    // Called on the reading thread that noticed the slow read.
    virtual void slow_media_read_detected(const char *device, int64_t offset,
                                          uint32_t duration_ms) = 0;
    // A recovery wrote the file of the node keyref at path (a full path):
    // every write of it succeeded (data the medium lacked may be filled, and
    // the file then marked damaged). A file whose writes failed is not told.
    virtual void recovered_file(int64_t keyref, const char *path);

    // Completions of the engine's commands, in the order they are sent. A
    // MemBuf handed over is the receiver's; the default bodies free it.
    virtual void scan_complete(int32_t status, int64_t n_keys);
    virtual void recover_complete(int32_t status, MemBuf *info);
    virtual void node_info_complete1(MemBuf *infos, int32_t status);
    virtual void node_select_complete(int32_t status);
    virtual void search_complete(int32_t status, int64_t count, int32_t set);
    virtual void save_scan_file_complete(int32_t status);
    virtual void load_scans_from_file_complete(int32_t status);
    virtual void clone_complete(int32_t status);
    virtual void scan_op_complete0(int32_t status, int32_t set, MemBuf *msg);
    // The record is only valid during the call (null: none).
    virtual void tree_info_complete2(const TreeInfo *info, int32_t status);
    virtual void format_complete(MemBuf *msg);
    // The recovery-drive builder's end; msg is null for no message.
    virtual void wayfold_complete(int32_t status, MemBuf *msg);
    virtual void preview_recover_complete(MemBuf *result);
    virtual void set_scans_readiness(MemBuf *readiness);
};
