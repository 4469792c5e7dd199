/*
 * Partitions a claimed disk and runs the restore tool on its first partition, reporting progress
 * on the way. ConfigureKVThumb makes its checks while the claim is held, releases it, and then
 * runs the two outside steps in order. The tool's output reaches RestoreProgressParser in
 * arbitrary pieces; it joins them into lines, splits those at tabs and calls the progress
 * function. The parser keeps its state between pieces, so one object must serve one whole run.
 */
#include "tools/vxdiskimager/configure/configure_kvthumb.h"

#include "engine/foundation/membuf/membuf.h"
#include "engine/media/diskutil/diskutil.h"
#include "fslib/process/tool_runner.h"
#include "tools/vxdiskimager/configure/partition_map.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace VX {

namespace {

// Returns false so that a caller can set the error and leave in one statement.
bool fail(std::shared_ptr<Error> *error, const char *message) {
    setError(error, Error::make(ErrorDomain::diskImager(), -1, localizedMessage(message)));
    return false;
}

// Between two tabs a field may be empty; before the first and after the
// last only text counts.
std::vector<std::string> fieldsOf(const std::string &line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t tab = line.find('\t', start);
        // An edge field is the first or the last one. The line "\tPINF\t\t3\t" gives "PINF", ""
        // and "3": the empty middle field stays, so later fields keep their positions.
        const bool edge = start == 0 || tab == std::string::npos;
        const std::string field =
            line.substr(start, tab == std::string::npos ? std::string::npos : tab - start);
        if (!edge || !field.empty()) fields.push_back(field);
        if (tab == std::string::npos) break;
        start = tab + 1;
    }
    return fields;
}

// A decimal number as std::stoi reads it; false where it throws.
bool toInt(const std::string &text, int &out) {
    try {
        // Trailing text is accepted, so "12x" reads as 12. Both exceptions of std::stoi, for no
        // number and for one out of range, derive from std::logic_error.
        out = std::stoi(text);
        return true;
    } catch (const std::logic_error &) {
        return false;
    }
}

}  // namespace

bool RestoreProgressParser::operator()(const char *data, size_t count) {
    while (count > 0) {
        const char *nl = static_cast<const char *>(memchr(data, '\n', count));
        const size_t n = nl ? size_t(nl - data) : count;
        // Tested before the append, so pending_ never grows past the limit: 65,000 bytes held plus
        // 600 new ones exceed 65,536 and drop the line.
        if (!dropping_ && pending_.size() + n > kMaxLine) {
            // No progress line is this long: the line is dropped, not kept
            // growing until a line feed that may never come.
            std::fprintf(stderr, "vxdiskimager: a restore tool line over %zu bytes was dropped\n",
                         kMaxLine);
            pending_.clear();
            dropping_ = true;
        }
        if (!dropping_) pending_.append(data, n);
        // The unfinished line waits in pending_ for the next piece; a last line without a line
        // feed is never parsed.
        if (!nl) break;
        if (!dropping_) {
            if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
            parseLine(pending_);
        }
        // Reached only at a line feed, which also ends a dropped line, so the next one is parsed
        // as usual.
        pending_.clear();
        dropping_ = false;
        data = nl + 1;
        count -= n + 1;
    }
    return true;
}

void RestoreProgressParser::parseLine(const std::string &line) {
    const std::vector<std::string> fields = fieldsOf(line);
    // This line marks the start of the second phase; from here on the fractions count on top of a
    // finished first one.
    if (fields.size() == 2 && fields[0] == "XSTA" && fields[1] == "verify") {
        ++done_;
        return;
    }
    if (fields.size() != 4 || fields[0] != "PINF") return;
    int d = 0, e = 0;
    if (!toInt(fields[1], d) || !toInt(fields[2], e)) return;
    const double fraction = e > 0 ? double(d) / double(e) : -1.0;
    // With 50 of 100 the result is 25 in the first phase, (0 + 0.5) / 2 * 100, and 75 after one
    // "verify" line. A total of zero or less, or a negative count, gives -1.0.
    last_ = e > 0 && fraction >= 0 ? (double(done_) + fraction) / phases_ * scale_ : -1.0;
    if (progress_) progress_(last_);
}

bool isKestraneImageName(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Searching backwards from position 0 can match only at the start. The case matters:
    // "Kestrane_1.dmg" passes, "Kestrane_1.DMG" does not.
    if (name.rfind("Kestrane_", 0) != 0) return false;
    const size_t dot = name.rfind('.');
    return dot != std::string::npos && name.compare(dot + 1, std::string::npos, "dmg") == 0;
}

bool ConfigureKVThumb(const std::function<bool(double)> &progress, const std::string &imagePath,
                      const std::string &diskPath, DiskClaimer &claimer,
                      std::shared_ptr<Error> *error) {
    if (!claimer.isClaimed()) return fail(error, "Disk not claimed.");
    progress(-1.0);
    std::shared_ptr<ToolRunner> runner = toolRunner();
    // Nothing is repartitioned for a restore that cannot follow.
    if (!runner->canRun("asr")) return fail(error, "asr restore failed.");

    // From here on the claim is gone whatever the result, so a caller cannot go on writing through
    // the claimer's descriptor.
    claimer.unclaim();
    MemBuf *output = membuf_new();
    const int partitioned = diskutil_partition_disk(
        diskPath.c_str(), kDiskutilGPT, kDiskutilJournaledHFS, "Untitled", "100%", output);
    // The text is not used, only the status; freeing before the test covers the failure path too.
    membuf_free(output);
    if (partitioned != 0) return fail(error, "diskutil partitionDisk failed.");

    // The tool runs without our descriptors, so it gets the image by path.
    std::error_code ec;
    const std::string image = std::filesystem::absolute(imagePath, ec).string();
    if (ec) return fail(error, "asr restore failed.");
    RestoreProgressParser parser(progress);
    // The target is the partition just made, "/dev/sdb1" for "/dev/sdb". The callback holds the
    // parser by reference, so its line buffer and phase count carry over between pieces.
    const int status = runner->run(
        "/usr/sbin/asr",
        {"restore", "-s", ToolArg::path(image), "-t", ToolArg::path(partitionPath(diskPath, 1)),
         "--erase", "--noprompt", "--puppetstrings"},
        [&parser](const char *data, size_t count) { return parser(data, count); });
    if (status != 0) return fail(error, "asr restore failed.");
    return true;
}

}  // namespace VX
