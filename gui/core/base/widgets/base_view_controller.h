// The frame of every page of the main window: a background view holding a
// titled panel with a heading banner, and the page's own content inside
// it. Pages reach the window only through SKAppDelegate::shared().
#pragma once

#include "VXCommon/controls/panels/vx_background_views.h"

#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>

class SKBaseViewController : public QObject {
    Q_OBJECT
  public:
    explicit SKBaseViewController(QObject *parent = nullptr);
    ~SKBaseViewController() override;

    // The outer view, 640 by 480 to start; its owner (the window's layout)
    // may reparent it; the controller deletes it when it has no parent.
    VXBackgroundView *view() const { return view_; }
    VXTitledArrowBackgroundView *innerView() const { return inner_; }
    QWidget *contentView() const { return content_; }
    // Takes the view; a different present one is deleted.
    void setContentView(QWidget *content);
    // Without it the top 54 points stay free for the banner.
    void setContentViewFillsTop(bool fills);
    bool contentViewFillsTop() const { return fills_top_; }

    void setTitle(const QString &title) { inner_->setArrowTitle(title); }
    void setSubtitle(const QString &subtitle) { inner_->setTitle(subtitle); }
    void setImage(const QImage &image) { inner_->setImage(image); }
    void setDrawsLogo(bool draws) { inner_->setDrawsLogo(draws); }

    // The content's frame (y up) in the inner panel.
    QRectF contentFrame() const;

  protected:
    // A page made from a uic class: its form is set up on a new content view.
    template <class Ui>
    void setupContent(Ui &ui) {
        auto *content = new QWidget;
        ui.setupUi(content);
        setContentView(content);
    }

  private:
    void layoutContentView();
    QPointer<VXBackgroundView> view_;
    VXTitledArrowBackgroundView *inner_;
    QPointer<QWidget> content_;
    bool fills_top_ = false;
};
