// A fake machine for the device list: a sysfs tree in the kernel's shape
// (a USB stick with two RAID partitions, a SATA disk, an NVMe drive, a
// virtio disk with a DOS table, attached and unattached loop devices, a zram
// device) and the partition maps of its disks as image files made by sgdisk
// and sfdisk.
#pragma once

#include "tests/engine/foundation/devices/fake_sysfs.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <sys/stat.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sktest {

inline const char kRaidType[] = "52414944-0000-11AA-AA11-00306543ECAC";

class FakeMachine {
  public:
    static constexpr uint64_t kStickBytes = 8 << 20;
    static constexpr uint64_t kVirtioBytes = 8 << 20;

    FakeMachine() : images_("images") {}

    const std::filesystem::path &sysfs() const { return sys_.root(); }
    // The image holding the map of a partitioned disk ("sdb", "vda").
    std::string image(const std::string &disk) const { return (images_.path() / disk).string(); }
    const std::vector<GuidPartition> &stick_partitions() const { return stick_; }

    // false when the partitioning tools are missing.
    bool build() {
        if (!have_tool(kSgdisk) || !have_tool(kSfdisk)) return false;
        if (!make_sparse_image(image("sdb"), kStickBytes) ||
            sgdisk({"-n", "1:2048:+2M", "-t", "1:af01", "-c", "1:disk1", "-n", "2:0:+2M", "-t",
                    "2:af01", "-c", "2:disk2"},
                   image("sdb")) != 0)
            return false;
        stick_ = {sgdisk_info(image("sdb"), 1), sgdisk_info(image("sdb"), 2)};
        if (!make_sparse_image(image("vda"), kVirtioBytes) ||
            !sfdisk_write(image("vda"),
                          "label: dos\nstart=2048, size=4096, type=c\n"
                          "start=6144, size=4096, type=7\nstart=10240, type=5\n"
                          "start=12288, size=2048, type=83\n"))
            return false;
        dos_ = sfdisk_dump(image("vda"));

        const std::string usb =
            "pci0000:00/0000:00:14.0/usb2/2-1/2-1:1.0/host6/target6:0:0/6:0:0:0";
        sys_.disk(usb + "/block", "sdb", "8:16");
        disk_attrs("sdb", kStickBytes, 512);
        sys_.attr("sdb", "removable", "1");
        sys_.attr("sdb", "device/vendor", "Generic ");
        sys_.attr("sdb", "device/model", "");
        file(usb.substr(0, usb.find("/2-1:1.0")) + "/serial", "USB-SER-1");
        for (int i = 0; i < 2; i++) {
            const std::string name = "sdb" + std::to_string(i + 1);
            sys_.partition(usb + "/block", "sdb", name, "8:" + std::to_string(17 + i), i + 1);
            sys_.attr(name, "start", std::to_string(stick_[i].first));
            sys_.attr(name, "size", std::to_string(stick_[i].last - stick_[i].first + 1));
        }

        const std::string ata = "pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
        sys_.disk(ata + "/block", "sda", "8:0");
        disk_attrs("sda", 1ull << 30, 512);
        sys_.attr("sda", "device/vendor", "ATA     ");
        sys_.attr("sda", "device/model", "WDC WD10EZEX-08W");
        sys_.attr("sda", "device/wwid", "t10.ATA     WDC WD10EZEX-08W  WD-SERIAL-7");
        // The unit serial page: a 4-byte header with the length, then the text.
        file(ata + "/vpd_pg80", std::string("\0\x80\0\x0d", 4) + "  WD-SERIAL-7");

        const std::string ata2 = "pci0000:00/0000:00:1f.2/ata2/host1/target1:0:0/1:0:0:0";
        sys_.disk(ata2 + "/block", "sdc", "8:32");
        disk_attrs("sdc", 1ull << 30, 4096);
        sys_.attr("sdc", "device/vendor", "ATA");
        sys_.attr("sdc", "device/model", "Locked Disk");

        const std::string nvme = "pci0000:00/0000:00:1d.0/0000:3d:00.0/nvme/nvme0";
        sys_.disk(nvme, "nvme0n1", "259:0");
        disk_attrs("nvme0n1", 512ull << 30, 4096);
        sys_.attr("nvme0n1", "device/model", "Samsung SSD 970");
        sys_.attr("nvme0n1", "wwid", "eui.0025385b71b0a1c3");
        file(nvme + "/serial", "S4EWNX0N");

        const std::string virtio = "pci0000:00/0000:00:02.0/virtio1/block";
        sys_.disk(virtio, "vda", "254:0");
        disk_attrs("vda", kVirtioBytes, 512);
        sys_.attr("vda", "serial", "VIRTSER");
        for (const DosPartition &p : dos_) {
            const std::string name = "vda" + std::to_string(p.number);
            sys_.partition(virtio, "vda", name, "254:" + std::to_string(p.number), p.number);
            sys_.attr(name, "start", std::to_string(p.start));
            // The kernel shows an extended partition as two sectors.
            sys_.attr(name, "size", std::to_string(p.type == 5 ? 2 : p.size));
        }

        for (const char *loop : {"loop0", "loop1", "loop2", "loop10"}) {
            const std::string n = loop + 4;
            sys_.disk("virtual/block", loop, "7:" + n);
        }
        disk_attrs("loop0", 64 << 20, 512);
        sys_.attr("loop0", "loop/backing_file", "/images/My Disk.img");
        disk_attrs("loop1", 0, 512);  // not attached
        disk_attrs("loop2", 1 << 20, 512);
        sys_.attr("loop2", "loop/backing_file", "/images/two.img");
        disk_attrs("loop10", 1 << 20, 4096);
        sys_.attr("loop10", "loop/backing_file", "/images/ten.img");
        sys_.disk("virtual/block", "zram0", "252:0");
        disk_attrs("zram0", 16 << 20, 4096);
        return true;
    }

    // Changes an attribute after the tree was built.
    void set(const std::string &name, const std::string &rel, const std::string &value) {
        sys_.attr(name, rel, value);
    }
    // Every folder readable by others (for a process that drops its rights).
    void open_to_all() {
        for (const auto *dir : {&sys_.root(), &images_.path()}) {
            chmod(dir->c_str(), 0755);
            for (const auto &e : std::filesystem::recursive_directory_iterator(*dir))
                if (!e.is_symlink()) chmod(e.path().c_str(), e.is_directory() ? 0755 : 0644);
        }
    }

  private:
    void disk_attrs(const std::string &name, uint64_t bytes, int block) {
        sys_.attr(name, "size", std::to_string(bytes / 512));
        sys_.attr(name, "queue/logical_block_size", std::to_string(block));
        sys_.attr(name, "removable", "0");
    }
    void file(const std::string &rel, const std::string &text) {
        std::ofstream(sys_.root() / "devices" / rel, std::ios::binary) << text;
    }

    FakeSysfs sys_;
    TempDir images_;
    std::vector<GuidPartition> stick_;
    std::vector<DosPartition> dos_;
};

}  // namespace sktest
