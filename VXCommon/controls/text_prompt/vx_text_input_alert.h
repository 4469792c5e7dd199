// One line of text asked for in an application-modal window built from
// "VXTextResponse.ui": a message, the input field with an optional
// formatter, and a default and an alternate button.
#pragma once

#include <QDialog>
#include <QRectF>
#include <QString>

#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QValidator;

namespace Ui {
class VXTextResponse;
}

// The window's answers.
constexpr int kVXTextInputDefaultResponse = 1000;
constexpr int kVXTextInputAlternateResponse = 1001;

// The message field's frame (y up) and the window's height once the message
// has been given the height it needs; changed says whether anything moved.
struct VXMessageFieldFit {
    QRectF messageFrame;
    double windowHeight = 0;
    bool changed = false;
};
VXMessageFieldFit VXFitMessageField(const QRectF &messageFrame, double inputFieldY,
                                    bool hasMessage, double neededHeight, double windowHeight);

class VXTextInputAlertController : public QDialog {
    Q_OBJECT
  public:
    // A null title: "OK" for the default button; no alternate button.
    // The formatter stays the caller's and must outlive the window.
    VXTextInputAlertController(const QString &message, const QString &defaultText,
                               const QString &defaultButton, const QString &alternateButton,
                               QValidator *formatter, QWidget *parent = nullptr);
    ~VXTextInputAlertController() override;

    // The text as it stood when a button was pressed.
    QString getTextInput() const { return text_input_; }

    QPushButton *defaultButton() const;
    QPushButton *alternateButton() const;
    QLineEdit *textInputField() const;
    QLabel *message() const;
    QLabel *appIcon() const;

  private:
    void finishWith(int response);
    std::unique_ptr<Ui::VXTextResponse> ui_;
    QString text_input_;
};

class VXTextInputAlert {
  public:
    // The entered text when the default button closed the window; none for
    // the alternate button or a window closed otherwise.
    static std::optional<QString> doAlert(const QString &message, const QString &defaultText,
                                          const QString &defaultButton,
                                          const QString &alternateButton, QValidator *formatter,
                                          QWidget *parent = nullptr);
};
