// The records of the device list and of a medium's parameters as they cross
// the link: filled from the list's devices, and read back from a peer's
// bytes with every length and range checked before use.
#pragma once

#include "engine/include/dev_info.h"
#include "engine/include/media_info.h"

#include <cstddef>
#include <cstdint>

class Device;

// Copies text into a field of size bytes: NUL-terminated, cut at size - 1
// bytes and never inside a character.
void rec_copy_text(char *field, size_t size, const char *text);

// One device and at most the first kDevInfoMaxVolumes of its children.
void devinfo_fill(const Device &device, DevInfo *out);
void volinfo_fill(const Device &device, VolInfo *out);

// A MediaParamsInfo from a peer: 0 and *out, or -12 unless size is exactly
// sizeof(MediaParamsInfo). The texts are NUL-terminated in *out.
int media_params_decode(const uint8_t *data, size_t size, MediaParamsInfo *out);
// Whether the range to scan lies in the file or device under the medium,
// of size bytes (0: unknown); positions are in its coordinates:
// 0 <= start, end 0 (the medium's end) or start < end <= size. 0 or -12.
int media_params_check_range(const MediaParamsInfo &params, int64_t medium_size);
