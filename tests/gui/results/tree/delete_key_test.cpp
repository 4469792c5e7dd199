// The keys that delete in the results tables.
#include "gui/results/tree/delete_key.h"

#include <gtest/gtest.h>

#include <QKeyEvent>

namespace {

// Each row sets the key code and the text separately, so a case can carry one without the other.
// Shift+Delete has empty text and must still delete by its code. Key 0 has only the character
// U+F728 to go by.
TEST(DeleteKey, Table) {
    struct Case {
        int key;
        Qt::KeyboardModifiers mods;
        QString text;
        bool deletes;
    } cases[] = {
        {Qt::Key_Backspace, Qt::NoModifier, QString(QChar(8)), true},
        {Qt::Key_Delete, Qt::NoModifier, QString(QChar(127)), true},
        {Qt::Key_Delete, Qt::ShiftModifier, "", true},
        {Qt::Key_Backspace, Qt::ControlModifier, "", true},
        {0, Qt::NoModifier, QString(QChar(0xF728)), true},  // forward delete by character
        {Qt::Key_A, Qt::NoModifier, "a", false},
        {Qt::Key_Escape, Qt::NoModifier, QString(QChar(27)), false},
        {Qt::Key_Shift, Qt::ShiftModifier, "", false},  // no characters
    };
    for (const Case &c : cases) {
        QKeyEvent e(QEvent::KeyPress, c.key, c.mods, c.text);
        EXPECT_EQ(isDeleteKeyDown(&e), c.deletes) << c.key;
    }
    // A null event has to give false rather than be read.
    EXPECT_FALSE(isDeleteKeyDown(nullptr));
}

}  // namespace
