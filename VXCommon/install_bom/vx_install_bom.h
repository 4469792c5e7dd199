// A bundle's bill of materials: what to copy from where to where with which
// owner and mode, and what to remove on uninstalling. The bill is the
// property list "Contents/Resources/BOM.plist" of a bundle folder:
//   Install      dictionary: ForceClean (boolean), DefaultLocation (string),
//                Resources (array of {From, To, User, Group, Mask, __INA__})
//   Uninstall    dictionary: Resources (array of {Path, IgnoreForced})
// Plain C++ over libplist, without Qt: vxbackup's installer reads its bills
// with it.
#pragma once

#include <plist/plist.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fslib/error/error.h"

struct VXPlistFree {
    void operator()(plist_t node) const {
        if (node) plist_free(node);
    }
};
using VXPlist = std::unique_ptr<void, VXPlistFree>;

// The user-info key of a failed check's error: the source's path.
const std::string &VXFailingURLStringKey();
// Where the reader's log lines go instead of the system log (tests); an empty
// function restores the system log.
void VXInstallBOMSetLogSink(std::function<void(const std::string &line)> sink);

class VXInstallResource {
  public:
    // One install resource, or null after a failed check (logged): a missing
    // or mistyped key, a relative or ".." destination, a ".." source, an
    // unknown user or group, a mask that is not octal permission bits. The
    // source's identity is taken now unless the entry says "__INA__".
    static std::shared_ptr<VXInstallResource> installResourceWithDictionary(
        plist_t dictionary, const std::string &resourceRoot);

    std::optional<std::string> from;  // the source, below the resource root
    std::optional<std::string> to;    // an absolute, standardized path
    uint32_t uid = 0;
    uint32_t gid = 0;
    int32_t mask = 0;
    uint64_t expectedID() const { return expectedID_; }

    // (st_dev << 32) ^ st_ino of the source, its final link not followed; 0
    // without a source or when it cannot be read.
    uint64_t uniqueResourceIdentifier() const;
    // True without a source; otherwise only when the source is no link and is
    // still the file it was when read. False with (VX::SYSTEM, 1, the source
    // under VXFailingURLStringKey()).
    bool validateAndReturnError(std::shared_ptr<VX::Error> *error) const;

    // Resources are the same when their sources are.
    bool operator==(const VXInstallResource &other) const { return from == other.from; }
    size_t hash() const { return std::hash<std::optional<std::string>>()(from); }

  private:
    uint64_t expectedID_ = 0;
};

class VXUninstallResource {
  public:
    // Null after a failed check (logged): "Path" missing, neither absolute
    // nor "~/...", or holding "..".
    static std::shared_ptr<VXUninstallResource> uninstallResourceWithDictionary(
        plist_t dictionary);

    std::string path;  // absolute, standardized
    bool ignoreForcedClean = false;
};

class VXInstallBOM {
  public:
    // Receives each install-resource dictionary and answers the one to read:
    // the same node, or a new one the reader frees; null fails the list.
    using ResourceFilter = std::function<plist_t(plist_t dictionary)>;

    // "<bundle>/Contents/Resources/BOM.plist" when something is there.
    static std::optional<std::string> BOMURLForBundle(const std::string &bundle);
    // The bill's root (a dictionary unless malformed); null when there is
    // none, it is a link, not a regular file, too large, unreadable or not a
    // property list.
    static VXPlist BOMDictionaryWithBundle(const std::string &bundle);
    // The same for one file; st receives its status, taken on the descriptor
    // that was read.
    static VXPlist BOMDictionaryAtPath(const std::string &path, struct stat *st = nullptr);
    // The bundle's bill with the bundle as resource root.
    static std::shared_ptr<VXInstallBOM> BOMWithBundle(const std::string &bundle);
    // The same with every install resource information only: no identities.
    static std::shared_ptr<VXInstallBOM> BOMInfoWithBundle(const std::string &bundle);
    // Null when the list is malformed or one resource fails its check (one
    // log line).
    static std::shared_ptr<VXInstallBOM> BOMWithDictionary(plist_t dictionary,
                                                           const std::string &resourceRoot,
                                                           const ResourceFilter &filter = {});

    std::vector<std::shared_ptr<VXInstallResource>> installResources;
    std::vector<std::shared_ptr<VXUninstallResource>> uninstallResources;
    std::optional<std::string> defaultLocation;
    bool forceCleanInstall = false;
};
