#pragma once
// Installs what a bundle's bill of materials declares, below an optional
// install root, with the owners and modes it gives; removes it again. It
// runs as root on volumes users may write: every write is resolved below the
// install root without following links, and owners and set-id bits come
// only from a bill and sources that root owns and no one else may write.
#include <plist/plist.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "fslib/error/error.h"
#include "VXCommon/install_bom/vx_install_bom.h"

namespace VX {

// The path an installer's own error is about (the bill reader's key).
const std::string &failingPathKey();
std::shared_ptr<Error> installError(int code, const std::string &path);

class TrustedInstaller : public std::enable_shared_from_this<TrustedInstaller> {
  public:
    using Completion = std::function<void(std::shared_ptr<Error>)>;

    // Null when the bundle has no bill of materials.
    static std::shared_ptr<TrustedInstaller> installerWithBundle(const std::string &bundle);
    // Null when the bill is a link, cannot be read or is not a property list.
    // As root for another user, it is read with that user's identity.
    static std::shared_ptr<TrustedInstaller> create(const std::string &bomPath,
                                                    const std::string &resourceRoot);
    ~TrustedInstaller();
    TrustedInstaller(const TrustedInstaller &) = delete;
    TrustedInstaller &operator=(const TrustedInstaller &) = delete;

    const std::optional<std::string> &installRoot() const { return installRoot_; }
    void setInstallRoot(std::optional<std::string> root) { installRoot_ = std::move(root); }
    // The target below the install root (unchanged without one).
    std::string installPathForURL(const std::string &target) const;

    // Synchronous; null on success.
    std::shared_ptr<Error> install();
    std::shared_ptr<Error> uninstallUsingBOM(const VXInstallBOM &bom, bool forced);
    // On the "_normal" queue; the completion runs on "_main".
    void install(Completion completion);
    void uninstall(Completion completion);

  private:
    TrustedInstaller() = default;
    std::shared_ptr<Error> installResource(int root, const VXInstallBOM &bom,
                                           const VXInstallResource &resource);
    std::shared_ptr<Error> untrustedPath(const VXInstallBOM &bom) const;

    VXPlist bom_;
    // Built when the bill was read: the sources' identities are those of then.
    std::shared_ptr<VXInstallBOM> loaded_;
    std::string bomPath_;
    bool bomTrusted_ = false;  // root's, writable by no one else
    std::string resourceRoot_;
    std::optional<std::string> installRoot_;
};

}  // namespace VX
