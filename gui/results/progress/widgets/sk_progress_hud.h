// The small dark window shown centred above a window while a short
// blocking operation runs: a title, a subtitle and a spinner (style 1) or a
// thin bar. One instance, made on first use. Main thread only.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class VXFlatProgressBar;
class VXProgressIndicator;
class VXProgressSpinner;
class Ui_ProgressHUD;

class SKProgressHUD : public QObject {
    Q_OBJECT
  public:
    static SKProgressHUD *sharedProgressHUD();
    // False before the first sharedProgressHUD().
    static bool isVisible();
    ~SKProgressHUD() override;

    void setStyle(int style);
    VXProgressIndicator *visibleProgress() const;
    void setIndeterminate(bool on);
    void setProgress(double fraction);
    void hideProgressIndicator();
    void setTitle(const QString &title);
    void setSubtitle(const QString &subtitle);
    void showCenteredAboveWindow(QWidget *window);
    void close();

    QWidget *window() const { return window_; }
    QLabel *titleField() const;
    QLabel *subtitleField() const;
    VXProgressSpinner *spinnerProgress() const { return spinner_; }
    VXFlatProgressBar *flatProgress() const { return flat_; }
    QWidget *parentWindow() const { return parent_; }

  private:
    SKProgressHUD();
    void centreOver(QWidget *window);

    std::unique_ptr<Ui_ProgressHUD> ui_;
    QPointer<QWidget> window_;
    QPointer<QWidget> parent_;
    VXProgressSpinner *spinner_ = nullptr;
    VXFlatProgressBar *flat_ = nullptr;
};
