#include "VXCommon/net/vx_transfer.h"

#include <curl/curl.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "VXCommon/net/vx_net_errors.h"

namespace VX::net {

namespace {

// Replies larger than this are cut off as failures: a peer must not fill
// the memory of the process.
constexpr size_t kMaxReply = size_t(256) << 20;

class pool {
  public:
    static pool &shared() {
        // Never destroyed: its threads may still run at exit.
        static pool *p = new pool;
        return *p;
    }
    void submit(std::function<void()> work) {
        {
            std::lock_guard<std::mutex> lock(m_);
            work_.push_back(std::move(work));
        }
        cv_.notify_one();
    }

  private:
    pool() {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        unsigned n = std::thread::hardware_concurrency();
        if (n < 2) n = 2;
        if (n > 8) n = 8;
        for (unsigned i = 0; i < n; ++i) std::thread([this] { run(); }).detach();
    }
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [this] { return !work_.empty(); });
                work = std::move(work_.front());
                work_.pop_front();
            }
            work();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> work_;
};

struct context {
    const transfer_request *request;
    std::string reply;
    bool too_large = false;
};

size_t on_data(char *data, size_t size, size_t count, void *user) {
    auto *c = static_cast<context *>(user);
    const size_t n = size * count;
    if (c->reply.size() + n > kMaxReply) {
        c->too_large = true;
        return 0;
    }
    c->reply.append(data, n);
    return n;
}

int on_progress(void *user, curl_off_t, curl_off_t, curl_off_t total_up, curl_off_t now_up) {
    auto *c = static_cast<context *>(user);
    if (c->request->cancelled && c->request->cancelled->load()) return 1;
    if (c->request->upload_progress && total_up > 0)
        c->request->upload_progress(double(now_up), double(total_up));
    return 0;
}

int nsurl_code_of(CURLcode code, long os_errno) {
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: return kNSURLTimedOut;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY: return kNSURLCannotFindHost;
        case CURLE_COULDNT_CONNECT:
            return os_errno == ENETUNREACH || os_errno == ENETDOWN ? kNSURLNotConnectedToInternet
                                                                   : kNSURLCannotConnectToHost;
        case CURLE_ABORTED_BY_CALLBACK: return kNSURLCancelled;
        case CURLE_PEER_FAILED_VERIFICATION: return kNSURLServerCertificateUntrusted;
        default: return kNSURLUnknown;
    }
}

transfer_result perform(const transfer_request &request) {
    transfer_result result;
    CURL *curl = curl_easy_init();
    if (!curl) {
        result.error = make_nsurl_error(kNSURLUnknown);
        return result;
    }
    context c{&request, {}, false};
    curl_slist *headers = nullptr;
    // curl's own "Expect: 100-continue" would hold a small POST back.
    headers = curl_slist_append(headers, "Expect:");
    for (const std::string &h : request.headers) headers = curl_slist_append(headers, h.c_str());
    const long timeout = request.timeout > 0 ? request.timeout : 60;
    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    // The interval is how long the request may go without progress.
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, timeout);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, timeout);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &c);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &c);
    if (request.post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    const CURLcode code = curl_easy_perform(curl);
    long status = 0, os_errno = 0;
    char *effective = nullptr;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_errno);
    curl_easy_getinfo(curl, CURLINFO_EFFECTIVE_URL, &effective);
    if (code == CURLE_OK) {
        result.status = int(status);
        result.url = effective ? effective : "";
        result.body = std::make_shared<const std::string>(std::move(c.reply));
    } else {
        result.error = make_nsurl_error(c.too_large ? kNSURLUnknown : nsurl_code_of(code, os_errno));
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return result;
}

}  // namespace

void transfer_async(transfer_request request, std::function<void(const transfer_result &)> done,
                    int site) {
    pool::shared().submit([request = std::move(request), done = std::move(done), site] {
        const transfer_result result = perform(request);
        try {
            if (!done) throw std::bad_function_call();
            done(result);
        } catch (const std::exception &e) {
            printf("Exception @ %d: %s\n", site, e.what());
            fflush(stdout);
        } catch (...) {
            printf("Unknown exception @ %d\n", site);
            fflush(stdout);
        }
    });
}

}  // namespace VX::net
