// The client's transfers: one libcurl request each, run on the client's
// thread pool (the process's one operation queue, made on first use and
// kept until exit). Nothing is cached and no cookies or credentials are
// kept between requests. Only http and https are spoken, also on redirects.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

namespace VX::net {

struct transfer_request {
    std::string url;
    bool post = false;
    std::vector<std::string> headers;  // "Name: value"
    std::string body;                  // sent when post
    long timeout = 60;                 // seconds without progress
    // Called on the pool with bytes sent and bytes to send; only when set.
    std::function<void(double sent, double total)> upload_progress;
    // Set to end the transfer early; it then fails as cancelled.
    std::shared_ptr<std::atomic<bool>> cancelled;
};

struct transfer_result {
    std::string url;  // the effective URL, "" when none
    int status = 0;   // the HTTP status, 0 without a response
    std::shared_ptr<const std::string> body;  // null without a response
    std::error_code error;                    // an NSURL code on a transport failure
};

// Runs the request on the pool; done runs there when it ends. A done that
// throws is reported with site on standard output and goes no further.
void transfer_async(transfer_request request, std::function<void(const transfer_result &)> done,
                    int site);

}  // namespace VX::net
