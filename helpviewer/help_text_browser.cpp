#include "helpviewer/help_text_browser.h"

#include "VXCommon/foundation/vx_cfuncs.h"
#include "helpviewer/help_pages.h"

#include <QDesktopServices>
#include <QTextDocument>

namespace {

// Images and style sheets are asked of the document, which would read any
// local file the browser declined: it asks the same rule first.
class HelpDocument : public QTextDocument {
  public:
    explicit HelpDocument(HelpTextBrowser *browser) : QTextDocument(browser), browser_(browser) {}

  protected:
    QVariant loadResource(int type, const QUrl &name) override {
        const QUrl url = name.isRelative() ? browser_->source().resolved(name) : name;
        if (skhelp::allowedPagePath(url, browser_->shareRoot()).isEmpty()) return {};
        return QTextDocument::loadResource(type, url);
    }

  private:
    HelpTextBrowser *browser_;
};

}  // namespace

HelpTextBrowser::HelpTextBrowser(QWidget *parent) : QTextBrowser(parent) {
    setDocument(new HelpDocument(this));
    // Links are followed here so that none can reach past the help book.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    connect(this, &QTextBrowser::anchorClicked, this, &HelpTextBrowser::followLink);
}

QVariant HelpTextBrowser::loadResource(int type, const QUrl &name) {
    const QUrl url = name.isRelative() ? source().resolved(name) : name;
    if (skhelp::allowedPagePath(url, shareRoot_).isEmpty()) return {};
    return QTextBrowser::loadResource(type, url);
}

void HelpTextBrowser::followLink(const QUrl &link) {
    if (link.scheme().isEmpty() && link.path().isEmpty() && link.hasFragment()) {
        scrollToAnchor(link.fragment());
        return;
    }
    const QUrl url = link.isRelative() ? source().resolved(link) : link;
    if (!skhelp::allowedPagePath(url, shareRoot_).isEmpty()) {
        setSource(url);
        return;
    }
    const QString scheme = url.scheme().toLower();
    if (scheme == "http" || scheme == "https" || scheme == "mailto") {
        QDesktopServices::openUrl(url);
        return;
    }
    VXLog("Help link not followed: %s",
          url.toString(QUrl::FullyEncoded).left(300).toUtf8().constData());
}
