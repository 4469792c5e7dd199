// Erasing the medium of a Media record for the format commands: a drive gets
// a GUID partition table with one journaled HFS+ volume, a volume is
// reformatted in place. The records on the erased medium are marked
// detached first; the device list finds the medium again.
//
// Each answers a new MemBuf (the caller frees it) holding the tools' output
// or a message, with its error field 0 on success, -1 when the erase failed
// and -12 when it was refused (nothing detached, nothing written). The disk
// that holds "/", the workspace or a scan's source is refused.
#pragma once

struct Media;
struct MemBuf;

// A drive (type 2) goes to media_format_whole, anything else to
// media_format_volume.
MemBuf *media_format(Media *record, const char *volume_name);
MemBuf *media_format_whole(Media *record, const char *volume_name);
// A volume device (type 3), or a partition slice (type 4) whose range is
// exactly one partition of its drive's map; other slices are refused.
MemBuf *media_format_volume(Media *record, const char *volume_name);
