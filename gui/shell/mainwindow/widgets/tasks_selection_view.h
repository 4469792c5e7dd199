// The task strip: four large task icons with titles, a pointer under the
// selected one and room below for the description. Accessibility clients
// see a group of four radio buttons.
#pragma once

#include <QFont>
#include <QImage>
#include <QList>
#include <QRect>
#include <QStringList>
#include <QWidget>

class SKTasksSelectionViewDelegate {
  public:
    virtual ~SKTasksSelectionViewDelegate() = default;
    // NO vetoes a click's change.
    virtual bool delegateSelectionShouldChangeTo(int64_t index, unsigned clickCount) = 0;
    virtual void delegateSelectionDidChange(unsigned clickCount) = 0;
};

class SKTasksSelectionView : public QWidget {
    Q_OBJECT
  public:
    static constexpr int kBgMargin = 12, kImageSize = 112, kItemSpacing = 18,
                         kTitleImageSpacing = 4, kTriangleWidth = 30, kTriangleHeight = 14;

    SKTasksSelectionView(SKTasksSelectionViewDelegate *delegate, QWidget *parent = nullptr);

    int itemCount() const { return int(titles_.size()); }
    QString titleAt(int index) const { return titles_.value(index); }
    // Item rectangles of the last paint; empty before it.
    QRect itemRect(int index) const { return rects_.value(index); }
    int itemBandHeight() const { return itemBgHeight_; }
    // Below the band and the pointer.
    QRect descriptionRect() const;
    int selectionAtPoint(const QPoint &p) const;

    int64_t selection() const { return sel_; }
    // No veto is asked here.
    void setSelectedIndex(int64_t index, unsigned clickCount);
    void clearSelection() { setSelectedIndex(-1, 1); }
    // The item geometry for a width, as paint computes it.
    QList<QRect> layoutItems(int width) const;

  protected:
    void paintEvent(QPaintEvent *) override;
    void mousePressEvent(QMouseEvent *) override;
    void mouseDoubleClickEvent(QMouseEvent *) override;

  private:
    void click(const QPoint &p, Qt::KeyboardModifiers mods, unsigned count);

    SKTasksSelectionViewDelegate *delegate_;
    QList<QImage> imgs_;
    QStringList titles_;
    QList<QRect> rects_;
    int64_t sel_ = -1;
    QFont titleFont_;
    int textHeight_ = 0;
    int itemBgHeight_ = 0;
};

// Installs the accessibility factory for the strip (once per process).
void SKInstallTasksAccessibility();
