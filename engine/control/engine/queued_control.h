// The receiver engine code uses off the main thread: every report and
// completion is copied and posted to the main thread's inbox, where it
// reaches the connection object in order. An alert waits for its answer;
// the engine does nothing else meanwhile.
#pragma once

#include "engine/control/bridge/sc_protocol.h"

class MainInbox;

class QueuedControl : public ScProtocolForEngine {
  public:
    QueuedControl(ScProtocolForEngine *direct, MainInbox *inbox) : direct_(direct), inbox_(inbox) {}

    void status(const char *text) override;
    void creport(const char *text, int32_t level) override;
    void error(const char *text) override;
    void anomalous_conditions(const char *text) override;
    void notify_control(const char *name) override;
    void alert(const char *text) override;
    int32_t alert_title(const char *title, const char *msg, const char *defbutn,
                        const char *altbutn, const char *otherbutn) override;
    // Goes straight to the connection object: the reader must not wait.
    void slow_media_read_detected(const char *device, int64_t offset,
                                  uint32_t duration_ms) override;
    void recovered_file(int64_t keyref, const char *path) override;

    void scan_complete(int32_t status, int64_t n_keys) override;
    void recover_complete(int32_t status, MemBuf *info) override;
    void node_info_complete1(MemBuf *infos, int32_t status) override;
    void node_select_complete(int32_t status) override;
    void search_complete(int32_t status, int64_t count, int32_t set) override;
    void save_scan_file_complete(int32_t status) override;
    void load_scans_from_file_complete(int32_t status) override;
    void clone_complete(int32_t status) override;
    void scan_op_complete0(int32_t status, int32_t set, MemBuf *msg) override;
    void tree_info_complete2(const TreeInfo *info, int32_t status) override;
    void format_complete(MemBuf *msg) override;
    void wayfold_complete(int32_t status, MemBuf *msg) override;
    void preview_recover_complete(MemBuf *result) override;
    void set_scans_readiness(MemBuf *readiness) override;

  private:
    ScProtocolForEngine *direct_;
    MainInbox *inbox_;
};
