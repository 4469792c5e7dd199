#include "VXCommon/controls/categories/vx_actions.h"

#include <QAbstractButton>
#include <QAction>
#include <QObject>

namespace {

// The handler lives in a child object, so that it goes with its control and
// its connection ends when it is replaced.
class Holder : public QObject {
  public:
    Holder(QObject *owner, VXActionHandler h) : QObject(owner), handler(std::move(h)) {
        setObjectName("kVXActionHandlerBlock_");
    }
    VXActionHandler handler;
};

Holder *holderOf(const QObject *object) {
    if (!object) return nullptr;
    return object->findChild<Holder *>("kVXActionHandlerBlock_", Qt::FindDirectChildrenOnly);
}

template <typename Sender, typename Signal>
void set(Sender *sender, Signal signal, VXActionHandler handler) {
    if (!sender) return;
    delete holderOf(sender);
    if (!handler) return;
    auto *holder = new Holder(sender, std::move(handler));
    QObject::connect(sender, signal, holder, [sender, holder] {
        // A copy: the handler may replace itself while it runs.
        VXActionHandler h = holder->handler;
        h(sender);
    });
}

}  // namespace

void VXSetActionHandler(QAbstractButton *button, VXActionHandler handler) {
    set(button, &QAbstractButton::clicked, std::move(handler));
}

void VXSetActionHandler(QAction *action, VXActionHandler handler) {
    set(action, &QAction::triggered, std::move(handler));
}

VXActionHandler VXActionHandlerOf(const QObject *object) {
    Holder *h = holderOf(object);
    return h ? h->handler : VXActionHandler();
}
