// What the erase sheet erases: the medium or the folder's volume, the volumes
// the erase affects as the window lists them, the message, the new volume's
// name, and the request sent. Erases exactly what it shows: with the drive
// box on, the parent drive.
#pragma once

#include "gui/drives/media/media.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

// Receives an erase's completion: 0 done, anything else the failure code.
class SKFormatDelegate {
  public:
    virtual ~SKFormatDelegate();
    virtual void format_complete(int32_t result, const QString &message) = 0;
};

// Sends the erase commands for the application (the main window controller;
// the default one goes straight to the shared Backend proxy).
class SKFormatStarter {
  public:
    virtual ~SKFormatStarter();
    virtual void start_format(int32_t mediaID, const QString &name, SKFormatDelegate *delegate) = 0;
    virtual void start_format_with_path(const QString &path, const QString &name, bool whole,
                                        SKFormatDelegate *delegate) = 0;
    static SKFormatStarter *current();
    // nullptr restores the default; not owned.
    static void install(SKFormatStarter *starter);
};

struct SKFormatRequest {
    bool withPath = false;
    int32_t mediaID = 0;
    QString path;
    QString name;
    bool whole = false;
    bool operator==(const SKFormatRequest &) const = default;
};

class FormatModel : public QObject {
    Q_OBJECT

  public:
    enum class State { Idle, Erasing, Done };

    // Medium mode (media) or folder mode (path); isValid() false when
    // neither gives a medium.
    FormatModel(const MediaPtr &media, const QString &path, QObject *parent = nullptr);

    // A medium that may be erased: never one on the disk that holds "/" or
    // the temporary storage location.
    bool isValid() const { return media_ != nullptr && refusal_.isEmpty(); }
    // Why a medium is not offered ("" when it is, or when there is none).
    const QString &refusal() const { return refusal_; }
    bool folderMode() const { return !path_.isEmpty(); }
    const MediaPtr &media() const { return media_; }
    QString message() const;
    bool showsEraseDriveBox() const { return shows_box_; }
    bool eraseDrive() const { return erase_drive_; }
    void setEraseDrive(bool on);
    const MediaArray &volumes() const { return volumes_; }
    SKFormatRequest request() const;
    State state() const { return state_; }

    // Sends the request through the installed starter.
    void erase(SKFormatDelegate *delegate);
    // The completion: Done on 0, back to Idle otherwise.
    void finished(int32_t result);
    // "An error occurred while erasing (%d). Please try again."
    static QString errorText(int32_t result);

  signals:
    void volumesChanged();
    void stateChanged();

  private:
    void updateVolumes();
    void checkProtectedDisks();

    QString path_;
    MediaPtr media_;
    MediaArray volumes_;
    bool shows_box_ = false;
    bool erase_drive_ = false;
    State state_ = State::Idle;
    QString refusal_;
};
