/*
 * Opens a fresh message box for a notice and sends the user's choice back to the check that
 * offered it. attach ties the signal to make, whose finished handler calls answer with the notice,
 * the choice and the checkbox.
 */
#include "gui/shell/web/widgets/sk_upgrade_notice_alert.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QCheckBox>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>

namespace SKUpgradeNoticeAlert {

QMessageBox *make(SKMajorUpgradeCheck *check, const SKUpgradeNotice &notice, QWidget *parent) {
    auto *box = new QMessageBox(parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Information);
    // Keeps markup characters in the title from being read as rich text.
    box->setTextFormat(Qt::PlainText);
    box->setText(notice.title);
    box->setInformativeText(notice.message);
    auto *suppress = new QCheckBox(notice.checkboxLabel);
    box->setCheckBox(suppress);
    QPushButton *learn = box->addButton(VXLocalizedString("Learn More"), QMessageBox::AcceptRole);
    QPushButton *cancel = box->addButton(VXLocalizedString("Cancel"), QMessageBox::RejectRole);
    box->setDefaultButton(learn);
    // Esc and the window's close button count as Cancel, so answer then gets false for the choice.
    box->setEscapeButton(cancel);
    QPointer<SKMajorUpgradeCheck> target(check);
    // open() returns at once, so the notice is captured by value, and the check is looked up
    // through a QPointer in case it has gone by the time the box finishes.
    QObject::connect(box, &QMessageBox::finished, box, [box, learn, suppress, target, notice] {
        if (target) target->answer(notice, box->clickedButton() == learn, suppress->isChecked());
    });
    return box;
}

void attach(SKMajorUpgradeCheck *check, QWidget *parent) {
    QPointer<QWidget> owner(parent);
    QObject::connect(check, &SKMajorUpgradeCheck::showNotice, check,
                     [check, owner](const SKUpgradeNotice &n) { make(check, n, owner)->open(); });
}

}  // namespace SKUpgradeNoticeAlert
