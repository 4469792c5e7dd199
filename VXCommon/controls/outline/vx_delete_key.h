// Which key events delete: backspace, delete and forward delete, with or
// without modifiers. The outline view and the results tables both ask it.
#pragma once

class QKeyEvent;

bool isDeleteKeyDown(const QKeyEvent *event);
