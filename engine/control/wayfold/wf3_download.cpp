// The downloads of the image path: one transfer per thread, its progress
// and its end handed to the engine thread by the caller's closures.
#include "engine/control/wayfold/wf3.h"

#include "engine/foundation/log/log.h"
#include "engine/foundation/status/bestatus.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <thread>

namespace {

// Fetches an image with libcurl into a descriptor, on a detached thread of its own. The
// Wf3Download constructor duplicates the descriptor and starts the thread; run_transfer then makes
// one request per hop through fetch_once and has wf3_check_url judge each redirect target before
// it is used. During a request libcurl calls on_body to write the data and on_progress to report
// and to notice a stop. The Transfer lives on the thread's stack, while the cancel flag, the
// engine's abort flag and the stall time are shared with other threads.
constexpr int kMaxRedirects = 5;
// Atomic because a setter may run while transfers read it; each request takes the value once, at
// its start.
std::atomic<long> g_stall_seconds{10};

// Given to both curl callbacks as their user pointer. They run inside curl_easy_perform on the
// same thread, so the plain fields need no lock.
struct Transfer {
    int fd = -1;
    int64_t limit = 0;
    int64_t received = 0;
    int64_t total = 0;
    // curl reports each short return of on_body as the same write error; this tells the log that
    // the size limit was the reason.
    bool too_long = false;
    bool write_failed = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    Wf3DownloadEvents *events = nullptr;
    std::chrono::steady_clock::time_point last_post{};
    int64_t posted = 0;
};

bool stopped(const Transfer *t) { return t->cancel->load() || bestatus()->abort_flag; }

// Progress goes to the engine thread a few times a second, not per piece.
void post_progress(Transfer *t) {
    if (!t->events->data || t->received == t->posted) return;
    const auto now = std::chrono::steady_clock::now();
    // A post is held back only while both tests hold: less than 100 ms since the last one and less
    // than 4 MiB (4,194,304 bytes) of new data.
    if (now - t->last_post < std::chrono::milliseconds(100) && t->received - t->posted < (4 << 20))
        return;
    t->last_post = now;
    t->posted = t->received;
    t->events->data(t->received, t->total);
}

size_t on_body(char *data, size_t size, size_t count, void *user) {
    auto *t = static_cast<Transfer *>(user);
    const size_t n = size * count;
    if (stopped(t)) return 0;
    // Compared before writing, so the file never grows past the limit: with limit 100 and received
    // 90, a piece of 11 is refused whole.
    if (int64_t(n) > t->limit - t->received) {
        t->too_long = true;
        return 0;
    }
    for (size_t done = 0; done < n;) {
        // write may take fewer bytes than offered, so the rest is offered again until the piece is
        // done.
        const ssize_t w = write(t->fd, data + done, n - done);
        if (w <= 0) {
            if (w < 0 && errno == EINTR) continue;
            t->write_failed = true;
            return 0;
        }
        done += size_t(w);
    }
    t->received += int64_t(n);
    post_progress(t);
    return n;
}

// Sees the abort while no byte comes, and reports the last bytes before a
// pause.
int on_progress(void *user, curl_off_t total, curl_off_t, curl_off_t, curl_off_t) {
    auto *t = static_cast<Transfer *>(user);
    // curl gives 0 until it knows the length; the last known total is kept then.
    if (total > 0) t->total = int64_t(total);
    post_progress(t);
    // A nonzero return makes curl end the transfer.
    return stopped(t) ? 1 : 0;
}

// One request; the redirect's target in *next when the answer was one.
bool fetch_once(CURL *curl, const std::string &url, Transfer *t, std::string *next) {
    // A reset drops the options of the former hop but keeps open connections, so everything has to
    // be set again below.
    curl_easy_reset(curl);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects come back to run_transfer, which checks and counts them; curl would follow them
    // unseen.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    // Without this curl may use signals for timeouts, which does not suit a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 10L);
    // Fewer than 1 byte a second over the stall time ends the transfer; the total duration has no
    // limit.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, g_stall_seconds.load());
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // no proxy from the environment
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, t);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, t);
    static const char *const no_cache = "Cache-Control: no-cache";
    curl_slist *headers = curl_slist_append(nullptr, no_cache);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    const CURLcode rc = curl_easy_perform(curl);
    // curl does not copy the header list, so it is freed only after the request.
    curl_slist_free_all(headers);
    long code = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
    if (rc != CURLE_OK) {
        if (t->too_long)
            log_printf("Download error: more than the %lld bytes expected", (long long)t->limit);
        else if (!stopped(t))
            log_printf("Download error: %s", curl_easy_strerror(rc));
        return false;
    }
    if (code >= 300 && code < 400) {
        char *location = nullptr;
        curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &location);
        // The text belongs to the curl handle, hence the copy. A 3xx answer without a target falls
        // through to the 200 test and fails.
        if (location) {
            *next = location;
            return true;
        }
    }
    if (code != 200) {
        log_printf("Download error: the server answered %ld", code);
        return false;
    }
    // A body shorter than its announced length is no file.
    curl_off_t expected = -1;
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    // Without an announced length the value is -1 and there is nothing to compare.
    if (expected >= 0 && expected != t->received) {
        log_printf("Download error: %lld of %lld bytes", (long long)t->received,
                   (long long)expected);
        return false;
    }
    return true;
}

bool run_transfer(const std::string &first, Transfer *t) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    CURL *curl = curl_easy_init();
    if (!curl) return false;
    std::string url = first;
    bool ok = false;
    // Hop 0 is the first address, so up to 5 redirects mean at most 6 requests.
    for (int hop = 0; hop <= kMaxRedirects; hop++) {
        // A redirect answer may have left a body in the file. ftruncate does not move the offset,
        // so without the seek the next body would start after a hole of zeros.
        if (hop > 0 && (ftruncate(t->fd, 0) != 0 || lseek(t->fd, 0, SEEK_SET) != 0)) break;
        t->received = t->total = t->posted = 0;
        std::string next;
        if (!fetch_once(curl, url, t, &next)) break;
        if (next.empty()) {
            ok = true;
            break;
        }
        if (wf3_check_url(next, nullptr) != 0) {
            log_printf("Download error: redirect to a refused address");
            break;
        }
        if (hop == kMaxRedirects) log_printf("Download error: too many redirects");
        url = next;
    }
    curl_easy_cleanup(curl);
    return ok;
}

}  // namespace

void wf3_set_stall_seconds(long seconds) { g_stall_seconds = seconds > 0 ? seconds : 10; }

Wf3Download::Wf3Download(const std::string &url, int fd, int64_t limit, Wf3DownloadEvents events)
    : shared_(std::make_shared<Shared>()) {
    // The thread owns this duplicate, so the caller may close its own descriptor. Both share one
    // file offset, and started programs do not inherit the copy.
    const int own = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (own < 0) return;
    // Points at the flag but owns the whole Shared, so the flag outlives this object for as long
    // as the thread runs.
    auto cancel = std::shared_ptr<std::atomic<bool>>(shared_, &shared_->cancel);
    try {
        std::thread([url, own, limit, cancel, events = std::move(events)]() mutable {
            Transfer t;
            t.fd = own;
            t.limit = limit;
            t.cancel = cancel;
            t.events = &events;
            // Success is reported only once the data has been synced; a failed transfer skips the
            // sync.
            const bool ok = run_transfer(url, &t) && fsync(own) == 0;
            close(own);
            events.end(ok, t.received);
        }).detach();
        started_ = true;
    } catch (...) {
        // No thread took the descriptor over, so it is closed here; end is not called and started_
        // is not set.
        close(own);
    }
}
