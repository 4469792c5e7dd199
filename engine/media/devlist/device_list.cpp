#include "engine/media/devlist/device_list.h"

#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/devlist/media_registry.h"
#include "engine/media/diskutil/hdiutil.h"
#include "engine/media/media/media.h"
#include "engine/media/media/media_hooks.h"
#include "engine/media/media/media_internal.h"
#include "engine/media/raid/raid_set.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<devlist_report_fn> report_fn{nullptr};

constexpr uint32_t kFileTypeBlock = 3;  // the block-buffered File type

void report(int32_t level, const char *format, ...) __attribute__((format(printf, 2, 3)));
void report(int32_t level, const char *format, ...) {
    devlist_report_fn fn = report_fn.load();
    if (!fn) return;
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    fn(level, text);
}

bool is_raid_content(const char *c) {
    static const char *const kinds[] = {
        "Apple_Boot_SoftRAID_Volume", "Apple_RAID", "Apple_RAID_Offline",
        "52414944-0000-11AA-AA11-00306543ECAC", "52414944-5F4F-11AA-AA11-00306543ECAC"};
    for (const char *k : kinds)
        if (strcmp(c, k) == 0) return true;
    return false;
}

// The partition contents the list offers as volumes.
bool is_listed_content(const char *c) {
    static const char *const kinds[] = {"Apple_HFS",
                                        "Apple_HFSX",
                                        "48465300-0000-11AA-AA11-00306543ECAC",
                                        "48AB5423-983E-4181-B04E-302B613618B5",
                                        "Apple_Boot_SoftRAID_Volume",
                                        "Hidden_HFS",
                                        "DOS_FAT_12",
                                        "DOS_FAT_16",
                                        "DOS_FAT_16_S",
                                        "DOS_FAT_32",
                                        "Windows_NTFS",
                                        "Windows_FAT_16",
                                        "Windows_FAT_32",
                                        "EBD0A0A2-B9E5-4433-87C0-68B6B72699C7",
                                        "Apple_RAID",
                                        "Apple_RAID_Offline",
                                        "52414944-0000-11AA-AA11-00306543ECAC",
                                        "52414944-5F4F-11AA-AA11-00306543ECAC"};
    for (const char *k : kinds)
        if (strcmp(c, k) == 0) return true;
    return false;
}

// "<maker> Media" ends in the localised word; a bare "Media" stays.
std::string drive_name(const char *entry_name) {
    std::string name = entry_name;
    const size_t n = name.size();
    if (n > 5 && name.compare(n - 5, 5, "Media") == 0)
        name = name.substr(0, n - 5) + loc_str("Media");
    return name;
}

int probe_fs(Media *m) {
    return media_fs_hooks()->probe_media(m);
}

bool read_bool(FmInfoNode *group, FmProp which) {
    return group && fm_property_define_int(group, fm_desc(which), 0, 0) != 0;
}

const char *nonempty(const std::string &s) {
    return s.empty() ? nullptr : s.c_str();
}

// The slice record of the drive for one partition of its map: the record
// made earlier for the same range (by the engine's own table or an earlier
// refresh), else a new one under a number no other slice of the drive has.
Media *map_slice(Media *drive, int index, const RegMapEntry &e) {
    const char *path = media_get_path(drive);
    if (!path) return nullptr;
    const int64_t start = int64_t(e.start), stop = int64_t(e.start + e.size);
    std::vector<int32_t> used;
    Media *found = nullptr;
    MemBuf *all = media_get_all();
    const auto *records = reinterpret_cast<Media *const *>(all->data);
    for (int32_t i = 0; i < all->count && !found; i++) {
        Media *m = records[i];
        const char *p = media_get_path(m);
        if (m->type != MEDIA_TYPE_SLICE || !p || strcmp(p, path) != 0) continue;
        if (m->orig_start_pos == start && m->orig_stop_pos == stop)
            found = m;
        else
            used.push_back(m->slice);
    }
    membuf_free(all);
    if (found) return found;
    int32_t number = index + 1;
    while (std::find(used.begin(), used.end(), number) != used.end()) number++;
    const Part part{PART_KIND_OTHER, number, start, int64_t(e.size)};
    return media_find_or_add_volume(drive, &part);
}

}  // namespace

void device_list_set_report(devlist_report_fn fn) {
    report_fn.store(fn);
}

DeviceList::DeviceList(void *delegate) : delegate_(delegate) {
    refresh();
}

DeviceList::~DeviceList() {
    hdiutil_free(hdiutil_);
}

void DeviceList::get_prefs() {
    FmInfoNode *scanning = fm_node_get(loc_str("Scanning"), FM_KIND_GROUP);
    debug_ = read_bool(scanning, FmProp::dev_list_debug);
    dev_list_all_ = read_bool(scanning, FmProp::dev_list_all);
    use_part_table_ = read_bool(scanning, FmProp::use_part_table);
}

void DeviceList::refresh() {
    std::lock_guard<std::mutex> guard(lock_);
    get_prefs();
    array_.clear();

    std::vector<RegMedia> reg;
    media_registry_scan(&reg);
    std::vector<size_t> services;
    for (size_t i = 0; i < reg.size(); i++)
        if (dev_list_all_ || reg[i].whole) services.push_back(i);
    BeStatus *status = bestatus();
    status->max_progress = services.size() >= 3 ? int64_t(services.size()) : 0;

    bool images_read = false;
    int64_t number = 0;
    for (size_t index : services) {
        const RegMedia &s = reg[index];
        status->progress = ++number;
        bestatus_set_progress_fmt(loc_str("Drive/Volume %p"));

        int fd = open(s.node, O_RDONLY | O_CLOEXEC);
        if (fd < 0 && errno == EACCES) {
            log_printf("Ignoring %s: \"%s\"", s.bsd_name, strerror(errno));
            continue;
        }
        if (fd >= 0) close(fd);

        std::string bus, location, virtual_path;
        int64_t guid = 0;
        if (s.has_protocol) {
            bus = s.interconnect[0] ? s.interconnect : "unknown";
            if (bus == "Virtual Interface") {
                bus = "Disk Image";
                virtual_path = s.virtual_path;
            }
            location = s.location;
            if (location == "RAM") continue;
            guid = s.guid;
        } else {
            bus = "Disk Image";
            location = "File";
        }
        if (bus == "Disk Image" && virtual_path.empty()) {
            if (!hdiutil_) hdiutil_ = hdiutil_new();
            if (hdiutil_) {
                if (!images_read) images_read = hdiutil_refresh(hdiutil_) == 0;
                if (char *image = hdiutil_image_for_device(hdiutil_, s.node)) {
                    virtual_path = image;
                    free(image);
                }
            }
        }

        auto drive = std::make_shared<Device>();
        const std::string name = drive_name(s.name);
        drive->set_device_name("%s", name.c_str());
        drive->set_bus(bus);
        drive->set_location(location);
        drive->set_virtual_path(virtual_path);
        drive->set_size(s.size);
        drive->set_stop(s.size);
        drive->set_block_size(s.block_size > 0 ? s.block_size : 512);
        drive->set_raw_path(s.node);
        drive->set_guid(guid);
        drive->set_serial(s.serial);

        const std::string shown = drive->display_name();
        bestatus_printf_progress_fmt(loc_str_format("Checking %s..."), shown.c_str());
        bestatus_printf_summary_fmt(loc_str_format("Checking \"%s...\""), shown.c_str());
        status->hideTimeRemaining = 1;

        Media *m = media_match_or_new(s.node, name.c_str(), s.size, guid, nonempty(location),
                                      nonempty(bus), nonempty(virtual_path), MEDIA_ATTACH_PRESENT,
                                      MEDIA_DRIVES_ONLY | MEDIA_REPROBE);
        if (m) {
            media_set_io_mode(m, "r", kFileTypeBlock);
            drive->set_media_id(media_get_id(m));
            drive->set_content_type(media_get_content_type(m));
            drive->set_start(media_get_start(m));
            drive->set_stop(media_get_stop(m));
        }

        if (!use_part_table_) {
            int raid_slices = 0;
            for (size_t j = index + 1; j < reg.size() && reg[j].parent == int32_t(index); j++) {
                const RegMedia &p = reg[j];
                const bool raid = is_raid_content(p.content);
                if (!(p.leaf || raid) || !is_listed_content(p.content)) continue;
                auto child = std::make_shared<Device>();
                child->set_device_name("%s", p.name);
                child->set_bus(bus);
                child->set_location(location);
                child->set_size(p.size);
                child->set_raw_path(p.node);
                child->set_block_size(p.block_size > 0 ? p.block_size : 512);
                child->set_from_os(1);
                Media *cm = media_match_or_new(p.node, nullptr, p.size, 0, nonempty(location),
                                               nonempty(bus), nonempty(virtual_path),
                                               MEDIA_ATTACH_PRESENT, 0);
                if (!cm) continue;
                if (media_reopen_fp(cm, "r", kFileTypeBlock) != 0) {
                    log_printf("Can't open %s", media_get_path(cm));
                    continue;
                }
                if (raid) {
                    cm->flags |= MEDIA_RAID_MEMBER;
                    if (Media *parent = cm->parent_media_id > 0
                                            ? media_find_by_id(cm->parent_media_id, MEDIA_WHICH_ANY)
                                            : nullptr) {
                        char slice_name[600];
                        if (raid_slices == 0)
                            snprintf(slice_name, sizeof slice_name, "%s RAID Slice",
                                     media_get_name(parent));
                        else
                            snprintf(slice_name, sizeof slice_name, "%s RAID Slice %d ",
                                     media_get_name(parent), raid_slices + 1);
                        media_set_name(cm, slice_name);
                    }
                    raid_slices++;
                }
                media_set_determined_fs_type(cm, 0);
                probe_fs(cm);
                child->set_determined_fs_type(media_get_packed_fs_type(cm));
                child->set_media_id(media_get_id(cm));
                child->set_start(media_get_start(cm));
                child->set_stop(media_get_stop(cm));
                if (cm->name && cm->name[0]) {
                    child->set_hfs_name(cm->name);
                    child->set_device_name("%s", cm->name);
                } else {
                    child->set_hfs_name(p.name);
                }
                if (cm->type != MEDIA_TYPE_DRIVE) drive->add_child(child);
                media_close_fp(cm);
            }
        }

        // A disk whose partitions have no device node of their own (a loop
        // device here) shows its map's partitions as slices of the drive.
        if (!use_part_table_ && s.leaf && m && drive->children().empty()) {
            media_add_volumes(m);  // the engine's own table first: its numbers stay
            const std::vector<RegMapEntry> map =
                media_registry_read_map(s.node, uint32_t(drive->block_size()));
            int index = 0;
            for (const RegMapEntry &e : map) {
                if (drive->children().size() >= size_t(kMediaMaxChildren)) break;
                const int at = index++;
                if (e.size == 0 || !is_listed_content(e.content.c_str())) continue;
                Media *cm = map_slice(m, at, e);
                if (!cm) continue;
                if (media_reopen_fp(cm, "r", kFileTypeBlock) != 0) {
                    log_printf("Can't open %s", media_get_path(cm));
                    continue;
                }
                media_set_determined_fs_type(cm, 0);
                probe_fs(cm);
                media_close_fp(cm);
                media_add_child(m, cm);
                {
                    // Present with its drive, as a partition device would be.
                    std::lock_guard<std::mutex> hold(media_lock());
                    if (m->attached && !cm->attached) {
                        cm->attach |= MEDIA_ATTACH_PRESENT;
                        media_set_attached_and_post(cm);
                    }
                }
                auto child = std::make_shared<Device>();
                child->set_bus(bus);
                child->set_location(location);
                child->set_size(media_get_size(cm));
                child->set_raw_path(s.node);
                child->set_block_size(drive->block_size());
                child->set_from_os(0);  // cut from the map, not given by the system
                child->set_determined_fs_type(media_get_packed_fs_type(cm));
                child->set_media_id(media_get_id(cm));
                child->set_start(media_get_start(cm));
                child->set_stop(media_get_stop(cm));
                const char *vol = cm->name && cm->name[0] ? cm->name : e.name.c_str();
                child->set_device_name("%s", vol);
                child->set_hfs_name(vol);
                drive->add_child(child);
            }
        }

        if (drive->children().empty() && m) {
            if (media_partition_count(m) == 0) {
                if (probe_fs(m) == 0) media_set_content_type(m, DEVICE_CONTENT_VOLUME);
            } else {
                media_add_volumes(m);
            }
            synthesize_children(m, drive.get(), 0);
        }

        if (drive->determined_fs_type() <= 1 && !drive->children().empty()) {
            drive->set_determined_fs_type(drive->children()[0]->determined_fs_type());
            log_printf("Using first child FS type of %d for %s", drive->determined_fs_type(),
                       drive->raw_path().c_str());
        }
        if (drive->determined_fs_type() <= 1) {
            log_printf("Can't determine a FS type for %s. Assuming HFS.",
                       drive->raw_path().c_str());
            drive->set_determined_fs_type(kFsTypeHFS);
        }

        array_.push_back(drive);
        report(0, loc_str_format("Drive/Volume %s, bus %s, size %llu block size %d added"),
               s.bsd_name, bus.c_str(), (unsigned long long)s.size, drive->block_size());
    }
    bestatus_printf_minor_phase(" ");
}

void DeviceList::synthesize_children(Media *record, Device *device, int can_change_device) {
    if (!record || !device) return;
    if (media_partition_count(record) == 0) {
        if (can_change_device == 0 && media_get_fs_type(record) != 0) {
            device->set_content_type(DEVICE_CONTENT_VOLUME);
            device->set_device_name("%s", media_get_name(record));
            device->set_determined_fs_type(media_get_packed_fs_type(record));
        }
        return;
    }
    for (int32_t i = 0; i < record->n_children && i < kMediaMaxChildren; i++) {
        Media *cm = media_find_by_id(record->child_media_id[i], MEDIA_WHICH_ANY);
        if (!cm) continue;
        auto child = std::make_shared<Device>();
        child->set_media_id(media_get_id(cm));
        child->set_bus(device->bus());
        child->set_location(device->location());
        child->set_size(media_get_size(cm));
        child->set_start(media_get_start(cm));
        child->set_stop(media_get_stop(cm));
        const char *path = media_get_path(cm);
        child->set_raw_path(path ? path : "");
        child->set_block_size(media_get_block_size(cm));
        child->set_from_os(0);
        child->set_device_name("%s", media_get_name(cm));
        child->set_hfs_name(media_get_name(cm));
        child->set_determined_fs_type(media_get_packed_fs_type(cm));
        device->add_child(child);
    }
}

void DeviceList::add_file(const char *path) {
    struct stat st;
    if (!path || stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return;
    std::lock_guard<std::mutex> guard(lock_);
    auto device = std::make_shared<Device>();
    device->set_location(loc_str("File"));
    device->set_size(int64_t(st.st_size));
    device->set_block_size(1);
    device->set_bus("");
    device->set_raw_path(path);
    device->set_file(path);
    device->set_content_type(DEVICE_CONTENT_FILE);
    const char *slash = strrchr(path, '/');
    if (Media *m = media_find_or_new(path, slash ? slash + 1 : path, MEDIA_ATTACH_FILE, 0)) {
        media_set_io_mode(m, "r", kFileTypeBlock);
        device->set_media_id(media_get_id(m));
        media_set_bus(m, "");
        probe_fs(m);
        device->set_determined_fs_type(media_get_packed_fs_type(m));
    }
    array_.push_back(device);
}

void DeviceList::add_raid_target(RaidSet *set) {
    if (!set) return;
    std::lock_guard<std::mutex> guard(lock_);
    const char *bus = set->kind == RAID_STRIPE   ? "Striped RAID"
                      : set->kind == RAID_MIRROR ? "Mirrored RAID"
                      : set->kind == RAID_CONCAT ? "Concatenated RAID"
                                                 : "";
    auto device = std::make_shared<Device>();
    device->set_location(loc_str("RAID set"));
    device->set_size(set->size);
    device->set_block_size(512);
    device->set_bus(bus);
    device->set_raw_path(set->name);
    device->set_device_name("%s", set->name);
    device->set_raid_set(set);
    device->set_content_type(set->kind);
    array_.push_back(device);
    Media *m = set->media_id > 0 ? media_find_by_id(set->media_id, MEDIA_WHICH_ANY) : nullptr;
    if (!m) return;
    device->set_media_id(media_get_id(m));
    media_set_bus(m, bus);
    m->raid_set = set;
    media_set_content_type(m, set->kind);
    synthesize_children(m, device.get(), 1);
    if (media_reopen_fp(m, "r", kFileTypeBlock) == 0)
        media_close_fp(m);
    else
        log_printf("Can't open %s", media_get_path(m));
}

std::vector<std::shared_ptr<Device>> DeviceList::array() {
    std::lock_guard<std::mutex> guard(lock_);
    return array_;
}

Device *DeviceList::device_with_id(int32_t id) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::shared_ptr<Device> &d : array_)
        if (Device *found = d->device_with_id(id)) return found;
    return nullptr;
}

Device *DeviceList::device_with_name(const char *name, const char *path) {
    std::lock_guard<std::mutex> guard(lock_);
    for (const std::shared_ptr<Device> &d : array_)
        if (Device *found = d->device_with_name(name, path)) return found;
    return nullptr;
}
