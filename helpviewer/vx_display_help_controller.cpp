#include "helpviewer/vx_display_help_controller.h"

#include "helpviewer/help_pages.h"
#include "helpviewer/help_text_browser.h"
#include "helpviewer/vx_display_help_window.h"
#include "ui_HelpViewer.h"

#include <QPrintDialog>
#include <QPrinter>
#include <QPushButton>

VXDisplayHelpController::VXDisplayHelpController(const QString &shareRoot, QObject *parent)
    : QObject(parent),
      window_(std::make_unique<VXDisplayHelpWindow>()),
      ui_(std::make_unique<Ui::HelpViewer>()),
      shareRoot_(shareRoot) {
    ui_->setupUi(window_.get());
    window_->setWindowTitle(QString());
    ui_->webView->setShareRoot(shareRoot_);
    connect(ui_->webView, &QTextBrowser::sourceChanged, this,
            &VXDisplayHelpController::titleChanged);
    connect(ui_->printButton, &QPushButton::clicked, this, &VXDisplayHelpController::printDocument);
}

VXDisplayHelpController::~VXDisplayHelpController() = default;

HelpTextBrowser *VXDisplayHelpController::webView() const {
    return ui_->webView;
}

bool VXDisplayHelpController::setURL(const QUrl &url) {
    if (skhelp::allowedPagePath(url, shareRoot_).isEmpty()) return false;
    ui_->webView->setSource(url);
    return true;
}

void VXDisplayHelpController::showWindow() {
    if (!frameRestored_) {
        window_->restoreFrame();
        frameRestored_ = true;
    }
    window_->show();
    window_->raise();
    window_->activateWindow();
    // A hidden view has no layout to scroll in; place the anchor again now
    // that the page is laid out at the window's size.
    const QUrl source = ui_->webView->source();
    if (source.hasFragment()) ui_->webView->scrollToAnchor(source.fragment());
}

void VXDisplayHelpController::titleChanged() {
    // QTextBrowser has no frames: the title is always the page's.
    window_->setWindowTitle(ui_->webView->documentTitle());
}

void VXDisplayHelpController::printDocument() {
    auto printer = std::make_shared<QPrinter>(QPrinter::HighResolution);
    if (printerHook_) {
        if (printerHook_(*printer)) ui_->webView->print(printer.get());
        return;
    }
    auto *dialog = new QPrintDialog(printer.get(), window_.get());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    // The connection holds the printer as long as the dialog lives.
    connect(dialog, &QDialog::accepted, this,
            [this, printer] { ui_->webView->print(printer.get()); });
    dialog->open();
}
