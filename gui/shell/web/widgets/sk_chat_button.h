// The chat button at the right end of the main window's menu bar (Qt has no
// title-bar accessories): there while the chat status is online; a click
// opens the chat page in the user's browser.
#pragma once

#include <QMenuBar>
#include <QObject>
#include <QPointer>
#include <QPushButton>

class SKChatStatus;

class SKChatButtonController : public QObject {
    Q_OBJECT

  public:
    SKChatButtonController(SKChatStatus *status, QMenuBar *menuBar);
    ~SKChatButtonController() override;

    QPushButton *button() const { return button_; }

  private:
    void goOnline(bool online);

    SKChatStatus *status_;
    QPointer<QMenuBar> menuBar_;
    QPointer<QPushButton> button_;
};
