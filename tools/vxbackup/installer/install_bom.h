#pragma once
// A bundle's bill of materials: what to copy where, with which owner and
// mode, and what to remove. The bundle is a folder read as data; its bill is
// the property list "Contents/Resources/BOM.plist" (XML or binary):
//   ForceCleanInstall   boolean: remove the uninstall items first
//   DefaultLocation     string: target folder of resources without "To"
//   InstallResources    array of dictionaries:
//     From  string, relative to the bundle; absent: a folder to make
//     To    string, an absolute path below the install root
//     UID, GID  integers; Mask  integer (permission bits)
//   UninstallResources  array of dictionaries:
//     Path  string, below the install root
//     IgnoreForcedClean  boolean: kept by a forced clean install
#include <plist/plist.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fslib/error/error.h"

namespace VX {

// The path an installer's own error is about.
const std::string &failingPathKey();  // "vx.installer.failing_path"
std::shared_ptr<Error> installError(int code, const std::string &path);

class InstallResource {
  public:
    // The source's identity (st_dev, st_ino of lstat) is taken now.
    InstallResource(std::optional<std::string> from, std::optional<std::string> to, uint32_t uid,
                    uint32_t gid, int32_t mask);
    const std::optional<std::string> &from() const { return from_; }
    const std::optional<std::string> &to() const { return to_; }
    uint32_t uid() const { return uid_; }
    uint32_t gid() const { return gid_; }
    int32_t mask() const { return mask_; }
    // False with (VX::SYSTEM, 1, from) when the source is a link now or is no
    // longer the file it was.
    bool validate(std::shared_ptr<Error> *error) const;

  private:
    std::optional<std::string> from_, to_;
    uint32_t uid_, gid_;
    int32_t mask_;
    bool known_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

struct UninstallResource {
    std::string path;
    bool ignoreForcedClean = false;
};

class InstallBOM {
  public:
    // "<bundle>/Contents/Resources/BOM.plist" when something is there.
    static std::optional<std::string> BOMURLForBundle(const std::string &bundle);
    // Null when the dictionary is not a bill of materials: a wrong type, a
    // path with "..", a relative target or default location.
    static std::shared_ptr<InstallBOM> BOMWithDictionary(plist_t dictionary,
                                                         const std::string &resourceRoot);

    bool forceCleanInstall = false;
    std::optional<std::string> defaultLocation;
    std::vector<InstallResource> installResources;
    std::vector<UninstallResource> uninstallResources;
};

}  // namespace VX
