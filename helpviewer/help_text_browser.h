// The help window's page view: a QTextBrowser that loads only files of the
// help book. Pages and their images come from below the share folder; a
// link that leaves it goes to the desktop's browser.
#pragma once

#include <QTextBrowser>

class HelpTextBrowser : public QTextBrowser {
    Q_OBJECT
  public:
    explicit HelpTextBrowser(QWidget *parent = nullptr);

    void setShareRoot(const QString &root) { shareRoot_ = root; }
    const QString &shareRoot() const { return shareRoot_; }

    QVariant loadResource(int type, const QUrl &name) override;

  private:
    void followLink(const QUrl &link);
    QString shareRoot_;
};
