// Restores a Kestrane thumb-drive image: the disk gets one journaled HFS+
// partition, and the restore tool writes the image onto it while its
// machine-readable output becomes progress values.
#pragma once

#include "fslib/error/error.h"
#include "tools/vxdiskimager/claimer/disk_claimer.h"

#include <functional>
#include <memory>
#include <string>

namespace VX {

// The restore tool's output, in pieces as it is read, turned into progress
// over its two phases (restore 0-50, verify 50-100).
class RestoreProgressParser {
  public:
    using Progress = std::function<bool(double)>;
    explicit RestoreProgressParser(Progress progress) : progress_(std::move(progress)) {}

    // Longer lines are dropped whole, with a line on standard error.
    static constexpr size_t kMaxLine = 64 << 10;

    // One piece of output (the empty piece at the end changes nothing).
    // Always true: the restore is never stopped from here.
    bool operator()(const char *data, size_t count);

    double lastProgress() const { return last_; }
    unsigned phasesDone() const { return done_; }

  private:
    void parseLine(const std::string &line);

    Progress progress_;
    std::string pending_;    // the line so far, at most kMaxLine bytes
    bool dropping_ = false;  // inside a line over kMaxLine, until its line feed
    unsigned phases_ = 2;
    double scale_ = 100.0;
    unsigned done_ = 0;
    double last_ = -1.0;
};

// The file name of a Kestrane image: "Kestrane_" first, extension "dmg",
// both as written.
bool isKestraneImageName(const std::string &path);

// The claimed disk is released before it is partitioned (the partitioning
// holds its own exclusive open). Refused with "asr restore failed." before
// anything is partitioned where the restore tool cannot run.
bool ConfigureKVThumb(const std::function<bool(double)> &progress, const std::string &imagePath,
                      const std::string &diskPath, DiskClaimer &claimer,
                      std::shared_ptr<Error> *error);

}  // namespace VX
