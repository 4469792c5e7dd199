// Error categories that keep a failure's domain and code. "NSURL" carries
// transport failures; "Cocoa" and "OSStatus" exist for callers, nothing on
// this system produces them.
#pragma once

#include <string>
#include <system_error>

namespace VX::net {

// The transport codes the client produces.
enum nsurl_code : int {
    kNSURLUnknown = -1,
    kNSURLCancelled = -999,
    kNSURLTimedOut = -1001,
    kNSURLCannotFindHost = -1003,
    kNSURLCannotConnectToHost = -1004,
    kNSURLNotConnectedToInternet = -1009,
    kNSURLServerCertificateUntrusted = -1202,
};

const std::error_category &Cocoa_error_category();     // "Cocoa"
const std::error_category &NSURL_error_category();     // "NSURL"
const std::error_category &OSStatus_error_category();  // "OSStatus"

// The category of the domain ("NSCocoaErrorDomain", "NSURLErrorDomain",
// "NSOSStatusErrorDomain"); the system category for any other and for none.
const std::error_category &error_category_for(const std::string &domain, int code);
std::error_code make_nsurl_error(int code);

}  // namespace VX::net
