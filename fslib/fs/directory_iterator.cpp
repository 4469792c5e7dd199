/*
 * Walks a folder tree depth-first with an explicit stack of directory streams, one level for each
 * folder from the root down to the current position. The constructor opens the root; next() reads
 * from the top level and pushes a subfolder before returning it, so the following calls deliver
 * its contents and then fall back to the parent. A subfolder that cannot be opened or lies on
 * another volume still gets a level, holding a marker instead of a stream. An empty stack is the
 * end of the walk.
 */
#include "fslib/fs/directory_iterator.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace VX::FS {

using quorbit::u8string;

namespace {

// Stands for a folder that is known but not open.
DIR* const kNotOpen = reinterpret_cast<DIR*>(uintptr_t(0xBAADF00D));
constexpr unsigned char kWhiteout = 14;

// path is both the prefix for names read from dir and what a revisit hands back.
struct Level {
  DIR* dir;
  u8string path;
};

// A name's bytes for people: what is not printable ASCII as \xHH.
std::string escaped(const char* name) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
    if (*p >= 0x20 && *p < 0x7F && *p != '\\') {
      out += static_cast<char>(*p);
    } else {
      // Room for a backslash, x, two hex digits and the ending NUL: byte 0xE9 becomes \xE9. A
      // backslash in the name becomes \x5C, so it cannot be mistaken for an escape.
      char hex[5];
      snprintf(hex, sizeof hex, "\\x%02X", *p);
      out += hex;
    }
  }
  return out;
}

// A mount root that the walk must not enter: the kernel says so directly
// where it can, so that no mount table is read per folder.
bool entersAnotherVolume(int dirfd, const char* name, const Item& item) {
  struct statx stx;
  // The mask is tested first because a clear attribute bit means nothing where the mount-root
  // attribute is not reported. AT_NO_AUTOMOUNT keeps the question itself from mounting anything.
  if (statx(dirfd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &stx) == 0 &&
      (stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT))
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
  return isVolumeOrMountTrigger(item);
}

}  // namespace

struct DirectoryIterator::Walker {
  WalkErrorHandler handler;
  uint32_t options = 0;
  int lastError = 0;
  bool opened = false;
  std::vector<Level> stack;

  ~Walker() { clear(); }

  // The marker is an invented address, so it must not reach closedir.
  void pop() {
    Level& top = stack.back();
    if (top.dir == nullptr)
      errno = EINVAL;
    else if (top.dir != kNotOpen)
      closedir(top.dir);
    stack.pop_back();
  }
  void clear() {
    while (!stack.empty()) pop();
  }

  bool push(const u8string& path) {
    DIR* d = opendir(path.c_str());
    if (d) {
      stack.push_back({d, path});
      return true;
    }
    // Copied before push_back, whose allocation may overwrite errno. The level is added even on
    // failure, so callers must not push another.
    lastError = errno;
    stack.push_back({kNotOpen, path});
    return false;
  }

  // false when the handler ends the walk.
  bool report(std::shared_ptr<Error> error, const u8string& path) {
    if (!handler) return true;
    // A refusal empties the stack, which leaves next() nothing more to read.
    if (handler(path, std::move(error))) return true;
    clear();
    return false;
  }

  bool reportOpenFailure(int e, const u8string& path) {
    auto error = Error::make(ErrorDomain::system(), e, localizedMessage("Could not open folder for iteration."));
    if (!path.empty()) error->addCause(pathError(path));
    return report(error, path);
  }

  // Drops markers until an open stream is on top. next() hands out a pending revisit before
  // calling this, or it would be lost.
  DIR* currentHandle() {
    while (!stack.empty() && stack.back().dir == kNotOpen) pop();
    return stack.empty() ? nullptr : stack.back().dir;
  }
};

DirectoryIterator::DirectoryIterator(const Item& root, uint32_t options, WalkErrorHandler handler)
    : root_(root), current_(nullItem()), options_(options), walker_(std::make_unique<Walker>()) {
  // Set before the root is opened, since a failure there already goes to the handler while the
  // constructor is running.
  walker_->handler = std::move(handler);
  walker_->options = static_cast<int>(options);
  Item r = Item::resolved(root);
  if (walker_->push(r->path()))
    walker_->opened = true;
  else
    walker_->reportOpenFailure(walker_->lastError, r->path());
}

DirectoryIterator::~DirectoryIterator() = default;

Item DirectoryIterator::next(bool* revisit) {
  Walker& w = *walker_;
  if (revisit) *revisit = false;
  w.opened = false;
  current_ = nullItem();
  const bool revisits = options_ & WalkOptions::revisitFolders;
  // The folder returned last was not entered, so it comes back at once as its own revisit.
  if (revisits && w.stack.size() >= 2 && w.stack.back().dir == kNotOpen) {
    if (revisit) *revisit = true;
    current_ = Item(w.stack.back().path, false);
    w.pop();
    return current_;
  }
  DIR* dir = w.currentHandle();
  if (!dir) return current_;
  for (;;) {
    // readdir returns null both at the end and on failure; only a cleared errno tells them apart.
    // After a plain end lastError is therefore 0.
    errno = 0;
    struct dirent* entry = readdir(dir);
    if (!entry) {
      w.lastError = errno;
      // The root is the level at size 1 and is not revisited.
      if (revisits && w.stack.size() >= 2) {
        if (revisit) *revisit = true;
        current_ = Item(w.stack.back().path, false);
        w.pop();
        return current_;
      }
      if (w.stack.empty()) return current_;
      w.pop();
      dir = w.currentHandle();
      if (!dir) return current_;
      continue;
    }
    const char* name = entry->d_name;
    const size_t length = strlen(name);
    if ((length == 1 && name[0] == '.') || (length == 2 && name[0] == '.' && name[1] == '.')) continue;
    if (entry->d_type == kWhiteout) continue;
    const u8string& folder = w.stack.back().path;
    const int dirfd = ::dirfd(dir);
    // A name that is not UTF-8 cannot become an item: reported, then left out.
    if (!u8string::is_valid_utf8(std::string(name, length))) {
      auto error = Error::fromErrno(EILSEQ);
      u8string shown = folder;
      appendRawComponent(shown, u8string(escaped(name)));
      error->addCause(pathError(shown));
      if (!w.report(error, folder)) return current_;
      continue;
    }
    const u8string component(name, name + length);
    if (!(options_ & WalkOptions::keepAppleDouble) && length > 2 && name[0] == '.' && name[1] == '_') {
      // Drops "._a.txt" only when it is no folder and "a.txt" exists beside it; a companion
      // without its file is returned like any entry.
      struct stat st;
      const bool folderEntry = fstatat(dirfd, name, &st, 0) == 0 && S_ISDIR(st.st_mode);
      if (!folderEntry && fstatat(dirfd, name + 2, &st, 0) == 0) continue;
    }
    // A copy, because pushing a level may reallocate the stack and leave folder dangling.
    u8string path = folder;
    appendRawComponent(path, component);
    Item item(path, false);
    if ((options_ & WalkOptions::skipHidden) && readValue<is_hidden>(item)) continue;
    if ((options_ & WalkOptions::skipPackages) && readValue<is_package>(item)) continue;
    if (!(options_ & WalkOptions::noRecurse)) {
      // A link to a folder has type DT_LNK and is not entered. Some file systems give DT_UNKNOWN,
      // and then the property decides.
      bool isDir = entry->d_type == DT_DIR;
      if (entry->d_type == DT_UNKNOWN) isDir = readValue<is_directory>(item);
      if (isDir) {
        if (!(options_ & WalkOptions::crossVolumes) && entersAnotherVolume(dirfd, name, item)) {
          w.stack.push_back({kNotOpen, path});
        } else if (w.push(path)) {
          w.opened = true;
        } else if (!w.reportOpenFailure(w.lastError, path)) {
          // current_ is still the empty handle here. If the handler goes on, the folder is
          // returned although its contents are not.
          return current_;
        }
      }
    }
    current_ = item;
    return current_;
  }
}

// The dropped level also takes the folder's revisit with it.
void DirectoryIterator::skipDescendants() {
  if (options_ & WalkOptions::noRecurse) return;
  // Only a folder that next() has just entered is left: after a file, a
  // revisit or a folder that could not be opened the top is another folder.
  if (!walker_->stack.empty() && current_ && walker_->stack.back().path.bytes() == current_->path().bytes())
    walker_->pop();
  walker_->opened = false;
}

size_t DirectoryIterator::depth() const {
  // An entered folder already has its own level, which is not counted: directly below the root the
  // stack holds 2 and the answer is 1, as for a file beside it.
  const size_t n = walker_->stack.size();
  return walker_->opened && n > 0 ? n - 1 : n;
}

int DirectoryIterator::lastError() const { return walker_->lastError; }

// Stays false after the last entry; the call to next() that finds nothing more empties the stack.
bool DirectoryIterator::atEnd() const { return walker_->stack.empty(); }

}  // namespace VX::FS
