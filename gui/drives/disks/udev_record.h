// udev's database record of a block device ("/run/udev/data/b<major>:<minor>"):
// lines "E:KEY=value". Written by udev from what the device reports, so read
// with bounds: at most kUdevRecordMax bytes, keys and values cut to their
// limits, only the keys asked for kept. Shared by the application and the
// probe helper; free of Qt.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

inline constexpr size_t kUdevRecordMax = 64 * 1024;
inline constexpr size_t kUdevValueMax = 256;

// The E: entries of text whose key is one of keys. Values longer than
// kUdevValueMax bytes are cut at a character boundary; values that are not
// valid UTF-8 are dropped.
std::map<std::string, std::string> udev_parse_record(const char *text, size_t size,
                                                     const std::vector<std::string> &keys);
// Reads the record of device major:minor below dir ("/run/udev/data"); empty
// when there is none.
std::map<std::string, std::string> udev_read_record(const std::string &dir, unsigned major,
                                                    unsigned minor,
                                                    const std::vector<std::string> &keys);
// 1 when s is valid UTF-8 without NUL or other control characters.
bool udev_text_ok(const std::string &s);
// s cut to at most max bytes without splitting a character (s valid UTF-8).
std::string udev_cut_utf8(const std::string &s, size_t max);
