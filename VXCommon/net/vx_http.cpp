/*
 * Turns GET and form POST requests into transfers run by transfer_async. The synchronous calls use
 * the same path plus a wait: connect sends the request, sleeps until the completion has stored
 * reply and code, then returns them. A form that cannot be encoded is sent on as a request without
 * a URL, so its caller learns of it in the usual way.
 */
#include "VXCommon/net/vx_http.h"

#include <condition_variable>
#include <mutex>

#include "VXCommon/net/vx_multipart.h"
#include "VXCommon/net/vx_transfer.h"

namespace VX::net::http {

namespace {

// The sites named in the report of a completion that throws.
constexpr int kCompletionSite = 74;

transfer_request get_request(const request &r) {
    transfer_request t;
    t.url = r.uri;
    t.timeout = long(r.timeout);
    return t;
}

// A form goes out as the uploader's multipart body, with the request's own
// time-out in place of the uploader's.
bool post_request(const request &r, const form &f, transfer_request &t) {
    VXUploadDictionary fields;
    // The form is an unordered map, so the order of the fields in the body is unspecified.
    for (const auto &[name, value] : f) fields.push_back({name, VXUploadValue::text(value)});
    std::string error;
    if (!VXUploaderBody::requestWithURL(r.uri, fields, t, &error)) return false;
    t.timeout = long(r.timeout);
    return true;
}

void send_request(transfer_request t, completion_function completion) {
    transfer_async(
        std::move(t),
        [completion = std::move(completion)](const transfer_result &result) {
            // The reply lives only during the call; a completion that needs the bytes later must
            // copy the shared pointer from body().
            const http_completion_response reply(result.body, result.url, result.status);
            if (!completion) throw std::bad_function_call();
            completion(reply, result.error);
        },
        kCompletionSite);
}

void refuse(completion_function completion) {
    transfer_request t;  // no URL: fails at once on the pool, as other failures do
    send_request(std::move(t), std::move(completion));
}

response connect(transfer_request t, bool valid, std::error_code &ec) {
    ec.clear();
    response result;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    // Captures connect's locals by reference, which holds because connect does not return before
    // done is set. Notifying under the lock matters too: connect cannot wake, return and destroy
    // cv until this is finished with it.
    auto store = [&](const completion_response &reply, const std::error_code &error) {
        std::lock_guard<std::mutex> lock(m);
        result = response(reply.body(), reply.status());
        ec = error;
        done = true;
        cv.notify_all();
    };
    if (valid)
        send_request(std::move(t), store);
    else
        refuse(store);
    std::unique_lock<std::mutex> lock(m);
    // Testing done covers a completion that ran before the wait began, and spurious wake-ups.
    cv.wait(lock, [&] { return done; });
    return result;
}

}  // namespace

response get(const request &r, std::error_code &ec) {
    return connect(get_request(r), true, ec);
}

response post(const request &r, const form &f, std::error_code &ec) {
    transfer_request t;
    const bool valid = post_request(r, f, t);
    return connect(std::move(t), valid, ec);
}

response get(const request &r) {
    std::error_code ec;
    response result = get(r, ec);
    if (ec) throw uri_error(r.uri, ec);
    return result;
}

response post(const request &r, const form &f) {
    std::error_code ec;
    response result = post(r, f, ec);
    if (ec) throw uri_error(r.uri, ec);
    return result;
}

void get_async(const request &r, completion_function completion) {
    send_request(get_request(r), std::move(completion));
}

void post_async(const request &r, const form &f, completion_function completion) {
    transfer_request t;
    if (post_request(r, f, t))
        send_request(std::move(t), std::move(completion));
    else
        refuse(std::move(completion));
}

}  // namespace VX::net::http
