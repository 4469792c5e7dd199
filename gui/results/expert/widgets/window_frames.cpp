/*
 * Keeps a window's geometry in the user defaults as the byte array Qt produces; without a defaults
 * object both functions do nothing.
 */
#include "gui/results/expert/widgets/window_frames.h"

#include "gui/core/store/sk_user_defaults.h"

#include <QWidget>

bool expert_restore_frame(QWidget *window, const QString &autosaveName) {
    SKUserDefaults *d = SKUserDefaults::standardUserDefaults();
    if (!d) return false;
    const QVariant v = d->objectForKey(autosaveName);
    // A value of another type is ignored and the window keeps its present frame.
    return v.typeId() == QMetaType::QByteArray && window->restoreGeometry(v.toByteArray());
}

void expert_save_frame(const QWidget *window, const QString &autosaveName) {
    if (SKUserDefaults *d = SKUserDefaults::standardUserDefaults())
        d->setObject(window->saveGeometry(), autosaveName);
}
