#include "fslib/error/error.h"

#include <cerrno>
#include <cstring>
#include <exception>

namespace VX {

namespace ErrorDomain {
const std::string& system() {
  static const std::string name("VX::SYSTEM");
  return name;
}
const std::string& fs() {
  static const std::string name("VX::FS");
  return name;
}
const std::string& backup() {
  static const std::string name("VX::BACKUP");
  return name;
}
const std::string& zip() {
  static const std::string name("VX::Zip");
  return name;
}
const std::string& diskImager() {
  static const std::string name("VX::DiskImager");
  return name;
}
}  // namespace ErrorDomain

namespace ErrorKey {
const std::string& suberr() {
  static const std::string key("vx.error.suberr");
  return key;
}
const std::string& copySource() {
  static const std::string key("vx.fs.copy_source");
  return key;
}
const std::string& copyDest() {
  static const std::string key("vx.fs.copy_dest");
  return key;
}
const std::string& unsetPids() {
  static const std::string key("vx.fs.item.unset_pids");
  return key;
}
}  // namespace ErrorKey

// Build the errno message from a pointer, whichever strerror_r glibc hands
// us: the GNU form returns the text (not always in buf), the XSI form an int.
namespace {
[[maybe_unused]] const char* strerror_text(char* result, const char*) { return result; }
[[maybe_unused]] const char* strerror_text(int result, const char* buf) { return result == 0 ? buf : ""; }

constexpr size_t kMessageBuffer = 100;

// The text as UTF-8: a translated text cut inside a character loses the
// partial character; bytes that are not UTF-8 at all become '?'.
quorbit::u8string errno_message(const char* text) {
  std::string bytes(text, strnlen(text, kMessageBuffer - 1));
  if (!quorbit::u8string::is_valid_utf8(bytes)) {
    for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
      unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
      if (c < 0x80) break;
      if (c >= 0xC0) {
        bytes.resize(bytes.size() - back);
        break;
      }
    }
  }
  if (!quorbit::u8string::is_valid_utf8(bytes)) {
    for (char& c : bytes)
      if (static_cast<unsigned char>(c) >= 0x80) c = '?';
  }
  return quorbit::u8string(bytes);
}
}  // namespace

Error::Error() { userInfo_.max_load_factor(1.0f); }

Error::Error(std::string domain, int64_t code, quorbit::u8string message)
    : domain_(std::move(domain)), message_(std::move(message)), code_(code) {
  userInfo_.max_load_factor(1.0f);
}

std::shared_ptr<Error> Error::fromErrno(int errnum) {
  const int saved = errno;
  std::string domain = ErrorDomain::system();
  char buf[kMessageBuffer] = {};
  quorbit::u8string message = errno_message(strerror_text(strerror_r(errnum, buf, sizeof buf), buf));
  auto err = std::make_shared<Error>(std::move(domain), errnum, std::move(message));
  errno = saved;
  return err;
}

std::shared_ptr<Error> Error::make(std::string domain, int64_t code, quorbit::u8string message) {
  return std::make_shared<Error>(std::move(domain), code, std::move(message));
}

void Error::addUserInfo(const std::string& key, boost::any value) { userInfo_.emplace(key, std::move(value)); }

const boost::any* Error::userInfoValue(const std::string& key) const {
  auto found = userInfo_.find(key);
  return found == userInfo_.end() ? nullptr : &found->second;
}

void Error::addCause(const Error& cause) { addUserInfo(ErrorKey::suberr(), boost::any(cause)); }

const Error* Error::cause() const {
  const boost::any* value = userInfoValue(ErrorKey::suberr());
  return value ? boost::any_cast<Error>(value) : nullptr;
}

namespace {
struct MessageHash {
  size_t operator()(const quorbit::u8string& s) const noexcept { return std::hash<quorbit::u8string>()(s); }
};
struct MessageEqual {
  bool operator()(const quorbit::u8string& a, const quorbit::u8string& b) const { return a.compare(b, 0) == 0; }
};
using MessageTable = std::unordered_map<quorbit::u8string, quorbit::u8string, MessageHash, MessageEqual>;

// Nothing in the tools fills it yet; every message stands for itself.
const MessageTable& message_table() {
  static const MessageTable table = [] {
    MessageTable t;
    t.max_load_factor(1.0f);
    return t;
  }();
  return table;
}
}  // namespace

quorbit::u8string localizedMessage(const char* text) {
  quorbit::u8string key;
  try {
    key = quorbit::u8string(text);
    const MessageTable& table = message_table();
    auto found = table.find(key);
    if (found != table.end()) return found->second;
  } catch (const std::exception& e) {
    logException(e, 45);
  } catch (...) {
    logUnknownException(45);
  }
  return key;
}

}  // namespace VX
