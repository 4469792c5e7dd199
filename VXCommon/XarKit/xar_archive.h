// XAR archives through an object interface: an archive opened for reading or
// writing, its entries, enumerators over entries and entry properties, and
// the library's error reports collected as a list. libarchive reads and
// writes the format. Entries are written as they are added, so an entry's
// properties are those it was added with.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct archive;

// One error report, its fields in this order; a report about no entry holds
// only severity and error, as the list ends at the first absent field.
struct XarError {
    int severity = 0;  // the library's status (warning, failed, fatal)
    int error = 0;     // its error number
    std::optional<std::string> file;  // the entry's path
    std::optional<std::string> string;
    std::optional<int> errnum;
};

// One entry: the fields the library reads or writes for it.
class XarFile {
  public:
    XarFile() = default;
    // "path", "type" ("file", "directory", "symlink", "hardlink", "other"),
    // "size", "mode" (octal), "mtime", "atime", "ctime" (seconds), "link".
    const std::string &path() const { return path_; }
    // The value, or nothing when the property is absent or empty.
    std::optional<std::string> valueForKey(const std::string &key) const;
    // False: an entry's properties are fixed once it is added or read.
    bool setValueForKey(const std::string &value, const std::string &key);
    // The property names present, in their order.
    std::vector<std::string> propEnumerator() const;

    std::string path_;
    std::map<std::string, std::string> props_;
    int64_t size_ = 0;
    mode_t type_ = 0;
    std::string link_;
    bool hardlink_ = false;
    size_t index_ = 0;  // in the archive's order
};

namespace xarkit {
// The symbolic links extracted below one folder, by entry path. A link is
// taken only when every link's final target, followed through the links
// taken so far and the new one, still lies inside the folder: a link that
// stays inside by its own text can leave through another ("d/up" -> "..",
// then "x" -> "d/up/..").
class LinkSet {
  public:
    // True, and the link is taken, when it keeps every target inside.
    bool add(const std::string &entryPath, const std::string &target);

  private:
    // Follows the link through the set; the paths it passed in visited.
    bool resolvesInside(const std::string &entryPath, const std::string &target,
                        std::vector<std::string> *visited) const;
    bool check(const std::string &entryPath);

    std::map<std::string, std::string> links_;
    // For each path, the links whose resolution passed it: a link made there
    // later changes where they lead.
    std::map<std::string, std::vector<std::string>> passed_by_;
};
}  // namespace xarkit

class XarArchive {
  public:
    static std::shared_ptr<XarArchive> archiveForReadingAtPath(const std::string &path);
    static std::shared_ptr<XarArchive> archiveForWritingAtPath(const std::string &path);
    // Read mode 0, write mode 1; null when the file cannot be opened, or for
    // reading is no XAR archive the reader accepts.
    static std::shared_ptr<XarArchive> initWithPath(const std::string &path, int mode);
    ~XarArchive();
    XarArchive(const XarArchive &) = delete;
    XarArchive &operator=(const XarArchive &) = delete;

    // The library's handle while open (writing: for its options).
    struct archive *xar() const { return xar_; }
    // A writer option of the format ("compression" = "bzip2", "gzip",
    // "none" ...); false when the library refuses it.
    bool setOption(const std::string &key, const std::string &value);
    // Writes the archive out (writing) and forgets the handle; again: nothing.
    void closeArchive();

    // Entries of an archive read, in order.
    const std::vector<std::shared_ptr<XarFile>> &fileEnumerator() const { return files_; }
    // The entry for a file, folder or link on disk (named by the path without
    // its leading "/"), or null when the library refuses it.
    std::shared_ptr<XarFile> addPath(const std::string &path);
    // A file entry at the top level with the bytes, or null.
    std::shared_ptr<XarFile> addData(const std::string &data, const std::string &name);
    // Every file below path (links followed, each folder once), those the
    // handler accepts; folders get no entries of their own. Nothing when
    // nothing is there.
    void addPathRecursively(const std::string &path,
                            const std::function<bool(const std::string &)> &handler);
    // Writes the entry below folder, never elsewhere: absolute names, ".."
    // and links that leave the folder are refused. The current directory is
    // not changed. True always; on failure errors receives the collected
    // reports. The list is emptied either way.
    bool extractFile(const XarFile &file, const std::string &folder,
                     std::vector<XarError> *errors);

    const std::vector<XarError> &errors() const { return errors_; }

  private:
    XarArchive() = default;
    void addError(int severity, const XarFile *file);
    bool readEntries();
    bool ensureOpenForWriting();

    struct archive *xar_ = nullptr;
    int mode_ = 0;
    int fd_ = -1;
    bool opened_ = false;
    std::string path_;
    std::vector<std::shared_ptr<XarFile>> files_;
    std::vector<XarError> errors_;
    // The links extracted so far, per folder.
    std::map<std::string, xarkit::LinkSet> links_;
};

namespace xarkit {
// Limits of what an archive from outside may declare.
constexpr size_t kMaxEntries = 200000;
constexpr size_t kMaxPathLength = 4096;
constexpr int64_t kMaxEntrySize = int64_t(64) << 30;
// A reader set up for XAR alone.
struct archive *newReader();
// Every entry header of an opened reader, in order, within the limits above
// (an entry beyond them is reported and left out). False when not even a
// first header can be read.
bool readEntries(struct archive *reader, std::vector<std::shared_ptr<XarFile>> &files,
                 std::vector<XarError> &errors);
// The entry's name as a path below a folder: no absolute name, no "..",
// no empty or NUL-holding name. Null when refused.
std::optional<std::string> safeRelativePath(const std::string &name);
// A link target that stays below the folder from where the link lies.
bool linkStaysInside(const std::string &entryPath, const std::string &target);

}  // namespace xarkit
