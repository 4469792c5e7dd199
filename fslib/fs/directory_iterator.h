#pragma once
// Depth-first walks of a folder: entries one at a time as items, folders
// before their contents (and, by option, once more after them).
#include <dirent.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fslib/fs/item.h"

namespace VX::FS {

// (folder path, error) -> true to go on.
using WalkErrorHandler = std::function<bool(const quorbit::u8string&, std::shared_ptr<Error>)>;

namespace WalkOptions {
constexpr uint32_t noRecurse = 0x1;
constexpr uint32_t skipHidden = 0x2;
constexpr uint32_t crossVolumes = 0x4;
constexpr uint32_t revisitFolders = 0x8;
constexpr uint32_t skipPackages = 0x10000;
constexpr uint32_t keepAppleDouble = 0x20000;
}  // namespace WalkOptions

class DirectoryIterator {
 public:
  DirectoryIterator(const Item& root, uint32_t options, WalkErrorHandler handler = {});
  ~DirectoryIterator();
  DirectoryIterator(const DirectoryIterator&) = delete;
  DirectoryIterator& operator=(const DirectoryIterator&) = delete;

  // The next entry, or the empty handle at the end. revisit (if given) is
  // set for a folder coming back after its contents.
  Item next(bool* revisit = nullptr);
  // Do not walk into the folder next() has just returned.
  void skipDescendants();
  size_t depth() const;
  const Item& current() const { return current_; }
  int lastError() const;
  bool atEnd() const;

 private:
  struct Walker;

  Item root_;
  Item current_;
  uint32_t options_;
  std::unique_ptr<Walker> walker_;
};

}  // namespace VX::FS
