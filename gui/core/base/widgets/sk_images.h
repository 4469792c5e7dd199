// The drawn add and remove button images.
#pragma once

#include <QImage>
#include <QString>

// Kind 0 a plus, 1 a minus, 2 the minus without its leftmost column (22
// wide, to stand flush beside another button).
QImage SKGradientImage(int kind);
// "addButton", "removeButton" and "removeButton2"; a null image otherwise.
QImage SKImageNamed(const QString &name);
