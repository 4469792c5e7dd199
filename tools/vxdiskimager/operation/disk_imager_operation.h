// VX::DiskImagerOperation: the "imagedisk" command. Writes an image package,
// a disk image of a known format (its decoded sectors) or any other file
// byte for byte onto a disk that it holds claimed for the whole run.
#pragma once

#include "engine/foundation/u8string/u8string.h"
#include "fslib/error/error.h"

#include <functional>
#include <memory>
#include <string>

namespace VX {

class DiskClaimer;
class UnzipFile;

class DiskImagerOperation {
  public:
    // A percentage, or -1.0 when a step of unknown length starts; false asks
    // the write to end where it is (run then answers true).
    using Progress = std::function<bool(double)>;

    static constexpr size_t kChunkSize = 0x200000;

    // The image path is kept as its bytes: normalising it as text could name
    // another file, and a name that is not UTF-8 is still a file.
    // allowScripts: a package's "pre" and "post" scripts run as root; without
    // it a package holding either is refused before anything is touched.
    DiskImagerOperation(std::string imagePath, std::string diskPath, bool allowScripts = false);

    // True when the image was written (and synced, and read back where the
    // package gives a digest). Errors have the domain "VX::DiskImager" and
    // the code -1 unless a called operation made its own.
    bool run(const Progress &progress, std::shared_ptr<Error> *error);

  private:
    bool writeRaw(const std::string &source, DiskClaimer &claimer, const Progress &progress,
                  std::shared_ptr<Error> *error);
    bool processZipFile(UnzipFile &package, DiskClaimer &claimer, const Progress &progress,
                        std::shared_ptr<Error> *error);
    bool runScript(UnzipFile &package, const char *entry, const Progress &progress, bool *ran,
                   std::shared_ptr<Error> *error);

    std::string imagePath_;
    std::string diskPath_;
    bool allowScripts_;
};

namespace DiskImager {
// Unmounts every volume of the disk: at most 3 tries, 1 second apart. Each
// failed try stores "Unmount failed: <output>".
bool unmountDisk(const std::string &diskPath, std::shared_ptr<Error> *error);
}  // namespace DiskImager

}  // namespace VX
