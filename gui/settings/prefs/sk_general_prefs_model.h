// The General panel without its views: the expert switch, the completion
// sounds and the return of suppressed alerts, all kept in SKUserDefaults.
#pragma once

#include <QString>
#include <QStringList>

class SKUserDefaults;

// Plays a sound file once; the application's uses Qt Multimedia.
class SKSoundPlayer {
  public:
    virtual ~SKSoundPlayer() = default;
    virtual void play(const QString &path) = 0;
};

class SKGeneralPrefsPrompts {
  public:
    virtual ~SKGeneralPrefsPrompts() = default;
    // "Scans will be discarded"; true when "Do not show this message again"
    // was ticked.
    virtual bool showDiscardingScansWarning() = 0;
};

class SKGeneralPrefsModel {
  public:
    static constexpr const char *kExpertKey = "SKEnableExpertFeatures";
    static constexpr const char *kScanSoundKey = "scan_complete_sound";
    static constexpr const char *kRecoverSoundKey = "recover_complete_sound";
    static constexpr const char *kDiscardWarningKey = "NonExpertDiscardScansWarning";
    // Removed by resetAlerts().
    static const QStringList &alertKeys();

    // None is owned. The store is the shared one when none is given.
    SKGeneralPrefsModel(SKGeneralPrefsPrompts *prompts, SKSoundPlayer *player,
                        SKUserDefaults *store = nullptr);

    // $XDG_DATA_HOME/sounds, then each of $XDG_DATA_DIRS/sounds.
    static QStringList soundsPaths();
    void setSoundsPaths(const QStringList &paths) { folders_ = paths; }
    // Every sound below the folders, by path relative to its folder without
    // the extension: each name once, sorted. A sound is a WAV, Ogg or FLAC
    // audio file by its name.
    QStringList soundNames() const;
    // The file a name stands for (the first folder's), or "".
    QString soundFile(const QString &name) const;
    // The menu: "None" first, then the names (the view puts a separator
    // between). The item to select for the stored name: 0 (None) when it is
    // missing, empty or no longer found.
    static int menuIndex(const QStringList &names, const QString &stored);
    QString storedSound(const char *key) const;
    // name "" stores None; a name is played once.
    void chooseSound(const char *key, const QString &name);

    bool expertEnabled() const;
    // Turning expert features off warns first unless the warning was
    // suppressed; the value already stored changes nothing.
    void setExpertEnabled(bool on);
    void resetAlerts();

  private:
    SKUserDefaults &store() const;
    SKGeneralPrefsPrompts *prompts_;
    SKSoundPlayer *player_;
    SKUserDefaults *store_;
    QStringList folders_;
};
