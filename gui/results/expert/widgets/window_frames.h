// Window frames of the expert windows, kept in the settings store under
// each window's autosave name.
#pragma once

class QString;
class QWidget;

// True when a saved frame was applied.
bool expert_restore_frame(QWidget *window, const QString &autosaveName);
void expert_save_frame(const QWidget *window, const QString &autosaveName);
