#pragma once
// Who writes into a store and where the store lives.
#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "engine/foundation/u8string/u8string.h"

namespace VX {

class BackupComputer {
 public:
  BackupComputer() = default;
  explicit BackupComputer(quorbit::u8string identifier) : identifier_(std::move(identifier)) {}
  BackupComputer(const BackupComputer&) = default;
  virtual ~BackupComputer() = default;
  virtual BackupComputer& operator=(const BackupComputer& other);
  virtual bool operator==(const BackupComputer& other) const;

  const quorbit::u8string& identifier() const { return identifier_; }

 private:
  quorbit::u8string identifier_;
};

class BackupLocation {
 public:
  BackupLocation() = default;
  explicit BackupLocation(quorbit::u8string path) : path_(std::move(path)) {}
  BackupLocation(const BackupLocation&) = default;
  BackupLocation(BackupLocation&&) = default;
  virtual ~BackupLocation() = default;
  virtual BackupLocation& operator=(BackupLocation&& other);
  virtual BackupLocation& operator=(const BackupLocation& other);
  virtual bool operator==(const BackupLocation& other) const;

  const quorbit::u8string& path() const { return path_; }

 private:
  quorbit::u8string path_;
};

namespace backup {

// Used when the host has no readable identity.
extern const char* const kFallbackComputerID;

// The identifier for a 16-byte host identity: SHA-1 over it and the fixed
// 24 bytes below, as 40 upper-case hex digits in groups 8-4-4-4-12-8.
quorbit::u8string computerIdentifier(const std::array<uint8_t, 16>& hostID);
// The 16 bytes of a machine-id file (32 hex digits, then an optional line
// feed), or nothing when it is missing or malformed.
std::optional<std::array<uint8_t, 16>> readMachineID(const std::string& path);
// The identifier of the host whose machine-id file is at path, or the
// fallback.
quorbit::u8string identifierFromMachineID(const std::string& path);

}  // namespace backup

// This computer: made once from /etc/machine-id; every use copies it.
BackupComputer thisComputer();

}  // namespace VX
