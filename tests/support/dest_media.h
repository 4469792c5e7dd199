// Real media for the destination rule: an image source with a loop over it
// and an image loop-mounted inside that, a two-partition disk with a loop
// over one partition and an image file on the other loop-mounted, another
// disk; and the table of destinations against sources that every judge of
// the rule (the rule itself, the recovery, the application) must answer
// alike. Needs root and free loop devices.
#pragma once

#include "engine/foundation/devices/dest_rule.h"
#include "tests/support/loop_device.h"
#include "tests/support/partition_tools.h"
#include "tests/support/temp_files.h"

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace sktest {

// An ext4 volume in an image file, attached and mounted at dir.
struct LoopVolume {
    std::unique_ptr<LoopDevice> loop;
    std::unique_ptr<Mount> mount;
    bool make(const std::string &image, const std::string &dir, uint64_t bytes) {
        if (!make_sparse_image(image, bytes) || run_quiet("mkfs.ext4 -q -F '" + image + "'") != 0)
            return false;
        return attach(image, dir);
    }
    bool attach(const std::string &device_or_image, const std::string &dir) {
        loop = std::make_unique<LoopDevice>(device_or_image);
        if (!loop->ok()) return false;
        std::filesystem::create_directories(dir);
        mount = std::make_unique<Mount>(loop->path(), dir);
        return mount->ok();
    }
    ~LoopVolume() {
        mount.reset();  // before its device
        loop.reset();
    }
};

struct DestCase {
    const char *what;
    std::string source, dest;
    int verdict;
    bool image;  // the source is an image file
};

class DestMedia {
  public:
    // Empty when a medium could not be made (why() says what).
    bool make(const std::filesystem::path &b) {
        namespace stdfs = std::filesystem;
        img = (b / "source.img").string();
        if (!image.make(img, (b / "on-image").string(), 16 << 20)) return fail("no loop device");
        if (!nested.make((b / "on-image" / "inner.img").string(), (b / "nested").string(), 8 << 20))
            return fail("nested image");
        const std::string disk_img = (b / "disk.img").string();
        if (!make_sparse_image(disk_img, 64ull << 20) ||
            !sfdisk_write(disk_img, "label: dos\n,32M,L\n,,L\n"))
            return fail("disk image");
        disk = std::make_unique<LoopDevice>(disk_img);
        if (!disk->ok() || run_quiet("partx -a " + disk->path()) != 0) return fail("disk loop");
        p1 = disk->path() + "p1";
        p2 = disk->path() + "p2";
        if (run_quiet("mkfs.ext4 -q -F " + p1 + " && mkfs.ext4 -q -F " + p2) != 0)
            return fail("partitions");
        stdfs::create_directories(b / "p1");
        part1 = std::make_unique<Mount>(p1, (b / "p1").string());
        if (!part1->ok()) return fail("mount p1");
        if (!over_part.attach(p2, (b / "over-p2").string())) return fail("loop over p2");
        if (!on_part.make((b / "p1" / "kept.img").string(), (b / "kept").string(), 8 << 20))
            return fail("image on p1");
        if (!other.make((b / "other.img").string(), (b / "other").string(), 16 << 20))
            return fail("other disk");
        const std::string out = "/out/deeper", d = disk->path();
        cases = {
            {"beside the image", img, (b / "out").string(), DEST_CLEAR, true},
            {"the image itself", img, img, DEST_IS_SOURCE, true},
            {"below the image's name", img, img + "/x", DEST_IS_SOURCE, true},
            {"a loop over the image", img, (b / "on-image").string() + out, DEST_SOURCE_VOLUME,
             true},
            {"an image kept in it, loop-mounted", img, (b / "nested").string() + out,
             DEST_SOURCE_DRIVE, true},
            {"the image onto another disk", img, (b / "other").string() + out, DEST_CLEAR, true},
            {"a partition of the source disk", d, (b / "p1").string() + out, DEST_SOURCE_DRIVE,
             false},
            {"the source partition itself", p1, (b / "p1").string() + out, DEST_SOURCE_VOLUME,
             false},
            {"the other partition of its disk", p2, (b / "p1").string() + out, DEST_SOURCE_DRIVE,
             false},
            {"a loop over a partition of the disk", d, (b / "over-p2").string() + out,
             DEST_SOURCE_DRIVE, false},
            {"an image file on a partition, loop-mounted", d, (b / "kept").string() + out,
             DEST_SOURCE_DRIVE, false},
            {"a partition source: a loop over it", p2, (b / "over-p2").string() + out,
             DEST_SOURCE_DRIVE, false},
            {"the disk onto another disk", d, (b / "other").string() + out, DEST_CLEAR, false},
            {"the disk beside its own image file", d, (b / "out").string(), DEST_CLEAR, false},
            {"a loop over the image as the source", image.loop->path(), (b / "out").string(),
             DEST_CLEAR, false},
            {"a loop over an image, beside that image", nested.loop->path(),
             (b / "on-image").string() + out, DEST_CLEAR, false},
        };
        return true;
    }
    const std::string &why() const { return why_; }

    // Declared so that each volume goes before what holds it.
    std::string img, p1, p2;
    LoopVolume image, nested;
    std::unique_ptr<LoopDevice> disk;
    std::unique_ptr<Mount> part1;
    LoopVolume over_part, on_part, other;
    std::vector<DestCase> cases;

  private:
    bool fail(const char *what) {
        why_ = what;
        return false;
    }
    std::string why_;
};

}  // namespace sktest
