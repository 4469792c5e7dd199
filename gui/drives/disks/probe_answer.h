// The probe helper's answer: one property-list dictionary of at most
// kProbeAnswerMax bytes on its standard output. Written by the helper from
// what a possibly hostile medium holds, so read with bounds: the size is
// checked first, only the known keys are taken, each of its own type, and
// texts are kept only when they are valid UTF-8 and cut to kProbeTextMax.
// Free of Qt: the helper writes with the same keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr size_t kProbeAnswerMax = 64 * 1024;
inline constexpr size_t kProbeTextMax = 256;

inline constexpr char kProbeKeyFsType[] = "fstype";
inline constexpr char kProbeKeyJournaled[] = "journaled";
inline constexpr char kProbeKeyUuid[] = "uuid";
inline constexpr char kProbeKeyName[] = "name";
inline constexpr char kProbeKeyBlessed[] = "blessed";

struct ProbeAnswer {
    std::optional<uint32_t> fstype;
    std::optional<bool> journaled;
    std::optional<bool> blessed;
    std::optional<std::string> uuid;
    std::optional<std::string> name;
};

// nullopt when the bytes are too many, not a property list, or not a
// dictionary; keys of another type are left out.
std::optional<ProbeAnswer> probe_parse_answer(const uint8_t *data, size_t size);
// The XML property list of an answer (what the helper prints).
std::string probe_write_answer(const ProbeAnswer &a);
