// A small HTTP client: synchronous and asynchronous GET and form POST, with
// replies as response objects and transport failures as std::error_code
// values of the "NSURL" category. HTTP status codes never become errors: a
// 404 is a response with status 404 and ok() false.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <unordered_map>

#include "VXCommon/net/vx_net_errors.h"

namespace VX::net {

class response {
  public:
    response() = default;
    explicit response(std::shared_ptr<const std::string> body) : body_(std::move(body)) {}
    virtual ~response() = default;
    virtual int status() const { return 0; }
    virtual bool ok() const { return status() == 0; }
    // The reply's bytes; null when there was no reply.
    const std::shared_ptr<const std::string> &body() const { return body_; }

  private:
    std::shared_ptr<const std::string> body_;
};

class url_response : public response {
  public:
    url_response() = default;
    url_response(std::shared_ptr<const std::string> body, std::string url)
        : response(std::move(body)), url_(std::move(url)) {}
    const std::string &url() const { return url_; }

  private:
    std::string url_;
};

class completion_response : public url_response {
  public:
    using url_response::url_response;
};

// A transport failure of a request, with its URI.
class uri_error : public std::system_error {
  public:
    uri_error(std::string uri, std::error_code code)
        : std::system_error(code), uri_(std::move(uri)) {}
    const std::string &uri() const { return uri_; }

  private:
    std::string uri_;
};

using completion_function =
    std::function<void(const completion_response &, const std::error_code &)>;

namespace http {

struct request {
    std::string uri;
    int64_t timeout = 60;  // seconds
    int32_t cache = 0;     // nothing is cached either way
};

using form = std::unordered_map<std::string, std::string>;

class status_code {
  public:
    explicit status_code(int status = 0) : status_(status) {}

  protected:
    int status_;
};

class response : public VX::net::response, private status_code {
  public:
    response() = default;
    response(std::shared_ptr<const std::string> body, int status)
        : VX::net::response(std::move(body)), status_code(status) {}
    int status() const override { return status_; }
    bool ok() const override { return status_ == 200; }
};

class http_completion_response : public completion_response, private status_code {
  public:
    http_completion_response(std::shared_ptr<const std::string> body, std::string url, int status)
        : completion_response(std::move(body), std::move(url)), status_code(status) {}
    int status() const override { return status_; }
    bool ok() const override { return status_ == 200; }
};

// Synchronous; the code is cleared first and set on a transport failure.
// Never call them on the client's own threads (from a completion).
response get(const request &r, std::error_code &ec);
response post(const request &r, const form &f, std::error_code &ec);
// The same, throwing uri_error on a transport failure.
response get(const request &r);
response post(const request &r, const form &f);
// Return at once; the completion runs later on the client's threads, several
// at a time. What it throws is printed ("Exception @ ...") and goes no
// further.
void get_async(const request &r, completion_function completion);
void post_async(const request &r, const form &f, completion_function completion);

}  // namespace http

}  // namespace VX::net
