// Runs backup work in a child process whose main thread serves "_main", as
// vxbackup's does, and hands the reports that reached the caller's callback
// back to the test through a file.
//
// The test process itself never starts the task queues: the children are
// made with fork, and a fork of a process whose queue threads run would
// have no threads to serve its queues.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "fslib/backup/backup_set.h"
#include "fslib/queue/queue.h"
#include "tests/support/loop_device.h"
#include "tests/support/temp_files.h"

namespace bktest {

struct Report {
  std::string item;  // empty for the empty item
  bool error = false;
  int64_t code = 0;
  double value = 0;
  std::string message;
};

using Start = std::function<void(const VX::backup::ProgressCallback&)>;

// Never returns: serves "_main" until the completion or stop report with
// 100 has arrived, then ends the process with 0 (or 7 on a time-out).
[[noreturn]] inline void runInChild(const std::string& reportFile, const Start& start) {
  alarm(120);
  FILE* out = std::fopen(reportFile.c_str(), "w");
  if (!out) std::_Exit(6);
  VX::backup::ProgressCallback callback = [out](const VX::FS::Item& item, std::shared_ptr<VX::Error> error,
                                                double value) {
    std::fprintf(out, "%s\t%d\t%lld\t%.4f\t%s\n", item ? item->path().c_str() : "", error ? 1 : 0,
                 static_cast<long long>(error ? error->code() : 0), value, error ? error->message().c_str() : "");
    std::fflush(out);
    if (!item && error && (error->code() == -99998 || error->code() == -99999) && value >= 100) {
      std::fclose(out);
      std::_Exit(0);
    }
    return false;
  };
  start(callback);
  VX::async::run_main();
}

inline std::vector<Report> readReports(const std::string& reportFile) {
  std::vector<Report> list;
  std::ifstream in(reportFile);
  std::string line;
  while (std::getline(in, line)) {
    std::vector<std::string> f;
    std::stringstream ss(line);
    std::string field;
    while (std::getline(ss, field, '\t')) f.push_back(field);
    while (f.size() < 5) f.push_back("");
    list.push_back({f[0], f[1] == "1", std::stoll(f[2]), std::stod(f[3]), f[4]});
  }
  return list;
}

// Options for one run, set in the child before the work starts.
struct RunOptions {
  bool deleteMissing = false;
  bool dryRun = false;
  bool noPreflight = false;
  bool safeCopy = true;
};

inline void applyOptions(const RunOptions& o) {
  auto& opts = VX::backup::options();
  opts.delete_ = o.deleteMissing;
  opts.dry_run = o.dryRun;
  opts.no_preflight = o.noPreflight;
  opts.safe_copy = o.safeCopy;
}

// One set over the given sources and stores, synchronised in a child; the
// reports that reached the set's caller.
inline std::vector<Report> mirror(const std::string& reportFile, const std::vector<std::string>& sources,
                                  const std::vector<std::string>& stores, const RunOptions& o = {},
                                  const std::function<void(VX::BackupSet&)>& configure = {}) {
  EXPECT_EXIT(runInChild(reportFile,
                         [&](const VX::backup::ProgressCallback& cb) {
                           applyOptions(o);
                           auto* set = new VX::BackupSet;
                           for (auto& s : stores)
                             set->addStore(std::make_shared<VX::BackupStore>(VX::BackupLocation(s)));
                           for (auto& s : sources) set->addSource(s);
                           if (configure) configure(*set);
                           set->synchronize(cb);
                         }),
              testing::ExitedWithCode(0), "");
  return readReports(reportFile);
}

inline std::string sh(const std::string& command) { return sktest::run_output(command + " 2>&1"); }
// Grouped, so that the command's own redirections are not overridden.
inline int run(const std::string& command) { return sktest::run_quiet("{ " + command + "; }"); }
inline std::string q(const std::string& path) { return "'" + path + "'"; }

inline std::string describe(const std::vector<Report>& reports) {
  std::ostringstream out;
  for (auto& r : reports)
    out << "[" << r.item << " | " << (r.error ? std::to_string(r.code) : "-") << " | " << r.value << " | " << r.message
        << "]\n";
  return out.str();
}

}  // namespace bktest
