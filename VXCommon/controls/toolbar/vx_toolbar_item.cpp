#include "VXCommon/controls/toolbar/vx_toolbar_item.h"

#include "VXCommon/foundation/vx_cfuncs.h"

#include <QMenu>
#include <QMetaObject>
#include <QWidget>

VXToolbarItem::VXToolbarItem(const QString &identifier, QObject *parent)
    : QWidgetAction(parent), identifier_(identifier) {
    connect(this, &QAction::triggered, this, [this] {
        if (target_ && !method_.isEmpty()) QMetaObject::invokeMethod(target_, method_.constData());
    });
}

void VXToolbarItem::setMenuFormRepresentation(QAction *action) {
    if (action && !action->parent()) action->setParent(this);
    menu_form_ = action;
}

void VXToolbarItem::validate(const VXToolbarValidator &validator) {
    if (view()) {
        if (validator) validator(this);
        return;
    }
    if (validator) setEnabled(validator(this));
}

VXToolbarItem *VXAddToolbarItem(QHash<QString, VXToolbarItem *> &items, const QString &identifier,
                                const QString &label, const QString &paletteLabel,
                                const QString &toolTip, QObject *target, const char *setter,
                                const QVariant &content, const char *action, QMenu *menu,
                                QObject *parent) {
    auto *item = new VXToolbarItem(identifier, parent);
    item->setLabel(label);
    item->setPaletteLabel(paletteLabel.isNull() ? label : paletteLabel);
    item->setToolTip(toolTip);
    item->setTarget(target);
    if (setter && !item->setProperty(setter, content))
        VXLog("VXAddToolbarItem: no content property %s", setter);
    if (action) item->setItemAction(action);
    if (QWidget *view = content.value<QWidget *>(); view && qstrcmp(setter, "view") == 0) {
        item->setMinSize(view->size());
        item->setMaxSize(view->size());
        view->setFixedSize(view->size());
    }
    if (menu) {
        auto *form = new QAction(menu->title(), item);
        form->setMenu(menu);
        item->setMenuFormRepresentation(form);
    }
    items.insert(identifier, item);
    return item;
}
