// The recovery drive from a prepared image: the image description, the
// rule for the addresses it is fetched from, the downloads and the command's
// steps from the target's unmount to the writing.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class CmdFrame;
class ScanEngine;

// ---- Image description ----
struct Wf3Description {
    std::string url;
    int64_t compressed_size = 0;
    std::string compressed_md5;
};

enum Wf3DescriptionResult : int {
    kWf3BadPlist = -1,    // no dictionary, or a key missing
    kWf3BadObjects = -2,  // a key of the wrong type or value
};
// The largest description read.
constexpr size_t kWf3MaxDescription = 1 << 20;

// Reads a property list (XML or binary) of at most kWf3MaxDescription bytes
// through the checked reader: 0 with *out filled, else a Wf3DescriptionResult.
// "compressed_size" must be a positive whole number; "url" must pass
// wf3_check_url.
int wf3_read_description(const uint8_t *data, size_t size, Wf3Description *out);

// ---- Addresses ----
// 0 when the URL may be fetched by root: "https", or "http" to 127.0.0.1 or
// [::1] only; no user part; a path whose components, percent-decoded, are
// none of "." and ".."; a last component fit for a file name (not empty, no
// "/" or NUL, not beginning with ".", at most 255 bytes), given in
// *file_name. -1 otherwise.
int wf3_check_url(const std::string &url, std::string *file_name);

// ---- Downloads ----
// One transfer on its own thread into a descriptor it was given (a
// duplicate it closes before its end is reported). Redirects are followed
// by hand, at most 5, each checked with wf3_check_url. The body may not pass
// limit bytes; connect time-out and stall limit 10 s each; the abort flag
// and cancel() end it early.
struct Wf3DownloadEvents {
    // Called on the download's thread; each posts to the engine thread.
    std::function<void(int64_t received, int64_t total)> data;
    std::function<void(bool ok, int64_t received)> end;
};
class Wf3Download {
  public:
    // The thread is started at once; false from started() when it could not.
    Wf3Download(const std::string &url, int fd, int64_t limit, Wf3DownloadEvents events);
    bool started() const { return started_; }
    void cancel() { shared_->cancel = true; }

  private:
    struct Shared {
        std::atomic<bool> cancel{false};
    };
    std::shared_ptr<Shared> shared_;
    bool started_ = false;
};

// Connect time-out and stall limit in seconds (tests shorten the stall).
void wf3_set_stall_seconds(long seconds);

// ---- The command ----
// Version 3 of start_wayfold after its arguments and the target were
// checked: takes the frame over and sends exactly one completion, now or
// from a later engine-thread event. Answers the status when it finished
// now, else 0 while the download runs.
int wf3_start(ScanEngine &engine, CmdFrame &frame, const std::string &name,
              const std::string &url);

// Where images are kept, below the user's home (tests read it).
constexpr const char *kWf3ImageFolder = ".config/com.quorbitlabs.Skarvel4";
