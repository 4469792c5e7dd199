// Toolbar items: actions whose content is an icon or a view (a view makes
// the item a fixed-size widget action), validated through the toolbar's
// delegate, and built from their parts in one call.
#pragma once

#include <QHash>
#include <QIcon>
#include <QPointer>
#include <QSize>
#include <QVariant>
#include <QWidgetAction>

#include <functional>

class QMenu;
class VXToolbarItem;

// The toolbar delegate's validation: whether the item is usable.
using VXToolbarValidator = std::function<bool(VXToolbarItem *)>;

class VXToolbarItem : public QWidgetAction {
    Q_OBJECT
    Q_PROPERTY(QWidget *view READ view WRITE setView)
    Q_PROPERTY(QString label READ label WRITE setLabel)
    Q_PROPERTY(QString paletteLabel READ paletteLabel WRITE setPaletteLabel)
  public:
    explicit VXToolbarItem(const QString &identifier, QObject *parent = nullptr);
    QString itemIdentifier() const { return identifier_; }
    QString label() const { return text(); }
    void setLabel(const QString &label) { setText(label); }
    QString paletteLabel() const { return palette_label_; }
    void setPaletteLabel(const QString &label) { palette_label_ = label; }
    // The view shown in the toolbar (the item takes it over); null for an
    // icon item.
    QWidget *view() const { return defaultWidget(); }
    void setView(QWidget *view) { setDefaultWidget(view); }
    // Zero when left to the toolbar.
    QSize minSize() const { return min_size_; }
    QSize maxSize() const { return max_size_; }
    void setMinSize(QSize s) { min_size_ = s; }
    void setMaxSize(QSize s) { max_size_ = s; }
    // The item's entry in the toolbar's overflow menu; null when none.
    QAction *menuFormRepresentation() const { return menu_form_; }
    void setMenuFormRepresentation(QAction *action);
    // The method invoked on target when the item is triggered.
    QObject *target() const { return target_; }
    void setTarget(QObject *target) { target_ = target; }
    void setItemAction(const QByteArray &method) { method_ = method; }
    QByteArray itemAction() const { return method_; }

    // An item with a view only asks the validator (its answer is not
    // applied); an icon item is enabled by the answer.
    void validate(const VXToolbarValidator &validator);

  private:
    QString identifier_, palette_label_;
    QSize min_size_, max_size_;
    QPointer<QAction> menu_form_;
    QPointer<QObject> target_;
    QByteArray method_;
};

// A new item: label, palette label (the label when null), tool tip, target;
// the content set through the property named setter ("icon" with a QIcon,
// "view" with a QWidget *); the method action of target run on triggering;
// a view set as "view" fixes the item's size to the view's; a menu gives
// the item a menu form of the menu's title. The item is filed in items
// under its identifier (which owns it: parent).
VXToolbarItem *VXAddToolbarItem(QHash<QString, VXToolbarItem *> &items, const QString &identifier,
                                const QString &label, const QString &paletteLabel,
                                const QString &toolTip, QObject *target, const char *setter,
                                const QVariant &content, const char *action, QMenu *menu,
                                QObject *parent = nullptr);
