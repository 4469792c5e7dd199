// The help window: an ordinary top-level window that Ctrl+W hides (the
// program goes on) and that remembers its frame as "HelpWindow".
#pragma once

#include <QWidget>

class VXDisplayHelpWindow : public QWidget {
    Q_OBJECT
  public:
    explicit VXDisplayHelpWindow(QWidget *parent = nullptr);

    void restoreFrame();

  protected:
    void closeEvent(QCloseEvent *event) override;

  private:
    void saveFrame();
};
