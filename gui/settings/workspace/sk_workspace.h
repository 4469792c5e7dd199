// The temporary storage location: the folder that holds "SkarvelWorkspace",
// whether a folder may serve for a scan and its source, the backend told of
// every change, the choice remembered, and the application's list of the
// scans the backend keeps there.
#pragma once

#include "gui/drives/media/media.h"
#include "gui/settings/workspace/scan.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// What the workspace asks of the backend. The default one goes through the
// shared Backend proxy.
class SKWorkspaceBackend {
  public:
    virtual ~SKWorkspaceBackend();
    // set_workspace_location: 0 done, anything else refused.
    virtual int32_t setWorkspaceLocation(const QString &path) = 0;
    // scans_info: whole ScanInfo records; empty while the backend is busy.
    virtual QByteArray scansInfo() = 0;
    // get_log_filename_immediate:; empty when none.
    virtual QString logFileName(int64_t n) = 0;
};

// What verification reads of the volume that holds a path.
struct SKVolumeFigures {
    QString diskID;  // kernel name of the volume's device; empty when none
    QString fsType;  // "ext4", "vfat", ...
    bool readOnly = false;
    int64_t freeBytes = 0;
};

// One candidate location as the choosers show it.
struct WorkspaceLocation {
    QString mountPath;
    QString displayName;
    QImage icon;       // loaded on the main thread, in a GUI application
    QString iconName;  // the theme's name for it
    bool enabled = false;  // the verification gave 1 or 2
    QString status;        // the refusal text; empty when valid
    uint64_t numberOfScans = 0;
    int64_t freeSpace = 0;
    bool custom = false;  // added by the user rather than a mounted volume
    int64_t verify = 0;
    bool isEnabled() const { return enabled; }
};

class SKWorkspace : public QObject {
    Q_OBJECT

  public:
    enum Verify : int32_t { kInvalid = 0, kValid = 1, kEraseRequired = 2 };
    static constexpr unsigned kNoScanType = 999;
    static constexpr int64_t kMinimumFreeSpace = 0x100000;
    static constexpr const char *kLocationKey = "WorkspaceLocation4";
    static constexpr const char *kStorageVolumeName = "Skarvel Storage";
    static constexpr const char *kFallbackLocation = "/var/tmp";

    // The shared instance (nullptr before one is made).
    static SKWorkspace *workspace();
    static QString folderName() { return "SkarvelWorkspace"; }
    // $XDG_DATA_HOME/Skarvel (~/.local/share/Skarvel when that is unset or
    // not absolute), made 0700 when missing, never through a link; in the
    // recovery environment the storage volume of the boot disk or
    // "/var/tmp". A read-only result gives "/var/tmp", then the temp folder.
    static QString defaultLocation();
    static QString displayNameAtPath(const QString &path);
    // The file systems a workspace can live on (POSIX names, owners and
    // files over 4 GiB).
    static bool isCompatibleFileSystem(const QString &fsType);
    // NO here: an erase makes a file system this system cannot mount.
    static bool isVolumeAtPathFormattable(const QString &path);

    // backend: not owned; nullptr: the shared proxy's.
    explicit SKWorkspace(SKWorkspaceBackend *backend = nullptr, QObject *parent = nullptr);
    ~SKWorkspace() override;

    // Tests read volumes through their own figures; nullptr restores the
    // real ones.
    void setVolumeFiguresProvider(std::function<std::optional<SKVolumeFigures>(const QString &)> f);
    // The source and scan type the main window has now.
    void setCurrentSourceProvider(std::function<MediaPtr()> source, std::function<unsigned()> scanType);

    void initialSetup();
    QString location() const;
    QString directory() const;
    QString displayName() const;
    void setLocation(const QString &path);

    int32_t verifyLocation(const QString &path, unsigned scanType, const MediaPtr &source,
                           QString *reason = nullptr) const;
    int32_t verifyLocationRelativeToSource(const QString &path, const Media &source,
                                           QString *reason = nullptr) const;
    bool shouldSkipFormattingForPath(const QString &path) const;
    static bool path_contains_workspace_dir(const QString &path);

    void set_free_ws();
    // -2 below the minimum, 1 below the estimate, 0 otherwise.
    int free_space_adequate(const QString &path, QString *volumeName = nullptr);
    int64_t volumeFreeSpace() const { return vol_free_space_; }
    int64_t freeNeededMin() const { return free_ws_needed_min_; }
    int64_t freeNeededEstimate() const { return free_ws_needed_est_; }

    const ScanList &scans() const { return scans_; }
    void setScans(const ScanList &scans);
    int numberOfScans() const { return int(scans_.size()); }
    ScanList scansForState(int32_t state) const;
    ScanList suspendedScans() const { return scansForState(4); }
    int numberOfSuspendedScans() const { return int(suspendedScans().size()); }
    ScanPtr firstSuspendedScan() const { return firstScanForState(4); }
    int numberOfCompletedScans() const { return int(scansForState(2).size()); }
    ScanPtr firstCompletedScan() const { return firstScanForState(2); }
    ScanPtr firstScanForState(int32_t state) const;
    static int numberOfScansAtPath(const QString &path);

    // Verified for the main window's current scan type and source; may run
    // on a worker thread (it touches no interface). "/" stands for the
    // default location outside the recovery environment.
    WorkspaceLocation workspaceLocationWithPath(const QString &path, bool loadIcon) const;
    // Main thread: the location's icon.
    void loadWorkspaceLocationIcon(WorkspaceLocation &location) const;
    QList<WorkspaceLocation> locationsForPaths(const QStringList &paths, bool custom, bool loadIcon) const;
    // The mounted local volumes' mount points.
    QList<WorkspaceLocation> locationsLoadingIcon(bool loadIcon) const;

    QString logFileName(int64_t n) const;
    QString contentsOfLog(int64_t n) const;
    bool copyLog(int64_t n, const QString &destination) const;

  public slots:
    // The backend's scans_changed, the media list's refresh, or the main
    // window asking.
    void updateScans();

  signals:
    // SKWorkspaceLocationDidChangeNotification.
    void locationDidChange();
    // SKWorkspaceScansDidChangeNotification; at least one list is not empty.
    void scansDidChange(const ScanList &added, const ScanList &updated, const ScanList &removed);

  private:
    std::optional<SKVolumeFigures> figures(const QString &path) const;

    SKWorkspaceBackend *backend_;
    std::unique_ptr<SKWorkspaceBackend> own_backend_;
    std::function<std::optional<SKVolumeFigures>(const QString &)> figures_;
    std::function<MediaPtr()> source_;
    std::function<unsigned()> scan_type_;
    QString location_;
    int64_t vol_free_space_ = 0;
    int64_t free_ws_needed_min_ = 0;
    int64_t free_ws_needed_est_ = 0;
    ScanList scans_;
};
