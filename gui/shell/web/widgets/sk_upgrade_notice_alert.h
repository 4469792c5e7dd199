// The major-upgrade notice's alert: its title and message, a suppression
// box with the notice's label, "Learn More" and "Cancel". The answer goes
// back to the model, which stores the box and opens the page.
#pragma once

#include "gui/shell/web/upgrade_notice.h"

class QMessageBox;
class QWidget;

namespace SKUpgradeNoticeAlert {

// Shows an alert over parent for every notice the check offers.
void attach(SKMajorUpgradeCheck *check, QWidget *parent);
// The alert for one notice (not shown yet); its answer reaches check.
QMessageBox *make(SKMajorUpgradeCheck *check, const SKUpgradeNotice &notice, QWidget *parent);

}  // namespace SKUpgradeNoticeAlert
