/*
 * Runs the licence prompt: performAgreementCheck looks up the version's acceptance and, if there
 * is none, resolves the file, shows it in a modal dialog and records a yes. Buttons are wired by
 * their dynamic "tag" property, whose number becomes the dialog's result, so 1 means agreed and
 * any other result, closing the window included, means declined. The link variant reuses that
 * wiring with a form and text of its own.
 */
#include "VXCommon/controls/license/vx_license_viewer.h"

#include "VXCommon/controls/license/vx_license_decision.h"
#include "VXCommon/controls/windows/vx_settings_hook.h"
#include "VXCommon/foundation/vx_bundle.h"
#include "VXCommon/foundation/vx_cfuncs.h"

#include "ui_VXLicenseLinkViewer.h"
#include "ui_VXLicenseViewer.h"

#include <QAbstractButton>
#include <QDesktopServices>
#include <QFile>
#include <QPlainTextEdit>

namespace {

// Far more than any licence text; a larger file is not one.
constexpr qint64 kMaxLicenseBytes = 1 << 20;

}  // namespace

VXLicenseViewer::VXLicenseViewer(QWidget *parent)
    : QDialog(parent), ui_(std::make_unique<Ui_VXLicenseViewer>()) {
    ui_->setupUi(this);
    connectButtons(ui_->textView);
}

// Leaves ui_ and text_view_ null: the derived constructor sets up its own form and then has to
// call connectButtons, before which setLicense has no view to write to.
VXLicenseViewer::VXLicenseViewer(NoForm, QWidget *parent) : QDialog(parent) {}

VXLicenseViewer::~VXLicenseViewer() = default;

void VXLicenseViewer::connectButtons(QPlainTextEdit *textView) {
    text_view_ = textView;
    // Sees just the children that exist now, so it has to follow setupUi; a button without a tag
    // stays unconnected.
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if (b->property("tag").isValid())
            connect(b, &QAbstractButton::clicked, this, [this, b] { buttonAction(b); });
}

QAbstractButton *VXLicenseViewer::buttonWithTag(int tag) const {
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if (b->property("tag").isValid() && b->property("tag").toInt() == tag) return b;
    return nullptr;
}

void VXLicenseViewer::setLicense(const QString &path) {
    QFile f(path);
    if (!path.isEmpty() && f.open(QIODevice::ReadOnly) && f.size() <= kMaxLicenseBytes) {
        // Asks for one byte beyond the limit, so a file that grew after the size check still shows
        // as too large: 1048576 bytes pass, 1048577 do not.
        const QByteArray bytes = f.read(kMaxLicenseBytes + 1);
        if (bytes.size() <= kMaxLicenseBytes && f.error() == QFileDevice::NoError) {
            text_view_->setPlainText(QString::fromUtf8(bytes));
            return;
        }
    }
    // Reached alike for an empty path, a failed open, a read error and an oversized file.
    VXLog("No readable license at \"%s\"", path.toUtf8().constData());
    // Only declining is left.
    for (QAbstractButton *b : findChildren<QAbstractButton *>())
        if (b->property("tag").isValid() && b->property("tag").toInt() == 1) b->setEnabled(false);
    QString message = VXLocalizedString("A license could not be found. Please reinstall %@.");
    message.replace("%@", VXBundle::mainBundle().humanReadableName());
    text_view_->setPlainText(message);
}

void VXLicenseViewer::buttonAction(QAbstractButton *button) {
    // Tag 1 equals QDialog::Accepted; a missing or non-numeric tag converts to 0, a decline.
    done(button->property("tag").toInt());
}

bool VXLicenseViewer::runModalForLicense(const QString &path) {
    VXLicenseViewer viewer;
    viewer.setLicense(path);
    return viewer.exec() == 1;
}

VXLicenseLinkViewer::VXLicenseLinkViewer(std::function<void(const QUrl &)> handler, QWidget *parent)
    : VXLicenseViewer(NoForm{}, parent), link_ui_(std::make_unique<Ui_VXLicenseLinkViewer>()) {
    link_ui_->setupUi(this);
    connectButtons(link_ui_->textView);
    link_ui_->linkField->makeLinkFromText();
    link_ui_->linkField->setLinkHandler(std::move(handler));
}

VXLicenseLinkViewer::~VXLicenseLinkViewer() = default;

VXLicenseLinkField *VXLicenseLinkViewer::linkField() const {
    return link_ui_->linkField;
}

bool VXLicenseLinkViewer::runModal() {
    return runModalWithHandler([](const QUrl &url) { QDesktopServices::openUrl(url); });
}

bool VXLicenseLinkViewer::runModalWithHandler(std::function<void(const QUrl &)> handler) {
    VXLicenseLinkViewer viewer(std::move(handler));
    return viewer.exec() == 1;
}

VXLicenseController::VXLicenseController(VXControlsSettings *store, VXBundle *bundle)
    : store_(store), bundle_(bundle) {}

// An empty result makes setLicense disable agree, so with the standard viewer a bundle that names
// no usable file can only be declined.
QString VXLicenseController::licensePath() const {
    const VXBundle &b = bundle_ ? *bundle_ : VXBundle::mainBundle();
    const QString name = b.infoValue("VXLicenseFile");
    // Only a plain file name inside the resources.
    if (name.isEmpty() || name.contains('/') || name == "." || name == "..") return QString();
    return b.resourcesPath() + "/" + name;
}

bool VXLicenseController::performAgreementCheck() {
    VXControlsSettings &store = store_ ? *store_ : VXControlsSettingsStore();
    const VXBundle &b = bundle_ ? *bundle_ : VXBundle::mainBundle();
    const QString version = b.marketingVersionString();
    if (VXLicenseDecision::isAccepted(store, version)) return true;
    // A decline is not stored, so the next check asks again.
    if (!runViewer(licensePath())) return false;
    VXLicenseDecision::recordAcceptance(store, version);
    return true;
}

bool VXLicenseController::performDefaultAgreementCheck() {
    VXLicenseController controller;
    return controller.performAgreementCheck();
}
