#pragma once
// The report contract shared by backup sets, stores and the copy code.
#include <functional>
#include <memory>

#include "fslib/error/error.h"
#include "fslib/fs/item.h"

namespace VX::backup {

// (item, error or empty, value) -> bool. Inside a store, true goes on; at a
// set's caller, true asks for a stop.
using ProgressCallback = std::function<bool(const VX::FS::Item&, std::shared_ptr<VX::Error>, double)>;

// Codes of the reports that carry no failure.
constexpr int64_t kStopCode = -99999;
constexpr int64_t kCompletionCode = -99998;
constexpr int64_t kInformationCode = -99997;
constexpr int64_t kRemovedCode = 99999;

// Results of the store and copy operations.
constexpr int64_t kDone = 0;
constexpr int64_t kNothingToReport = -2147483648LL;
constexpr int64_t kFailedReported = -1;

const VX::FS::Item& emptyItem();
const std::shared_ptr<VX::Error>& noError();
const std::shared_ptr<VX::Error>& stopReport();
const std::shared_ptr<VX::Error>& completionReport();

// A "VX::BACKUP" error.
std::shared_ptr<VX::Error> backupError(int64_t code, const char* message);

inline bool hasCode(const std::shared_ptr<VX::Error>& e, int64_t code) { return e && e->code() == code; }

}  // namespace VX::backup
