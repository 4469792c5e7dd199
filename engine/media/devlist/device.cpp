#include "engine/media/devlist/device.h"

#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/loc/loc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// Copies at most size - 1 bytes, never ending inside a UTF-8 sequence, and
// writes "/" as ":".
void copy_name(char *dst, size_t size, const char *src) {
    size_t n = strlen(src);
    if (n > size - 1) {
        n = size - 1;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) n--;
    }
    memcpy(dst, src, n);
    dst[n] = 0;
    for (char *p = dst; *p; p++)
        if (*p == '/') *p = ':';
}

}  // namespace

Device::Device() {
    memset(&dev_, 0, sizeof dev_);
    memset(hfs_name_, 0, sizeof hfs_name_);
}

void Device::set_raw_path(const std::string &path) {
    raw_path_ = path;
    snprintf(dev_.dev, sizeof dev_.dev, "%s", path.c_str());
}

void Device::set_hfs_name(const char *name) {
    copy_name(reinterpret_cast<char *>(hfs_name_), sizeof hfs_name_, name ? name : "");
}

void Device::set_device_name(const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    copy_name(dev_.name, sizeof dev_.name, text);
}

std::string Device::display_name() const {
    if (is_file()) {
        size_t slash = file_.rfind('/');
        return slash == std::string::npos ? file_ : file_.substr(slash + 1);
    }
    if (hfs_name_[0]) return hfs_name();
    if (dev_.name[0]) return dev_.name;
    if (dev_.dev[0]) {
        if (const char *block = dev_block_path(dev_.dev)) return block;
    }
    return loc_string("Unnamed volume");
}

Device *Device::device_with_id(int32_t id) {
    if (media_id_ == id) return this;
    for (const std::shared_ptr<Device> &c : children_)
        if (Device *d = c->device_with_id(id)) return d;
    return nullptr;
}

Device *Device::device_with_name(const char *name, const char *path) {
    if (path && !file_.empty() && file_ == path) return this;
    if (name && path && strcmp(dev_.name, name) == 0 && raw_path_ == path) return this;
    for (const std::shared_ptr<Device> &c : children_)
        if (Device *d = c->device_with_name(name, path)) return d;
    return nullptr;
}
