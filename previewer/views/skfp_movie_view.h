// A movie or sound with play/pause and a position slider; a file the player
// rejects shows its error in place of the picture.
#pragma once

#include <QLabel>
#include <QWidget>

class QMediaPlayer;
class QAudioOutput;
class QVideoWidget;
class QPushButton;
class QSlider;

class SKFPMovieView : public QWidget {
    Q_OBJECT
  public:
    explicit SKFPMovieView(const QString &path, bool autoplay, QWidget *parent = nullptr);
    QMediaPlayer *player() const { return player_; }
    QString errorText() const { return error_->text(); }
    bool loaded() const { return loaded_; }
    void pause();

  signals:
    void statusChanged();

  private:
    QMediaPlayer *player_;
    QAudioOutput *audio_;
    QVideoWidget *video_;
    QPushButton *play_;
    QSlider *slider_;
    QLabel *error_;
    bool autoplay_;
    bool loaded_ = false;
};
