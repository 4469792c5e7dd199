/*
 * Plays completion sounds through one of two Qt players, each created on first use, owned by this
 * object and reused for later sounds.
 */
#include "gui/settings/prefs/widgets/sk_sound_player.h"

#include <QAudioOutput>
#include <QMediaPlayer>
#include <QMimeDatabase>
#include <QSoundEffect>
#include <QUrl>

SKQtSoundPlayer::SKQtSoundPlayer(QObject *parent) : QObject(parent) {}

void SKQtSoundPlayer::play(const QString &path) {
    const QUrl url = QUrl::fromLocalFile(path);
    // The type is judged by the file name alone: "done.wav" goes to the sound effect, "done.ogg"
    // to the media player.
    if (QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension).inherits("audio/x-wav")) {
        if (!effect_) effect_ = new QSoundEffect(this);
        effect_->setSource(url);
        effect_->play();
        return;
    }
    if (!player_) {
        player_ = new QMediaPlayer(this);
        output_ = new QAudioOutput(this);
        player_->setAudioOutput(output_);
    }
    player_->setSource(url);
    player_->play();
}
