// The HUD controls: Qt's buttons, radio buttons, check boxes, tool buttons
// and combo boxes painted with the HUD cells; the striped dark table with
// its gradient selection and header; the white text field.
#pragma once

#include "VXCommon/controls/hud/vx_hud_cells.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QToolButton>

#include <vector>

class VXHUDButton : public QPushButton {
    Q_OBJECT
  public:
    explicit VXHUDButton(const QString &title = QString(), QWidget *parent = nullptr);
    VXHUDButtonCell &cell() { return cell_; }
    VXCellState cellState() const;
    QSize sizeHint() const override;

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    VXHUDButtonCell cell_;
};

class VXHUDRadioButton : public QRadioButton {
    Q_OBJECT
  public:
    explicit VXHUDRadioButton(const QString &title = QString(), QWidget *parent = nullptr);
    VXHUDRadioButtonCell &cell() { return cell_; }
    // Shown like on; a radio button of Qt has no mixed state of its own.
    void setMixed(bool on);
    void setControlSize(VXControlSize s) {
        size_ = s;
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    VXHUDRadioButtonCell cell_;
    bool mixed_ = false;
    VXControlSize size_ = VXControlSize::Regular;
};

class VXHUDSwitch : public QCheckBox {
    Q_OBJECT
  public:
    explicit VXHUDSwitch(const QString &title = QString(), QWidget *parent = nullptr);
    void setControlSize(VXControlSize s) {
        size_ = s;
        update();
    }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    VXControlSize size_ = VXControlSize::Regular;
};

class VXHUDHelpButton : public QPushButton {
    Q_OBJECT
  public:
    explicit VXHUDHelpButton(QWidget *parent = nullptr);

  protected:
    void paintEvent(QPaintEvent *) override;
};

class VXHUDPopUpButton : public QComboBox {
    Q_OBJECT
  public:
    explicit VXHUDPopUpButton(QWidget *parent = nullptr);
    VXHUDPopUpButtonCell &cell() { return cell_; }
    void setControlSize(VXControlSize s) {
        size_ = s;
        update();
    }
    VXControlSize controlSize() const { return size_; }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    VXHUDPopUpButtonCell cell_;
    VXControlSize size_ = VXControlSize::Regular;
};

// The gear: a tool button whose menu drops down when pressed.
class VXHUDActionPopUpButton : public QToolButton {
    Q_OBJECT
  public:
    explicit VXHUDActionPopUpButton(QWidget *parent = nullptr);
    VXHUDActionPopUpButtonCell &cell() { return cell_; }
    QSize sizeHint() const override { return QSize(40, 22); }

  protected:
    void paintEvent(QPaintEvent *) override;

  private:
    VXHUDActionPopUpButtonCell cell_;
};

// A label in white.
class VXHUDTextField : public QLabel {
    Q_OBJECT
  public:
    explicit VXHUDTextField(const QString &text = QString(), QWidget *parent = nullptr);
};

// The text colour of a HUD text cell: dark in a highlighted row of a table
// that shows its selection, else white.
QColor VXHUDTextFieldTextColor(bool highlighted, bool tableHighlights);

// The selected rows, each once, in increasing order, from the selected
// indexes (one per cell of a row).
std::vector<int> VXHUDSelectedRows(const QModelIndexList &indexes);

class VXHUDTableView : public QTableView {
    Q_OBJECT
  public:
    explicit VXHUDTableView(QWidget *parent = nullptr);
    static QColor backgroundColor() { return QColor::fromRgbF(0.25, 0.25, 0.25); }
    static QColor altRowColor() { return QColor::fromRgbF(0.27, 0.27, 0.27); }
    virtual bool highlightsSelection() const { return true; }
    // The stripes of a viewport of height, rows of pitch from firstRowY.
    static void drawStripes(QPainter &painter, const QRectF &bounds, double firstRowY,
                            double pitch);
    // The rows drawSelection painted last time, in order.
    const std::vector<int> &lastHighlightedRows() const { return last_rows_; }

  protected:
    void paintEvent(QPaintEvent *) override;
    void changeEvent(QEvent *) override;
    virtual void highlightSelection(QPainter &painter);

  private:
    std::vector<int> last_rows_;
};

class VXHUDTableViewNoHighlite : public VXHUDTableView {
    Q_OBJECT
  public:
    using VXHUDTableView::VXHUDTableView;
    bool highlightsSelection() const override { return false; }

  protected:
    void highlightSelection(QPainter &) override {}
};

class VXHUDTableHeaderView : public QHeaderView {
    Q_OBJECT
  public:
    explicit VXHUDTableHeaderView(QWidget *parent = nullptr);

  protected:
    void paintSection(QPainter *painter, const QRect &rect, int logicalIndex) const override;
    void paintEvent(QPaintEvent *) override;
};

// Paints a HUD table's cells: no selection fill of its own, text in the
// HUD text colours.
class VXHUDTableDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override;
};
