// The licence agreement: the viewer that shows the text of a file, the
// variant that carries its own text and a link, and the once-per-version
// prompt around the viewer. Agree is the button tagged 1 (the dialog's
// result); any other button declines.
#pragma once

#include "VXCommon/controls/license/vx_license_link_field.h"

#include <QDialog>

#include <functional>
#include <memory>

class QAbstractButton;
class QPlainTextEdit;
class Ui_VXLicenseViewer;
class Ui_VXLicenseLinkViewer;
class VXBundle;
class VXControlsSettings;

class VXLicenseViewer : public QDialog {
    Q_OBJECT
  public:
    explicit VXLicenseViewer(QWidget *parent = nullptr);
    ~VXLicenseViewer() override;
    // True when the agree button ended the run.
    static bool runModalForLicense(const QString &path);
    // The file's text; without a readable file the reinstall message, and
    // agree disabled.
    void setLicense(const QString &path);
    QPlainTextEdit *textView() const { return text_view_; }
    QAbstractButton *buttonWithTag(int tag) const;
    void buttonAction(QAbstractButton *button);

  protected:
    struct NoForm {};
    VXLicenseViewer(NoForm, QWidget *parent);
    void connectButtons(QPlainTextEdit *textView);

  private:
    std::unique_ptr<Ui_VXLicenseViewer> ui_;
    QPlainTextEdit *text_view_ = nullptr;
};

class VXLicenseLinkViewer : public VXLicenseViewer {
    Q_OBJECT
  public:
    explicit VXLicenseLinkViewer(std::function<void(const QUrl &)> handler,
                                 QWidget *parent = nullptr);
    ~VXLicenseLinkViewer() override;
    // The default handler opens the link in the desktop's browser.
    static bool runModal();
    static bool runModalWithHandler(std::function<void(const QUrl &)> handler);
    VXLicenseLinkField *linkField() const;

  private:
    std::unique_ptr<Ui_VXLicenseLinkViewer> link_ui_;
};

// Asks once per short version; the answer is kept in the controls'
// settings store under "VXLicenseAccepted<version>".
class VXLicenseController {
  public:
    // Null: the controls' store and the main bundle.
    explicit VXLicenseController(VXControlsSettings *store = nullptr, VXBundle *bundle = nullptr);
    virtual ~VXLicenseController() = default;
    // True when accepted now or before; false when declined (the caller
    // ends the application).
    bool performAgreementCheck();
    static bool performDefaultAgreementCheck();
    // The file the Info dictionary's "VXLicenseFile" names; empty without.
    QString licensePath() const;

  protected:
    virtual bool runViewer(const QString &path) {
        return VXLicenseViewer::runModalForLicense(path);
    }

  private:
    VXControlsSettings *store_;
    VXBundle *bundle_;
};
