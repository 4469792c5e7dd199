// Reads the backend's search result file: a gzip stream of whole 640-byte
// SearchResult records, each becoming a temporary catalog item. Safe on a
// worker thread (only temporary items are made). The file is removed after
// reading, whether or not it could be read.
#pragma once

#include "gui/results/tree/cat_item.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace find {

// The most entries reserved before reading; the list grows past it as
// records arrive, so a peer's count never decides an allocation alone.
constexpr size_t kMaxReserve = 1000000;
constexpr double kProgressInterval = 0.03333;

struct ReadResult {
    bool opened = false;
    std::vector<CatItem::Ptr> items;
};

struct ReadOptions {
    // Seconds of a monotonic clock; the steady clock when empty.
    std::function<double()> clock;
    // The percentage of records read before the current one (called on the
    // reading thread, at most once per kProgressInterval).
    std::function<void(double)> progress;
};

// The count of search_complete:count:set: sizes the reservation only
// (negative counts 0). The file must be a regular file owned by this user
// or root; a symbolic link at its name is not followed.
ReadResult readSearchResultFile(const QString &path, int32_t count, const ReadOptions &options = {});

// The entries to reserve for a count.
size_t reserveFor(int32_t count);

}  // namespace find
