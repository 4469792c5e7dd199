// A field that shows its text as a link (blue, underlined, the pointing
// hand) and hands the link to its handler when clicked.
#pragma once

#include <QLabel>
#include <QUrl>

#include <functional>

class VXLicenseLinkField : public QLabel {
    Q_OBJECT
  public:
    explicit VXLicenseLinkField(QWidget *parent = nullptr);
    void setLinkHandler(std::function<void(const QUrl &)> h) { handler_ = std::move(h); }
    const std::function<void(const QUrl &)> &linkHandler() const { return handler_; }
    // The link is the URL made from the text, shown as a link.
    void makeLinkFromText();
    QUrl link() const { return link_; }

  protected:
    // The click goes to the handler only: no editing, no selection.
    void mousePressEvent(QMouseEvent *) override;

  private:
    std::function<void(const QUrl &)> handler_;
    QUrl link_;
};
