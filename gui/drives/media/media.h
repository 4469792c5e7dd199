// One thing that can be scanned or cloned to: a drive the backend reports,
// one of its volumes, a RAID set, an attached image, a plain file, or a
// mounted volume found by path.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

struct DevInfo;
struct VolInfo;

class Media;
using MediaPtr = std::shared_ptr<Media>;
using MediaArray = std::vector<MediaPtr>;

// What media ask of the backend: mount:, unmount: and eject: with the raw
// device path (0 done, -1 refused), and the clone-target records for a
// source. The default one goes through the shared Backend proxy.
class MediaBackend {
  public:
    virtual ~MediaBackend();
    virtual int32_t deviceCommand(const char *selector, const QString &rawDevice) = 0;
    virtual QByteArray cloneTargetList(int32_t mediaID, int32_t flags) = 0;

    static MediaBackend *current();
    // nullptr restores the shared proxy's; not owned.
    static void install(MediaBackend *backend);
};

class Media : public std::enable_shared_from_this<Media> {
  public:
    enum Bus : int32_t {
        kBusSATA = 0,
        kBusATA = 1,
        kBusUSB = 2,
        kBusFireWire = 3,
        kBusATAPI = 4,
        kBusDiskImage = 5,
        kBusStripedRAID = 6,
        kBusMirroredRAID = 7,
        kBusConcatRAID = 8,
        kBusSCSI = 9,
        kBusSAS = 10,
        kBusSecureDigital = 11,
        kBusPCI = 12,
        kBusUnknown = 13,
        kBusNVMe = 14,
        kBusVirtio = 15,
    };

    Media() = default;
    virtual ~Media() = default;
    Media(const Media &) = default;
    Media &operator=(const Media &) = delete;

    // A drive with one child per volume record.
    static MediaPtr fromDevInfo(const DevInfo &record);
    // The same from a peer's bytes: nothing, logged, unless they are exactly
    // one record.
    static MediaPtr fromRecordBytes(const QByteArray &bytes);
    static MediaPtr fromVolInfo(const VolInfo &record, const MediaPtr &parent);
    // A mounted volume: its mount point and kernel disk name.
    static MediaPtr fromVolume(const QString &volumePath, const QString &volumeDiskID);
    // The mounted volume that holds the path; nothing, logged, when none does.
    static MediaPtr fromPath(const QString &path);

    // Every field; the children array is new but holds the same children.
    virtual MediaPtr copy() const;

    static int32_t busFromCString(const char *text);
    static int32_t locationFromCString(const char *text);

    // Fields.
    MediaPtr parent() const { return parent_.lock(); }
    void setParent(const MediaPtr &p) { parent_ = p; }
    const QString &name() const { return name_; }
    void setName(const QString &s) { name_ = s; }
    const QString &dev() const { return dev_; }
    void setDev(const QString &s) { dev_ = s; }
    const QString &hfs_name() const { return hfs_name_; }
    void setHfsName(const QString &s) { hfs_name_ = s; }
    const QString &file() const { return file_; }
    void setFile(const QString &s) {
        file_ = s;
        is_file_ = !s.isNull();
    }
    bool is_file() const { return is_file_; }
    const QString &virtualPath() const { return virtual_path_; }
    void setVirtualPath(const QString &s) { virtual_path_ = s; }
    int64_t size() const { return size_; }
    void setSize(int64_t v) { size_ = v; }
    int64_t start() const { return start_; }
    void setStart(int64_t v) { start_ = v; }
    int64_t stop() const { return stop_; }
    void setStop(int64_t v) { stop_ = v; }
    int32_t media_id() const { return media_id_; }
    void setMediaID(int32_t v) { media_id_ = v; }
    int32_t bus() const { return bus_; }
    void setBus(int32_t v) { bus_ = v; }
    int32_t location() const { return location_; }
    void setLocation(int32_t v) { location_ = v; }
    uint8_t os() const { return os_; }
    void setOS(uint8_t v) { os_ = v; }
    bool whole() const { return whole_; }
    void setWhole(bool v) { whole_ = v; }
    const QString &mount_path() const { return mount_path_; }
    void setMountPath(const QString &s) { mount_path_ = s; }
    int64_t free_space() const { return free_space_; }
    void setFreeSpace(int64_t v) { free_space_ = v; }
    const MediaArray &children() const { return children_; }
    MediaArray &children() { return children_; }
    void setChildren(MediaArray c) { children_ = std::move(c); }
    const QString &serial() const { return serial_; }
    void setSerial(const QString &s) { serial_ = s; }
    int32_t fs_type() const { return fs_type_; }
    int32_t content_type() const { return content_type_; }

    // Derived values.
    virtual QString fname() const;
    virtual QString displayName() const;
    QString diskID() const;
    QByteArray cdev() const;
    QString fdev() const;
    virtual QString busString() const;
    virtual QString locationString() const;
    QString fs_type_str() const;
    QString long_fs_type_str() const;
    virtual QString content_str() const;
    QString long_content_str() const;
    virtual QString size_str() const;
    QString free_str() const;
    QString name_size() const;
    QString information() const;
    QString description() const;
    int compareName(const Media &other) const;

    bool isHFSVolume() const;
    bool isVirtual() const { return bus_ == kBusDiskImage; }
    bool isRAID() const { return bus_ >= kBusStripedRAID && bus_ <= kBusConcatRAID; }
    int opticalType() const;
    bool isCD() const { return opticalType() == 1; }
    bool isDVD() const { return opticalType() == 2; }
    bool isCompanyDisc() const;
    bool isiPod() const;
    bool isMounted() const;

    // Through the backend; a success asks the shared list for a refresh.
    bool mount();
    bool unmount();
    bool unmountAllVolumes();
    MediaArray mountedChildren() const;
    bool eject();

    // The icon as a freedesktop icon name; a file source's or a mounted
    // volume's own icon is the view's to ask for by iconPath().
    virtual QString iconName() const;
    QString iconPath() const;

    int64_t estimated_space_for_scan_type(unsigned scanType) const;
    virtual int64_t min_space_for_scan_type(unsigned scanType) const;

  protected:
    std::weak_ptr<Media> parent_;
    QString name_, dev_, hfs_name_, file_, virtual_path_, mount_path_, serial_;
    int64_t start_ = 0, stop_ = 0, size_ = 0, free_space_ = 0;
    int32_t bus_ = 0, location_ = 0, media_id_ = 0, fs_type_ = 0, content_type_ = 0;
    uint8_t os_ = 0;
    bool is_file_ = false;
    bool whole_ = false;
    MediaArray children_;
};

// The clone-target row that stands for a new raw disk-image file.
class NewDiskImageMedia : public Media {
  public:
    NewDiskImageMedia();
    static std::shared_ptr<NewDiskImageMedia> make() {
        return std::make_shared<NewDiskImageMedia>();
    }
    MediaPtr copy() const override;
    QString fname() const override;
    QString displayName() const override;
    QString size_str() const override { return QString(""); }
    QString busString() const override { return QString(""); }
    QString locationString() const override { return QString(""); }
    QString content_str() const override { return QString(""); }
    QString iconName() const override;
    // The extension of the file the save panel offers.
    static QString fileExtension() { return "img"; }
};

// The kernel's path of the partition of a disk that starts at the byte
// offset ("/dev/loop0p1" for "/dev/loop0"), empty when the kernel has none:
// a volume's record names its disk, and mounting acts on one partition.
QString sk_partition_path(const QString &diskDev, int64_t startBytes,
                          const QString &sysfsBlock = QStringLiteral("/sys/class/block"));
