// A fake sysfs tree shaped as the kernel lays it out: devices/.../block/
// <disk>/<partition>, class/block/<name> and dev/block/<major>:<minor> as
// links into it.
#pragma once

#include "tests/support/temp_files.h"

#include <filesystem>
#include <fstream>
#include <string>

namespace sktest {

class FakeSysfs {
  public:
    FakeSysfs() : dir_("sysfs") {}
    const std::filesystem::path &root() const { return dir_.path(); }

    // A whole disk at devices/<parent>/<name>.
    void disk(const std::string &parent, const std::string &name, const std::string &devnum) {
        add(parent + "/" + name, name, devnum, -1);
    }
    void partition(const std::string &parent, const std::string &disk, const std::string &name,
                   const std::string &devnum, int number) {
        add(parent + "/" + disk + "/" + name, name, devnum, number);
    }
    // A stacked device: name's slaves/<lower> links to lower's folder.
    void slave(const std::string &name, const std::string &lower) {
        auto dir = std::filesystem::canonical(root() / "class/block" / name) / "slaves";
        std::filesystem::create_directories(dir);
        std::filesystem::create_directory_symlink(
            std::filesystem::canonical(root() / "class/block" / lower), dir / lower);
    }
    void attr(const std::string &name, const std::string &rel, const std::string &value) {
        auto p = std::filesystem::canonical(root() / "class/block" / name) / rel;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p) << value << "\n";
    }

  private:
    void add(const std::string &rel, const std::string &name, const std::string &devnum, int part) {
        auto dir = root() / "devices" / rel;
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "dev") << devnum << "\n";
        if (part >= 0) std::ofstream(dir / "partition") << part << "\n";
        std::filesystem::create_directories(root() / "class/block");
        std::filesystem::create_directories(root() / "dev/block");
        std::filesystem::create_directory_symlink("../../devices/" + rel,
                                                  root() / "class/block" / name);
        std::filesystem::create_directory_symlink("../../devices/" + rel,
                                                  root() / "dev/block" / devnum);
    }
    TempDir dir_;
};

}  // namespace sktest
