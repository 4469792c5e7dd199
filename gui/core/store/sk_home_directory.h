// The home folder under which the application and the backend keep their
// settings: the user's home folder on the user's own system; in the
// recovery environment "SkarvelHome" on the recovery drive's storage volume,
// or a folder the user picks in the home-folder step.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>

// How the home folder reaches the backend (tests put a fake in).
class SKHomeBackendLink {
  public:
    virtual ~SKHomeBackendLink() = default;
    virtual bool isPresent() = 0;
    // set_home_dir:'s answer: 0 adopted, anything else refused.
    virtual int32_t setHomeDir(const QString &path) = 0;
};

class SKHomeDirectory : public QObject {
    Q_OBJECT

  public:
    static constexpr const char *kLocationDidChangeNotification =
        "SKHomeDirectoryLocationDidChangedNotification";
    static constexpr const char *kStorageVolumeName = "Skarvel Storage";
    static constexpr const char *kStorageHomeName = "SkarvelHome";

    // The shared instance, made on first use.
    static SKHomeDirectory *sharedInstance();

    explicit SKHomeDirectory(QObject *parent = nullptr);
    ~SKHomeDirectory() override;

    QString location() const { return homeDir_; }
    bool isSet() const { return !homeDir_.isEmpty(); }

    // Makes path the home folder: the settings store reloads from it,
    // locationDidChange() is emitted and, when the backend runs, it is sent
    // set_home_dir: (all of it also when the path did not change). When the
    // backend refuses the folder, the previous location is restored (the
    // store reloads again and the signal is emitted again), the refusal's
    // text goes to *refusal and the answer is false.
    bool setLocation(const QString &path, QString *refusal = nullptr);
    // The user's home folder.
    bool setDefaultLocation(QString *refusal = nullptr);
    // Looks for the mounted volume "Skarvel Storage" on the disk that holds
    // "/", makes "SkarvelHome" in it and makes that the location. False when
    // there is none (or none where the folder could be made).
    bool setDefaultLocationLimitedSystem();

    // The candidate home folders, each folder once, sorted by path: the
    // current home (when set and writable or creatable) and the writable
    // user folders of the mounted systems and volumes that hold ".config".
    // root (tests) is put before every pattern. Safe on any thread.
    static QStringList locationChoices(const QString &currentHome, const QString &root = QString());

    // Tests: the backend link (none: the shared Backend) and the disk taken
    // as the one holding "/" (empty: the real one). Not owned.
    void setBackendLink(SKHomeBackendLink *link) { link_ = link; }
    static void setBootDeviceForTesting(const QString &device);

  signals:
    // SKHomeDirectoryLocationDidChangedNotification.
    void locationDidChange();

  private:
    void apply(const QString &path);
    QString homeDir_;
    SKHomeBackendLink *link_ = nullptr;
};
