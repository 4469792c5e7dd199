// Buttons painted by the library's cells: the light gradient button, the
// pill behind a search field and the white disclosure triangle.
#pragma once

#include "VXCommon/controls/cells/vx_light_gradient_theme.h"

#include <QAbstractButton>
#include <QPointer>

#include <memory>

// A button that paints itself with a cell (y down, as widgets paint).
class VXCellButton : public QAbstractButton {
    Q_OBJECT
  public:
    explicit VXCellButton(std::unique_ptr<VXButtonCell> cell, QWidget *parent = nullptr);
    VXButtonCell &cell() { return *cell_; }
    void setImage(const QImage &image);
    void setImagePosition(int position);
    VXCellState cellState() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    void syncTitle();
    std::unique_ptr<VXButtonCell> cell_;
};

class VXLightGradientButton : public VXCellButton {
    Q_OBJECT
  public:
    explicit VXLightGradientButton(QWidget *parent = nullptr);
};

class VXSearchFieldButton : public VXCellButton {
    Q_OBJECT
  public:
    explicit VXSearchFieldButton(QWidget *parent = nullptr);
    void setSearchField(QWidget *field) { search_field_ = field; }
    QWidget *searchField() const { return search_field_; }
    // Puts the button under its field and starts the title where the field
    // ends; without a field logs a warning.
    void awakeFromNib();
    VXSearchFieldButtonCell &searchCell();

  private:
    QPointer<QWidget> search_field_;
};

class VXDisclosureTriangle : public QAbstractButton {
    Q_OBJECT
  public:
    explicit VXDisclosureTriangle(QWidget *parent = nullptr);
    QSize sizeHint() const override { return QSize(13, 13); }

  protected:
    void paintEvent(QPaintEvent *) override;
};
