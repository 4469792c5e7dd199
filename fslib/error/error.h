#pragma once
// The error value of the tools' library. Operations that can fail take an
// optional std::shared_ptr<VX::Error>* out-parameter; the error names its
// domain, a code whose meaning the domain fixes, a message for people, and
// extra values by key, among them the error that caused it.
#include <boost/any.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "engine/foundation/u8string/u8string.h"
#include "fslib/error/exception_log.h"

namespace VX {

// Domains, each built once.
namespace ErrorDomain {
const std::string& system();      // "VX::SYSTEM": errno values
const std::string& fs();          // "VX::FS": item-library codes
const std::string& backup();      // "VX::BACKUP": backup codes and report codes
const std::string& zip();         // "VX::Zip": the zip library's status
const std::string& diskImager();  // "VX::DiskImager"
}  // namespace ErrorDomain

// User-info keys, each built once.
namespace ErrorKey {
const std::string& suberr();       // "vx.error.suberr": the VX::Error underneath, by value
const std::string& copySource();   // "vx.fs.copy_source"
const std::string& copyDest();     // "vx.fs.copy_dest"
const std::string& unsetPids();    // "vx.fs.item.unset_pids"
}  // namespace ErrorKey

class Error {
 public:
  using UserInfo = std::unordered_map<std::string, boost::any>;

  Error();
  Error(std::string domain, int64_t code, quorbit::u8string message);

  // Domain "VX::SYSTEM", the C library's text for errnum; errno is kept.
  static std::shared_ptr<Error> fromErrno(int errnum);
  static std::shared_ptr<Error> make(std::string domain, int64_t code, quorbit::u8string message);

  const std::string& domain() const { return domain_; }
  const quorbit::u8string& message() const { return message_; }
  int64_t code() const { return code_; }
  const UserInfo& userInfo() const { return userInfo_; }

  // Inserts only when key is absent: the first value under a key stays.
  void addUserInfo(const std::string& key, boost::any value);
  // The value under key, or null.
  const boost::any* userInfoValue(const std::string& key) const;
  // Records cause under "vx.error.suberr" (a copy; a cause already there stays).
  void addCause(const Error& cause);
  // The error under "vx.error.suberr", or null.
  const Error* cause() const;

 private:
  std::string domain_;
  quorbit::u8string message_;
  int64_t code_ = 0;
  UserInfo userInfo_;
};

// Stores err through an optional out-parameter.
inline void setError(std::shared_ptr<Error>* out, std::shared_ptr<Error> err) {
  if (out) *out = std::move(err);
}

// The text shown in place of text: the message table's entry, else text.
quorbit::u8string localizedMessage(const char* text);

}  // namespace VX
