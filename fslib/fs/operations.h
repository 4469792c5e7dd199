#pragma once
// Changing the file system through items: copies of an item or a tree,
// removal under a predicate, folder creation and marker files.
#include <cstdint>
#include <functional>
#include <memory>

#include "fslib/fs/item.h"

namespace VX::FS {

namespace CopyOptions {
constexpr uint32_t copyData = 0x1;
constexpr uint32_t copyAttributes = 0x2;  // extended attributes, the "._" companion, then the four dates
constexpr uint32_t copySecurity = 0x4;    // owner, group, mode, ACLs, times, flags
constexpr uint32_t copyRecursive = 0x8;
constexpr uint32_t skipSpecialFileErrors = 0x10;
constexpr uint32_t replaceExisting = 0x20;
constexpr uint32_t followLinks = 0x40;
}  // namespace CopyOptions

// The copy's status rule: what = 1 a file, 2 a folder; stage 3 an error.
// Answers 0 to go on, 2 to stop.
constexpr int kCopyRecurseFile = 1;
constexpr int kCopyRecurseDir = 2;
constexpr int kCopyErr = 3;
constexpr int kCopyContinue = 0;
constexpr int kCopyQuit = 2;
int copyStatusCallback(int what, int stage, const char* sourcePath, const char* destinationPath, uint32_t options);

// std::invalid_argument "FS::Copy source or target item is invalid." for an
// empty handle.
bool copy(const Item& source, const Item& destination, uint32_t options, std::shared_ptr<Error>* error = nullptr);
std::shared_ptr<Error> copyError(int64_t code, const char* message, const quorbit::u8string& source,
                                 const quorbit::u8string& destination);
// The four dates of from onto to; what cannot be read or set is left.
void copyDates(const Item& from, const Item& to);
const PropertyRequest& dateSet();

using RemovePredicate = std::function<bool(const Item&)>;
// True when the item is gone, also when it was never there.
bool remove(const Item& item, const RemovePredicate& predicate, std::shared_ptr<Error>* error = nullptr);

bool createFolder(const Item& folder, bool withParents, const PropertyValues& properties = emptyValues(),
                  std::shared_ptr<Error>* error = nullptr);

// A whole tree with data, attributes and security onto destination; the
// source's dates after. 0 or an errno value.
int coordinatedCopy(const Item& source, const Item& destination);

}  // namespace VX::FS

namespace VX {
// An empty marker file owned by the effective user; 0, or -1 with errno.
int touchItem(const FS::Item& item);
}  // namespace VX
