// The attached-image table: which image file lies behind an attached
// disk-image device. Images are attached as loop devices; the table is what
// losetup lists (device and backing file), each image with its device and
// the device's partitions as its entries.
#pragma once

#include <string>
#include <vector>

struct HdiImage {
    bool has_path;
    std::string image_path;
    std::vector<std::string> entries;  // "/dev/loop3", "/dev/loop3p1"
};

struct hdiutil_t {
    // The table of the last successful read; null until then.
    std::vector<HdiImage> *images;
};

// A zeroed record when losetup is there, else NULL.
hdiutil_t *hdiutil_new();
void hdiutil_free(hdiutil_t *record);
// Reads the table again: 0, or -1 (the previous table stays).
int hdiutil_refresh(hdiutil_t *record);
// The image file of the block device path (exact comparison with the
// entries) as a new malloc'ed text the caller frees, or NULL. Reads the
// table first when none was read yet.
char *hdiutil_image_for_device(hdiutil_t *record, const char *path);

// Parses losetup's raw list ("NAME BACK-FILE" lines, unsafe bytes written
// as \xHH) into images. false for a line that is not of that form (or names
// a NUL).
bool hdiutil_parse_list(const char *text, std::vector<HdiImage> *out);
