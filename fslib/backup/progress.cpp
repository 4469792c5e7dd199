/*
 * Supplies the shared values that go with reports, namely an empty item, an empty error and two
 * ready-made reports, and makes backup errors. Function-local statics build each shared value
 * once, and a start-up initialiser calls three of the getters early.
 */
#include "fslib/backup/progress.h"

namespace VX::backup {

const VX::FS::Item& emptyItem() {
  static const VX::FS::Item item;
  return item;
}

const std::shared_ptr<VX::Error>& noError() {
  static const std::shared_ptr<VX::Error> none;
  return none;
}

const std::shared_ptr<VX::Error>& stopReport() {
  // Receivers can tell this report from a failure by its code, as hasCode does.
  static const std::shared_ptr<VX::Error> e = VX::Error::make(ErrorDomain::backup(), kStopCode, quorbit::u8string());
  return e;
}

const std::shared_ptr<VX::Error>& completionReport() {
  static const std::shared_ptr<VX::Error> e =
      VX::Error::make(ErrorDomain::backup(), kCompletionCode, quorbit::u8string());
  return e;
}

std::shared_ptr<VX::Error> backupError(int64_t code, const char* message) {
  return VX::Error::make(ErrorDomain::backup(), code, VX::localizedMessage(message));
}

namespace {
// The shared reports exist before any thread can ask for them.
[[maybe_unused]] const bool kMadeAtStart = (emptyItem(), stopReport(), completionReport(), true);
}  // namespace

}  // namespace VX::backup
