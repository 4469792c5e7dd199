// Completion sounds through Qt Multimedia: WAV as a sound effect, Ogg and
// FLAC through a media player.
#pragma once

#include "gui/settings/prefs/sk_general_prefs_model.h"

#include <QObject>

class QSoundEffect;
class QMediaPlayer;
class QAudioOutput;

class SKQtSoundPlayer : public QObject, public SKSoundPlayer {
    Q_OBJECT
  public:
    explicit SKQtSoundPlayer(QObject *parent = nullptr);
    void play(const QString &path) override;

  private:
    QSoundEffect *effect_ = nullptr;
    QMediaPlayer *player_ = nullptr;
    QAudioOutput *output_ = nullptr;
};
