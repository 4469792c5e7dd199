// ScanControl's device list, media parameters, mounting and hot-plug.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/scancontrol/dev_records.h"
#include "engine/control/scancontrol/engine_side.h"
#include "engine/control/scancontrol/scan_control.h"
#include "engine/control/scanlist/scan_list.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/devices/volume_label.h"
#include "engine/foundation/devices/volumes.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/force_crash.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/clone/clone.h"
#include "engine/media/devlist/device_list.h"
#include "engine/media/devlist/device_watch.h"
#include "engine/media/diskutil/diskutil.h"
#include "engine/media/media/media.h"
#include "engine/media/raid/raid_set.h"
#include "platform/link/connection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace {

// A file source named by the application: the backend may be root, so the
// file must be one the real user can read, reached without a link in any
// component (a link planted later would otherwise be followed as root).
bool user_file_ok(const std::string &path) {
    if (path.empty() || path[0] != '/') return false;
    BeAsRealUser as_user;
    char real[PATH_MAX];
    if (!realpath(path.c_str(), real) || path != real) return false;
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return ok;
}

sklink::Value record_value(const void *record, size_t size) {
    return sklink::Value(sklink::bytes_from(static_cast<const uint8_t *>(record), size));
}

std::string cut_raw_path(const std::string &path) {
    return path.substr(0, 63);
}

}  // namespace

std::shared_ptr<sklink::Proxy> ScanControl::take_async_proxy(std::shared_ptr<sklink::Proxy> target) {
    if (target) target->set_protocol(std::make_shared<sklink::Protocol>(sc_ui_protocol()));
    async_proxy_ = target;
    return target;
}

int32_t ScanControl::refresh_device_list(int32_t notify) {
    log_printf("%s", "-[ScanControl refresh_device_list:]");
    if (busy()) {
        add_backend_error(327);
        return -6;
    }
    set_busy(4);
    log_printf("getting device list");
    device_list_.reset();
    device_list_ = std::make_unique<DeviceList>(this);
    // The image files of the workspace's scans are scan targets again after
    // a restart, as the user once added them: their scans find their media.
    if (!saved_file_targets_added_ && link_.running()) {
        saved_file_targets_added_ = true;
        const std::vector<std::string> saved =
            link_.call([](ScanEngine &) { return scx_archived_file_paths(); });
        for (const std::string &path : saved)
            if (std::find(file_list_.begin(), file_list_.end(), path) == file_list_.end() &&
                user_file_ok(path))
                file_list_.push_back(path);
    }
    log_printf("adding file targets");
    for (const std::string &path : file_list_) {
        if (user_file_ok(path))
            device_list_->add_file(path.c_str());
        else
            log_printf("File target %s is no longer a file the user can read", path.c_str());
    }
    log_printf("adding raid targets");
    for (RaidSet *set = rs_list_head(); set; set = set->next) device_list_->add_raid_target(set);
    log_printf("maybe reporting errors");
    maybe_report_accs();
    maybe_report_engine_accs();
    set_busy(0);
    if (notify) link_.post([](ScanEngine &e) { e.devices_refreshed(); });
    return 0;
}

void ScanControl::refresh_device_list_async(std::shared_ptr<sklink::Proxy> target) {
    const char *self = "-[ScanControl refresh_device_list_async:]";
    log_printf("%s proxy=%p", self, static_cast<void *>(target.get()));
    if (busy()) {
        log_printf("%s: busy %d", self, be_state());
        add_backend_error(533);
        if (target) {
            target->set_protocol(std::make_shared<sklink::Protocol>(sc_ui_protocol()));
            target->send("refresh_device_list_complete:", {sklink::Value(int32_t(-6))});
        }
        return;
    }
    take_async_proxy(std::move(target));
    refresh_device_list(0);
    log_printf("%s: sending complete", self);
    if (auto p = async_proxy_.lock())
        p->send("refresh_device_list_complete:", {sklink::Value(int32_t(0))});
    link_.post([](ScanEngine &e) { e.devices_refreshed(); });
}

void ScanControl::fetch_devices(std::shared_ptr<sklink::Proxy> target) {
    log_printf("%s", "-[ScanControl fetch_devices:]");
    auto info = std::make_unique<DevInfo>();
    memset(info.get(), 0, sizeof *info);
    if (busy()) {
        add_backend_error(305);
        if (target) {
            target->set_protocol(std::make_shared<sklink::Protocol>(sc_ui_protocol()));
            target->send("add_device:", {record_value(info.get(), sizeof *info)});
        }
        return;
    }
    set_busy(5);
    take_async_proxy(std::move(target));
    std::vector<std::shared_ptr<Device>> devices;
    if (device_list_) devices = device_list_->array();
    BeStatus *st = bestatus();
    st->max_progress = int64_t(devices.size());
    bestatus_set_progress_fmt(loc_str("Drive %p of %P"));
    status(loc_str("Checking drive information"));
    for (size_t i = 0; i < devices.size(); i++) {
        st->progress = int64_t(i + 1);
        devinfo_fill(*devices[i], info.get());
        status2(info->name);
        if (auto p = async_proxy_.lock())
            p->send("add_device:", {record_value(info.get(), sizeof *info)});
    }
    bestatus_set_progress_fmt("");
    status2("");
    memset(info.get(), 0, sizeof *info);
    if (auto p = async_proxy_.lock()) p->send("add_device:", {record_value(info.get(), sizeof *info)});
    set_busy(0);
}

int32_t ScanControl::n_devs() {
    if (!device_list_) {
        log_printf("No device list!");
        return 0;
    }
    return int32_t(device_list_->array().size());
}

bool ScanControl::device_dev(int32_t, DevInfo *) {
    return true;
}

int32_t ScanControl::add_file_scan_target(const char *path) {
    std::string p = path ? path : "";
    if (!user_file_ok(p)) {
        log_printf("add_file_scan_target: %s is not a file the user can read", p.c_str());
        return -1;
    }
    if (std::find(file_list_.begin(), file_list_.end(), p) == file_list_.end())
        file_list_.push_back(p);
    return 0;
}

int32_t ScanControl::remove_file_scan_target(const char *path) {
    if (!path) return -1;
    if (!path[0]) return -7;
    std::string p = path;
    file_list_.erase(std::remove(file_list_.begin(), file_list_.end(), p), file_list_.end());
    // Only a record the list made is looked up: a path from the peer never
    // makes the backend open a new file.
    Media *m = media_find_by_path(path);
    if (!m || !(m->attach & MEDIA_ATTACH_FILE)) return -7;
    // Slots belong to the engine thread: they keep an archived copy of the
    // medium there, before the record is detached.
    if (link_.running())
        link_.post([p, m](ScanEngine &) {
            scx_detach_media_for_path(p.c_str(), 4);
            media_detach(m);
        });
    else
        media_detach(m);
    return 0;
}

int32_t ScanControl::set_fs_type_for_media(int32_t type, int32_t media_id) {
    Device *d = device_list_ ? device_list_->device_with_id(media_id) : nullptr;
    if (!d) {
        add_backend_error(520);
        return -1;
    }
    d->assign_fs_type(type);
    return 0;
}

int32_t ScanControl::get_media_params_with_id(MediaParamsInfo *out, int32_t media_id) {
    Media *m = media_find_by_id(media_id, MEDIA_WHICH_ANY);
    if (!m) return -7;
    return media_get_params(m, out);
}

std::vector<uint8_t> ScanControl::get_media_params(int32_t media_id) {
    MediaParamsInfo info;
    if (get_media_params_with_id(&info, media_id) != 0) return {};
    const auto *b = reinterpret_cast<const uint8_t *>(&info);
    return std::vector<uint8_t>(b, b + sizeof info);
}

int32_t ScanControl::set_media_params(const uint8_t *data, size_t size) {
    MediaParamsInfo info;
    if (media_params_decode(data, size, &info) != 0) return -12;
    Media *m = media_find_by_id(info.id, MEDIA_WHICH_ATTACHED);
    if (!m) return -7;
    const char *path = media_get_path(m);
    if (media_params_check_range(info, path ? path_size(path) : 0) != 0) {
        log_printf("set_media_params: range %lld-%lld refused for %s", (long long)info.effective_start,
                   (long long)info.effective_end, path ? path : "");
        return -12;
    }
    return media_set_params(m, &info);
}

int32_t ScanControl::mount(const char *raw_path) {
    return dev_mount_volume(raw_path ? raw_path : "");
}
int32_t ScanControl::unmount(const char *raw_path) {
    return dev_unmount_volume(raw_path ? raw_path : "");
}
int32_t ScanControl::eject(const char *raw_path) {
    const char *path = raw_path ? raw_path : "";
    log_printf("eject: %s", path);
    const int32_t r = dev_eject(path);
    if (r != 0) log_printf("eject: %s failed", path);
    return r;
}
int32_t ScanControl::rename_volume(const char *raw_path, const std::string &name) {
    const char *self = "-[ScanControl rename_volume:name:]";
    if (busy()) {
        log_printf("%s: busy %d", self, be_state());
        return -6;
    }
    if (!raw_path || !dev_is_disk_path(raw_path)) return -1;
    MemBuf *why = membuf_new();
    const int erasable = diskutil_check_erasable(raw_path, why);
    if (erasable != 0) {
        log_printf("%s: %s refused: %.*s", self, raw_path, int(why->count),
                   why->data ? why->data : "");
        membuf_free(why);
        return -12;
    }
    membuf_free(why);
    // The check above knows the workspace given at start-up; the present one
    // may have moved since, and is asked of the engine (idle here).
    const std::string ws = link_.call([](ScanEngine &e) {
        return text_of_membuf(e.get_workspace_location());
    }) + "/" + be_workspace_name();
    char ws_device[kDevPathSize];
    fs_device_of_path(ws.c_str(), ws_device, sizeof ws_device);
    if (ws_device[0] && dev_disk_carries(raw_path, ws_device)) {
        log_printf("%s: %s holds the workspace %s", self, raw_path, ws.c_str());
        return -12;
    }
    return dev_rename_volume(raw_path, name);
}

// ---- Hot-plug ----

void ScanControl::register_for_device_notifications(int32_t poll_ms) {
    if (watch_) return;
    startup_ = true;
    // The disks present now arrive first and are only logged.
    watch_ = devwatch_start(&ScanControl::on_device_event, this, 1, poll_ms);
    if (!watch_) {
        log_printf("Could not add device removal notification: %d", -1);
        log_printf("Could not add device addition notification: %d", -1);
    }
    startup_ = false;
}

void ScanControl::stop_device_notifications() {
    devwatch_stop(&watch_);
}

void ScanControl::on_device_event(int added, const char *raw_path, void *self) {
    auto *control = static_cast<ScanControl *>(self);
    std::string path = raw_path ? raw_path : "";
    bool startup = control->startup_.load();
    // The watcher's thread never touches the list: the event is handled on
    // the main thread, in order with the rest.
    control->link_.inbox().post(
        [control, added, path, startup] { control->device_event(added != 0, path, startup); });
}

void ScanControl::device_event(bool added, const std::string &raw_path, bool startup) {
    const char *name = added ? "device_added" : "device_removed";
    ScProtocolForEngine *target = fe_target();
    if (target != this || !pthread_equal(pthread_self(), main_thread_)) {
        log_printf("%s: botched assumption: %p %p %p %p", name, (void *)pthread_self(),
                   (void *)main_thread_, static_cast<void *>(this), static_cast<void *>(target));
        if (!be_boot_environment()) force_crash_once();
    }
    try {
        if (added)
            device_added({raw_path}, startup);
        else
            device_removed({raw_path});
    } catch (const std::exception &e) {
        log_printf("%s: Caught exception: %s", name, e.what());
    }
}

void ScanControl::device_added(const std::vector<std::string> &raw_paths, bool startup) {
    for (const std::string &path : raw_paths) log_printf("Device added: %s", path.c_str());
    if (!startup && !raw_paths.empty()) notify_control("device_added");
}

void ScanControl::device_removed(const std::vector<std::string> &raw_paths) {
    int counted = 0;
    for (const std::string &full : raw_paths) {
        if (full.empty()) continue;
        const std::string path = cut_raw_path(full);
        const char *p = path.c_str();
        const int32_t state = be_state();
        // A scan reads it: asked to suspend or stop; its slot keeps an
        // archived copy once the scan is over (engine thread), and the
        // scan's end detaches the records.
        if (scx_forget_media(p, 0) == 1) {
            log_printf("Device %s removed while state = %d.", p, state);
            link_.post([path](ScanEngine &) { scx_detach_media_for_path(path.c_str(), 0); });
            continue;
        }
        if (clone_device_removed(p) || recovery_device_removed(p))
            log_printf("Device %s removed while state = %d.", p, state);
        else
            log_printf("Device removed: %s", p);
        link_.post([path](ScanEngine &) { scx_detach_media_for_path(path.c_str(), 0); });
        media_detach_by_path(p);
        counted++;
    }
    if (counted > 0) {
        link_.post([](ScanEngine &e) { e.devices_refreshed(); });
        notify_control("device_removed");
    }
}

void ScanControl::disk_status_changed(const char *text) {
    log_printf("Disk %s changed status", text ? text : "");
}
