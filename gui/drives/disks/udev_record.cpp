/*
 * Reads a device's udev record into a bounded buffer and picks out the requested "E:KEY=value"
 * lines. udev_read_record() does the file work and hands the bytes to udev_parse_record(), which
 * checks each value with udev_text_ok() before udev_cut_utf8() shortens it. That order matters,
 * since the cut assumes valid UTF-8.
 */
#include "gui/drives/disks/udev_record.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

bool udev_text_ok(const std::string &s) {
    size_t i = 0;
    while (i < s.size()) {
        const uint8_t c = uint8_t(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            if (c < 0x20 || c == 0x7F) return false;
            i++;
            continue;
        }
        if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is invalid, and the test keeps the loop below
        // inside the string.
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; k++) {
            const uint8_t d = uint8_t(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        // Rejects overlong forms, surrogates and values beyond Unicode. The bytes C0 AF decode to
        // 0x2F, below the minimum 0x80 for two bytes.
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

std::string udev_cut_utf8(const std::string &s, size_t max) {
    if (s.size() <= max) return s;
    // s[end] is the first byte to be dropped. If it continues a character, end moves back to that
    // character's lead byte, so the character is dropped whole.
    size_t end = max;
    while (end > 0 && (uint8_t(s[end]) & 0xC0) == 0x80) end--;
    return s.substr(0, end);
}

std::map<std::string, std::string> udev_parse_record(const char *text, size_t size,
                                                     const std::vector<std::string> &keys) {
    std::map<std::string, std::string> out;
    if (!text) return out;
    if (size > kUdevRecordMax) size = kUdevRecordMax;
    size_t pos = 0;
    while (pos < size) {
        const void *nl = memchr(text + pos, '\n', size - pos);
        // The last line may lack a newline and then runs to the end of the data.
        const size_t end = nl ? size_t(static_cast<const char *>(nl) - text) : size;
        if (end - pos > 2 && text[pos] == 'E' && text[pos + 1] == ':') {
            const char *line = text + pos + 2;
            const size_t len = end - pos - 2;
            // Only the first '=' separates, so a value may contain more of them.
            const void *eq = memchr(line, '=', len);
            if (eq) {
                const size_t klen = size_t(static_cast<const char *>(eq) - line);
                std::string key(line, klen);
                for (const std::string &k : keys)
                    if (k == key) {
                        std::string value(line + klen + 1, len - klen - 1);
                        // A key that appears again replaces the earlier value, unless the new one
                        // is invalid.
                        if (udev_text_ok(value)) out[key] = udev_cut_utf8(value, kUdevValueMax);
                        break;
                    }
            }
        }
        pos = end + 1;
    }
    return out;
}

std::map<std::string, std::string> udev_read_record(const std::string &dir, unsigned major,
                                                    unsigned minor,
                                                    const std::vector<std::string> &keys) {
    const std::string path = dir + "/b" + std::to_string(major) + ":" + std::to_string(minor);
    // A symbolic link as the last path component is refused, and opening a FIFO does not block.
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return {};
    std::string buf(kUdevRecordMax, '\0');
    size_t got = 0;
    while (got < buf.size()) {
        ssize_t n = read(fd, buf.data() + got, buf.size() - got);
        // A read error ends the loop like the end of the file; what has arrived so far is still
        // parsed.
        if (n <= 0) break;
        got += size_t(n);
    }
    close(fd);
    return udev_parse_record(buf.data(), got, keys);
}
