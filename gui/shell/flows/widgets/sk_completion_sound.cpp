/*
 * Looks up the sound a setting holds and plays it, taking an absolute path as it is and a bare
 * name first from the bundle, then from the preferences model's lookup.
 */
#include "gui/shell/flows/widgets/sk_completion_sound.h"

#include "VXCommon/foundation/vx_bundle.h"
#include "gui/settings/prefs/sk_general_prefs_model.h"
#include "gui/settings/prefs/widgets/sk_sound_player.h"
#include "gui/core/store/sk_user_defaults.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

void sk_play_completion_sound(const QString &settingKey) {
    const QString name = SKUserDefaults::standardUserDefaults()->objectForKey(settingKey).toString();
    if (name.isEmpty()) return;
    QString file;
    if (QDir::isAbsolutePath(name)) {
        file = name;
    } else {
        const QString bundled = VXBundle::mainBundle().resourcesPath() + "/sounds/" + name;
        file = QFileInfo(bundled).isFile() ? bundled
                                           : SKGeneralPrefsModel(nullptr, nullptr).soundFile(name);
    }
    if (file.isEmpty() || !QFileInfo(file).isFile()) return;
    // Made once, on the first call that gets as far as an existing file, and reused afterwards.
    static SKQtSoundPlayer *player = new SKQtSoundPlayer(QCoreApplication::instance());
    player->play(file);
}
