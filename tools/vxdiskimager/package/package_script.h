// The scripts of an image package ("pre", "post"). They run as root, so each
// is copied into a private folder of our own (mode 0700) through the
// descriptor that mkstemp gave, and run from there.
#pragma once

#include "fslib/error/error.h"
#include "tools/vxdiskimager/package/zip_file.h"

#include <memory>
#include <string>

namespace VX {

// $TMPDIR when it is an absolute path, else "/tmp".
std::string temporaryFolder();

// Output with leading and trailing tabs, line feeds, carriage returns and
// spaces removed.
std::string trimOutput(const std::string &text);

// A folder made by mkdtemp in the temporary folder, removed with what is in
// it when the object goes away. Throws the text "mkdtemp failed: <reason>\n".
class ScriptFolder {
  public:
    ScriptFolder();
    ~ScriptFolder();
    ScriptFolder(const ScriptFolder &) = delete;
    ScriptFolder &operator=(const ScriptFolder &) = delete;
    const std::string &path() const { return path_; }

  private:
    std::string path_;
};

// Copies the entry into a new file of the folder named after the entry's last
// path component and "-XXXXXX"; its path in *path. False (nothing left
// behind) when the entry is missing or cannot be copied whole. Throws the text
// "mkstemp failed: <reason>\n" when no file can be made.
bool extractToTemporaryFile(UnzipFile &package, const quorbit::u8string &entry,
                            const ScriptFolder &folder, std::string *path);

// Makes the script executable (0755) and runs it with the disk path as its
// one argument on a terminal of its own, waiting for it. A status other than
// 0 fails with "Script failed (<status>): <output>".
bool runPackageScript(const std::string &script, const std::string &disk,
                      std::shared_ptr<Error> *error);

}  // namespace VX
