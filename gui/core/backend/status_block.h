// The application's side of the backend's status block: the mapping, the
// consistent copy, the display variables of a copy as texts, and the stop
// requests. Any process of the user can write the block, so every text is
// bounded inside its field and every format checked before it is used.
#pragma once

#include "engine/include/be_status.h"

#include <QString>
#include <QStringList>

#include <string>
#include <vector>

// The backend whose block be_status_attach maps, by the link name it was
// launched to serve (each backend names its block after it).
void be_status_set_link_name(const std::string &link_name);
// Maps the block that backend made for this user: no creation, our uid,
// exactly 0x9000 bytes; logs "BeStatus size %u failed to attach: %s" and
// answers false otherwise. A mapped block is replaced.
bool be_status_attach();
// For tests: the same checks on a block of another name.
bool be_status_attach_named(const char *name);
void be_status_detach();
// The mapped block, or nullptr.
BeStatus *be_status_block();

// 0 with a consistent copy in dest (0x9000 bytes), -1 without a mapping or
// after 8 tries.
int be_status_read(BeStatus *dest);

bool be_status_var_shown(const BeStatus *status, const DisplayVar *var, int level);
// Label and value of every variable shown at that level, in the block's order.
int be_status_format_vars(const BeStatus *status, std::vector<std::string> *labels,
                          std::vector<std::string> *values, int level);
// The value text of one variable (it need not be shown).
std::string be_status_format_value(const BeStatus *status, const DisplayVar *var);

void be_status_request_abort();
int be_status_request_end_early();
int be_status_request_suspend();
int be_status_can_end_early();
int be_status_can_suspend();
// The busy code, written by the application only when the backend is gone.
void be_status_set_state(int32_t state);

// A copy of its own, and the interface's questions about it.
class BackendStatus {
  public:
    static BackendStatus &shared_status();
    bool update();
    void setDetailedStatusLevel(int level) { level_ = level; }
    int detailedStatusLevel() const { return level_; }
    QString latestError();
    bool getDetailedStatusLabels(QStringList *labels, QStringList *values);
    QString currentScanFileType();
    QString currentScanFileName();
    const BeStatus &copy() const { return be_status_; }

  private:
    BeStatus be_status_{};
    int level_ = 0;
};
