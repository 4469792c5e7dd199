// The operation steps' status view: the shared progress panel in a page.
#pragma once

#include "gui/shell_widgets/base_view_controller.h"

class SKProgressPage : public SKBaseViewController {
    Q_OBJECT
  public:
    SKProgressPage();
};

// Plays the sound a setting names: an absolute path, a file of the
// bundle's "sounds" folder, or a name of the desktop's sound folders;
// nothing for an empty or unknown name.
void sk_play_completion_sound(const QString &settingKey);
