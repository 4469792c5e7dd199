// Simple views: an image view that draws through an image cell, a view that
// draws a copied image over its bounds, and a tab view whose first two
// tabs take their views from outlets.
#pragma once

#include "VXCommon/controls/cells/vx_image_cell.h"

#include <QPointer>
#include <QTabWidget>
#include <QWidget>

#include <memory>

class VXImageView : public QWidget {
    Q_OBJECT
  public:
    explicit VXImageView(QWidget *parent = nullptr) : QWidget(parent) {}
    void setImage(const QImage &image);
    QImage image() const { return cell_ ? cell_->image() : QImage(); }
    VXImageCell *cell() { return cell_.get(); }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    std::unique_ptr<VXImageCell> cell_;
};

class VXAccessibleImageView : public QWidget {
    Q_OBJECT
  public:
    explicit VXAccessibleImageView(QWidget *parent = nullptr) : QWidget(parent) {}
    void setImage(const QImage &image);
    const QImage &image() const { return image_; }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    QImage image_;
};

class VXTabView : public QTabWidget {
    Q_OBJECT
  public:
    explicit VXTabView(QWidget *parent = nullptr) : QTabWidget(parent) {}
    void setItemView1(QWidget *v) { item_view1_ = v; }
    void setItemView2(QWidget *v) { item_view2_ = v; }
    // Tab 0 gets the first view when there is a tab, tab 1 the second when
    // there are two.
    void awakeFromNib();

  private:
    void replacePage(int index, QWidget *view);
    QPointer<QWidget> item_view1_, item_view2_;
};
