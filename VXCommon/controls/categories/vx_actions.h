// Controls and menu actions that call a function: one handler per object,
// replaced by the next and removed by an empty one.
#pragma once

#include <functional>

class QAbstractButton;
class QAction;
class QObject;

using VXActionHandler = std::function<void(QObject *sender)>;

void VXSetActionHandler(QAbstractButton *button, VXActionHandler handler);
void VXSetActionHandler(QAction *action, VXActionHandler handler);
// The stored handler, empty when none.
VXActionHandler VXActionHandlerOf(const QObject *object);
