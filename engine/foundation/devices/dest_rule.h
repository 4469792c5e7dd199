// Whether a folder that files are to be written into lies on the medium they
// are read from. One rule for every writer that is handed a destination (the
// recovery, the scan harness, the application before it offers a folder):
//
// - a device source: the destination's volume is that device, a partition
//   of its whole disk, or stacked over or under it;
// - an image source: the destination is the image file itself, or its volume
//   is a block device backed by the image;
// - every destination: a loop device is followed to its end (a block device
//   behind it is judged as that device; a file behind it by the device of
//   the file system that holds it, judged again), and so is a loop device
//   given as the source.
//
// Writing beside an image on the same file system is allowed: it cannot
// change the image's bytes.
#pragma once

enum DestVerdict : int {
    DEST_CLEAR = 0,
    DEST_IS_SOURCE = 1,      // the image file itself
    DEST_SOURCE_VOLUME = 2,  // the source's volume, a device over it, a loop over the image
    DEST_SOURCE_DRIVE = 3,   // another part of the source's drive, or reached through a loop
};

// dest: a folder, or a path still to be made (its nearest existing parent is
// judged); source: a block-device path or an image file. The caller's
// identity is the one used to look at the paths. Sources that cannot be
// looked at, and volumes not on a block device (tmpfs, network), are clear.
int dest_on_source(const char *dest, const char *source);
