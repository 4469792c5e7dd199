/*
 * Derives a stable identifier for the host and gives the computer and location values their
 * assignment and byte-wise comparison. readMachineID parses the machine-id file,
 * computerIdentifier hashes its bytes, and identifierFromMachineID joins the two, with the
 * fallback text on failure. A start-up initialiser runs this path once and keeps the result in a
 * static, which thisComputer wraps, so a later change of the file has no effect on a running
 * process.
 */
#include "fslib/backup/computer.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>

namespace VX {

BackupComputer& BackupComputer::operator=(const BackupComputer& other) {
  if (this != &other) identifier_ = other.identifier_;
  return *this;
}

bool BackupComputer::operator==(const BackupComputer& other) const {
  return identifier_.bytes() == other.identifier_.bytes();
}

BackupLocation& BackupLocation::operator=(BackupLocation&& other) {
  // The swap hands this object's old path to other, so a moved-from location is not necessarily
  // empty.
  if (this != &other) path_.swap(other.path_);
  return *this;
}

BackupLocation& BackupLocation::operator=(const BackupLocation& other) {
  if (this != &other) path_ = other.path_;
  return *this;
}

bool BackupLocation::operator==(const BackupLocation& other) const { return path_.bytes() == other.path_.bytes(); }

namespace backup {

const char* const kFallbackComputerID = "00000000-0000-0000-C000-000000000046";

namespace {

// Mixed into every digest so that the identifier does not give away the
// host's own identity. Never change it: stores name their computer by it.
constexpr uint8_t kIdentitySalt[24] = {0x53, 0x6B, 0x61, 0x72, 0x76, 0x65, 0x6C, 0x2D, 0x62, 0x61, 0x63, 0x6B,
                                       0x75, 0x70, 0x2D, 0x68, 0x6F, 0x73, 0x74, 0x2D, 0x69, 0x64, 0x00, 0x01};

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

quorbit::u8string computerIdentifier(const std::array<uint8_t, 16>& hostID) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // The chain stops at the first failing step, a null context included, and leads to the fallback;
  // freeing a null context is a no-op.
  bool ok = ctx && EVP_DigestInit_ex(ctx, EVP_sha1(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, hostID.data(), hostID.size()) == 1 &&
            EVP_DigestUpdate(ctx, kIdentitySalt, sizeof kIdentitySalt) == 1 &&
            EVP_DigestFinal_ex(ctx, digest, &length) == 1 && length == 20;
  EVP_MD_CTX_free(ctx);
  if (!ok) return quorbit::u8string(kFallbackComputerID);
  std::string text;
  for (unsigned i = 0; i < 20; ++i) {
    // Dashes go before bytes 4, 6, 8, 10 and 16, at two digits per byte, so bytes 16 to 19 form
    // the last group of eight.
    if (i == 4 || i == 6 || i == 8 || i == 10 || i == 16) text += '-';
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02X", digest[i]);
    text += hex;
  }
  return quorbit::u8string(text);
}

std::optional<std::array<uint8_t, 16>> readMachineID(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging when the path names a pipe without a writer.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  // Larger than the 33 bytes a valid file can have, so that a longer file yields a count above 33
  // and is refused, not cut short.
  char buf[40];
  ssize_t n = read(fd, buf, sizeof buf);
  close(fd);
  if (n != 32 && !(n == 33 && buf[32] == '\n')) return std::nullopt;
  std::array<uint8_t, 16> id{};
  for (int i = 0; i < 16; ++i) {
    const int hi = hexValue(buf[2 * i]), lo = hexValue(buf[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    id[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return id;
}

quorbit::u8string identifierFromMachineID(const std::string& path) {
  auto id = readMachineID(path);
  return id ? computerIdentifier(*id) : quorbit::u8string(kFallbackComputerID);
}

}  // namespace backup

namespace {
// Computed while the program starts, as stores expect one value per run.
const quorbit::u8string& startupIdentifier() {
  static const quorbit::u8string id = backup::identifierFromMachineID("/etc/machine-id");
  return id;
}
[[maybe_unused]] const bool kComputedAtStart = (startupIdentifier(), true);
}  // namespace

BackupComputer thisComputer() {
  static const BackupComputer computer(startupIdentifier());
  return computer;
}

}  // namespace VX
