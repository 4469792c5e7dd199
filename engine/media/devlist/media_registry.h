// The machine's media as the device list walks them, read from sysfs: one
// entry per whole disk that holds a medium and one per partition the kernel
// made of it. The partition types come from the disk's own map (GUID or DOS
// table, read by our readers), since no udev database is assumed.
//
// Entries carry what the device list asks of each medium: its kernel name,
// an entry name ("<vendor> <model> Media" for disks, the map's partition
// name for partitions), the partition type as a content text ("Apple_HFS",
// "Windows_NTFS", or a GUID type such as
// "48465300-0000-11AA-AA11-00306543ECAC"), the interconnect ("USB", "SATA",
// "NVMe", "Virtio", "SD", "SCSI", "Virtual", "Virtual Interface" for loop
// devices, "unknown"), the location ("External", "Internal", "File" for a
// loop device, "RAM" for RAM disks), the image file of a loop device, size,
// logical block size, serial and a 64-bit identity.
//
// Disks without a medium (size 0: unattached loop devices, empty card
// readers) are not listed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr int kRegNameSize = 256;
constexpr int kRegTextSize = 64;
constexpr int kRegPathSize = 1024;

struct RegMedia {
    char bsd_name[kRegTextSize];  // kernel name: "sdb", "sdb1", "loop0"
    char node[kRegPathSize];      // its device node: "<dev root>/<name>"
    char name[kRegNameSize];
    char content[kRegTextSize];  // partitions only; "" when the map does not say
    char interconnect[kRegTextSize];
    char location[kRegTextSize];
    char virtual_path[kRegPathSize];  // backing file of a loop device
    char serial[kRegNameSize];
    int64_t size;  // bytes
    // The drive's identity number (media_device_guid); 0 for partitions.
    int64_t guid;
    int32_t block_size;  // logical block size
    int32_t parent;      // index of the disk entry of a partition, -1 for disks
    uint8_t whole;       // a whole disk
    uint8_t leaf;        // nothing is listed below it
    // The disk's place in the device tree is known; without it the device
    // list takes the medium for an image file.
    uint8_t has_protocol;
    uint8_t pad;
};

// Device nodes are looked for in root (default "/dev"); tests point it at a
// folder of their own. Not thread-safe: set it before scanning.
void media_registry_set_dev_root(const char *root);
const char *media_registry_dev_root();

// Replaces out by the current entries: each disk, in kernel-name order,
// followed by its partitions in partition-number order. The number of
// entries, or -1 when the sysfs block class cannot be read.
int media_registry_scan(std::vector<RegMedia> *out);

// Whole disks that hold a medium, RAM disks left out, as the kernel name
// and an identity that changes when another medium takes the name (a loop
// device attached to another image). Cheap enough to poll.
struct RegDiskKey {
    std::string name, identity;
    bool operator==(const RegDiskKey &) const = default;
};
// Replaces out, in kernel-name order; the count, or -1 as media_registry_scan.
int media_registry_disk_keys(std::vector<RegDiskKey> *out);

// One partition of a disk's map as our readers see it.
struct RegMapEntry {
    uint64_t start = 0, size = 0;  // bytes
    std::string content;           // as RegMedia::content
    std::string name;              // the map's own name (GUID maps), else ""
};
// The entries of the GUID map on the device node or image file, else of its
// DOS map (its logical partitions in place of the extended one); none when it has neither or cannot
// be read. block_size 0 asks the device (512 for a file).
std::vector<RegMapEntry> media_registry_read_map(const char *node, uint32_t block_size);

// The content text of a DOS partition type ("DOS_FAT_32", "Apple_HFS");
// "0x%02X" for types without a name.
const char *media_registry_mbr_content(uint8_t type, char *buf, int size);
