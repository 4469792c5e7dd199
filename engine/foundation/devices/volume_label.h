// Renaming a volume: the label tool of its file system (fatlabel,
// exfatlabel, e2label, ntfslabel), run with an argument vector through the
// command runner, never through a shell. The caller decides whether the
// disk may be written; this module only checks the name and the volume.
#pragma once

#include <cstddef>
#include <string>

// The file-system type name low-level probing gives for the device
// ("vfat", "exfat", "ext4", "ntfs", ...), or "" when it says nothing.
std::string dev_volume_type(const char *raw_path);

// 1 when name is valid UTF-8, holds no control character, and fits the
// label of the file system type (bytes or UTF-16 units, as the format
// counts); 0 otherwise. An empty name is refused too.
int dev_label_fits(const char *type, const std::string &name);

// Sets the label of the volume on raw_path ("/dev/<kernel name>"): 0, or -1
// for a path that is no device, a file system without a label tool, a name
// that does not fit, or a tool that failed.
int dev_rename_volume(const char *raw_path, const std::string &name);
