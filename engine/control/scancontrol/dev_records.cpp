#include "engine/control/scancontrol/dev_records.h"

#include "engine/media/devlist/device.h"

#include <cstring>

void rec_copy_text(char *field, size_t size, const char *text) {
    if (!field || size == 0) return;
    memset(field, 0, size);
    if (!text) return;
    size_t n = strnlen(text, size - 1);
    // A cut inside a multi-byte character would leave bytes the
    // application cannot decode.
    if (n == size - 1 && text[n] != 0)
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
    memcpy(field, text, n);
}

void volinfo_fill(const Device &d, VolInfo *out) {
    memset(out, 0, sizeof *out);
    rec_copy_text(out->name, sizeof out->name, d.device_name());
    rec_copy_text(out->dev, sizeof out->dev, d.raw_path().c_str());
    rec_copy_text(reinterpret_cast<char *>(out->hfs_name), sizeof out->hfs_name, d.hfs_name());
    out->start = d.start();
    out->stop = d.stop();
    out->size = d.size();
    out->os = 1;
    out->media_id = d.media_id();
    out->fs_type = d.determined_fs_type();
}

void devinfo_fill(const Device &d, DevInfo *out) {
    memset(out, 0, sizeof *out);
    rec_copy_text(out->name, sizeof out->name, d.device_name());
    rec_copy_text(out->dev, sizeof out->dev, d.raw_path().c_str());
    rec_copy_text(out->bus, sizeof out->bus, d.bus().c_str());
    rec_copy_text(out->location, sizeof out->location, d.location().c_str());
    rec_copy_text(out->virtual_path, sizeof out->virtual_path, d.virtual_path().c_str());
    rec_copy_text(out->file, sizeof out->file, d.file().c_str());
    rec_copy_text(out->serial, sizeof out->serial, d.serial().c_str());
    out->size = d.size();
    out->stop = d.stop();
    out->media_id = d.media_id();
    out->fs_type = d.determined_fs_type();
    out->content_type = d.content_type();
    int n = 0;
    for (const auto &child : d.children()) {
        if (n == kDevInfoMaxVolumes) break;
        volinfo_fill(*child, &out->vol_info[n++]);
    }
    out->n_volumes = n;
}

int media_params_decode(const uint8_t *data, size_t size, MediaParamsInfo *out) {
    if (!data || !out || size != sizeof(MediaParamsInfo)) return -12;
    memcpy(out, data, sizeof *out);
    out->name[sizeof out->name - 1] = 0;
    out->dev[sizeof out->dev - 1] = 0;
    return 0;
}

int media_params_check_range(const MediaParamsInfo &p, int64_t medium_size) {
    if (p.effective_start < 0 || p.effective_end < 0) return -12;
    if (p.effective_end == 0) return medium_size > 0 && p.effective_start >= medium_size ? -12 : 0;
    if (p.effective_end <= p.effective_start) return -12;
    if (medium_size > 0 && p.effective_end > medium_size) return -12;
    return 0;
}
