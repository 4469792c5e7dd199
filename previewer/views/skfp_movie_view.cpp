/*
 * Joins a media player, its outputs and a small control bar by signals. The player's state drives
 * the button text and the slider, while button and slider drive the player back. The source is set
 * last in the constructor, so every handler is in place before loading starts. An error swaps the
 * picture for a message and disables the controls.
 */
#include "previewer/views/skfp_movie_view.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QUrl>
#include <QVBoxLayout>
#include <QVideoWidget>

SKFPMovieView::SKFPMovieView(const QString &path, bool autoplay, QWidget *parent)
    : QWidget(parent), player_(new QMediaPlayer(this)), audio_(new QAudioOutput(this)),
      video_(new QVideoWidget(this)), play_(new QPushButton(tr("Play"), this)),
      slider_(new QSlider(Qt::Horizontal, this)), error_(new QLabel(this)), autoplay_(autoplay) {
    error_->setWordWrap(true);
    error_->setStyleSheet("color: white;");
    error_->hide();
    auto *bar = new QHBoxLayout;
    bar->addWidget(play_);
    bar->addWidget(slider_, 1);
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(video_, 1);
    box->addWidget(error_, 1);
    box->addLayout(bar);
    player_->setAudioOutput(audio_);
    player_->setVideoOutput(video_);
    connect(play_, &QPushButton::clicked, this, [this] {
        if (player_->playbackState() == QMediaPlayer::PlayingState) player_->pause();
        else player_->play();
    });
    connect(player_, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState s) {
        play_->setText(s == QMediaPlayer::PlayingState ? tr("Pause") : tr("Play"));
    });
    // The slider holds milliseconds in an int, so a length above 2147483647 ms, about 24.8 days,
    // is held at that value.
    connect(player_, &QMediaPlayer::durationChanged, this,
            [this](qint64 d) { slider_->setRange(0, int(qMin<qint64>(d, INT_MAX))); });
    connect(player_, &QMediaPlayer::positionChanged, this, [this](qint64 p) {
        // During a drag, playback must not pull the handle away from the mouse.
        if (!slider_->isSliderDown()) slider_->setValue(int(qMin<qint64>(p, INT_MAX)));
    });
    // sliderMoved comes only from the user's drag, so the setValue above does not loop back as a
    // seek.
    connect(slider_, &QSlider::sliderMoved, player_, [this](int v) { player_->setPosition(v); });
    connect(player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus s) {
        // The player can report LoadedMedia again later; loaded_ limits autoplay to the first
        // time.
        if (s == QMediaPlayer::LoadedMedia && !loaded_) {
            loaded_ = true;
            if (autoplay_) player_->play();
        }
        emit statusChanged();
    });
    connect(player_, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &text) {
        video_->hide();
        play_->setEnabled(false);
        slider_->setEnabled(false);
        error_->setText(text.isEmpty() ? tr("The movie could not be played.") : text);
        error_->show();
        emit statusChanged();
    });
    player_->setSource(QUrl::fromLocalFile(path));
}

void SKFPMovieView::pause() { player_->pause(); }
