// The help window's controller: loads "HelpViewer.ui", shows pages of the
// help book, keeps the window's title that of the page and prints it.
#pragma once

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class HelpTextBrowser;
class QPrinter;
class VXDisplayHelpWindow;
namespace Ui {
class HelpViewer;
}

class VXDisplayHelpController : public QObject {
    Q_OBJECT
  public:
    explicit VXDisplayHelpController(const QString &shareRoot, QObject *parent = nullptr);
    ~VXDisplayHelpController() override;

    VXDisplayHelpWindow *window() const { return window_.get(); }
    HelpTextBrowser *webView() const;

    // Starts loading the page; false for an address outside the help book
    // (nothing changes then).
    bool setURL(const QUrl &url);
    // Shows the window in front.
    void showWindow();
    // The print dialog, as a sheet of the window, then the page to the printer.
    void printDocument();

    // Tests: called with the printer in place of the dialog; true prints.
    void setPrinterHook(std::function<bool(QPrinter &)> hook) { printerHook_ = std::move(hook); }

  private:
    void titleChanged();
    std::unique_ptr<VXDisplayHelpWindow> window_;
    std::unique_ptr<Ui::HelpViewer> ui_;
    QString shareRoot_;
    std::function<bool(QPrinter &)> printerHook_;
    bool frameRestored_ = false;
};
