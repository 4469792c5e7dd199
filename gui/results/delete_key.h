// Which key events delete: backspace, delete and forward delete, with or
// without modifiers. The results tables and the outline both ask it.
#pragma once

class QKeyEvent;

bool isDeleteKeyDown(const QKeyEvent *event);
