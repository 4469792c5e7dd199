#pragma once

#include <QString>

// Plays the sound a setting names: an absolute path, a file of the
// bundle's "sounds" folder, or a name of the desktop's sound folders;
// nothing for an empty or unknown name.
void sk_play_completion_sound(const QString &settingKey);
