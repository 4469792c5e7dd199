#include "VXCommon/net/vx_net_errors.h"

namespace VX::net {

namespace {

class CocoaCategory : public std::error_category {
  public:
    const char *name() const noexcept override { return "Cocoa"; }
    std::string message(int) const override { return ""; }
};

class OSStatusCategory : public std::error_category {
  public:
    const char *name() const noexcept override { return "OSStatus"; }
    std::string message(int) const override { return ""; }
};

class NSURLCategory : public std::error_category {
  public:
    const char *name() const noexcept override { return "NSURL"; }
    std::string message(int code) const override {
        switch (code) {
            case kNSURLCancelled: return "The request was cancelled.";
            case kNSURLTimedOut: return "The request timed out.";
            case kNSURLCannotFindHost: return "The server's host name could not be found.";
            case kNSURLCannotConnectToHost: return "Could not connect to the server.";
            case kNSURLNotConnectedToInternet: return "There is no network connection.";
            case kNSURLServerCertificateUntrusted:
                return "The server's certificate is not trusted.";
            case kNSURLUnknown: return "The request failed.";
            default: return "";
        }
    }
};

}  // namespace

const std::error_category &Cocoa_error_category() {
    static const CocoaCategory category;
    return category;
}

const std::error_category &NSURL_error_category() {
    static const NSURLCategory category;
    return category;
}

const std::error_category &OSStatus_error_category() {
    static const OSStatusCategory category;
    return category;
}

const std::error_category &error_category_for(const std::string &domain, int) {
    if (domain == "NSCocoaErrorDomain") return Cocoa_error_category();
    if (domain == "NSURLErrorDomain") return NSURL_error_category();
    if (domain == "NSOSStatusErrorDomain") return OSStatus_error_category();
    return std::system_category();
}

std::error_code make_nsurl_error(int code) {
    return std::error_code(code, NSURL_error_category());
}

}  // namespace VX::net
