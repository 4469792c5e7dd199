/*
 * Decides how a file can be previewed and prepares its content as text. file_kind goes by the
 * extension first and by the Finder type after that. read_bounded takes a limited number of bytes
 * from a regular file and notes whether there was more; decode_text needs both the bytes and that
 * flag to make UTF-8 of them. hex_page and plist_to_xml render bytes already in memory. The one
 * state that changes between calls is the count of bounded reads.
 */
#include "previewer/views/preview_core.h"

#include "engine/foundation/misc/finder_info.h"
#include "engine/foundation/settings/plist_read.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace skfp {

namespace {

std::atomic<uint64_t> g_reads{0};

bool contains(const std::vector<std::string> &v, const std::string &s) {
    return std::find(v.begin(), v.end(), s) != v.end();
}

std::string lower(std::string s) {
    // Only ASCII letters change, whatever the locale, so the bytes of UTF-8 sequences stay intact.
    for (char &c : s)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return s;
}

char text_char(uint8_t b) { return b >= 32 && b <= 126 ? char(b) : '.'; }

// Does not check the code point: the caller must have replaced surrogates. For example 0xE9 takes
// two bytes, 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void put_utf8(std::string &out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Length of the valid UTF-8 sequence at p, 0 when it is not one.
size_t utf8_seq(const uint8_t *p, size_t n) {
    // Reads the first byte unasked, so n must be at least 1.
    const uint8_t c = p[0];
    if (c < 0x80) return 1;
    size_t len;
    uint32_t cp;
    if ((c & 0xE0) == 0xC0) len = 2, cp = c & 0x1F;
    else if ((c & 0xF0) == 0xE0) len = 3, cp = c & 0x0F;
    else if ((c & 0xF8) == 0xF0) len = 4, cp = c & 0x07;
    else return 0;
    if (len > n) return 0;
    for (size_t i = 1; i < len; ++i) {
        if ((p[i] & 0xC0) != 0x80) return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    static const uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
    // Refuses a code point written longer than needed, such as C0 80 for 0, as well as surrogates
    // and values past the end of Unicode.
    if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    return len;
}

}  // namespace

const std::vector<std::string> &text_file_types() {
    static const std::vector<std::string> v{
        "txt", "text", "rtf", "rtfd", "doc", "htm", "html", "xml", "plist", "php", "m", "c", "cpp",
        "h", "rb", "py", "m4", "strings", "ini", "cgi", "js", "css", "json", "pl", "odt"};
    return v;
}

const std::vector<std::string> &quicklook_file_types() {
    static const std::vector<std::string> v{
        "doc", "docx", "dotm", "dotx", "docm", "xls", "xlsx", "xlsm", "xltx", "xltm", "xlsb",
        "ppt", "pptx", "pps", "ppsx", "ppsm", "potm", "pptm", "eml", "emlx", "webarchive"};
    return v;
}

int determine_file_type(const std::string &type, const KindTables &tables) {
    // The order decides where lists overlap: "doc" is in both built-in lists and becomes Quick
    // Look. Apart from "scpt" the comparison is case-sensitive, so an extension must come in lower
    // case.
    if (type == "pdf") return kKindPdf;
    if (tables.image_types.count(type)) return kKindImage;
    if (tables.movie_types.count(type)) return kKindMovie;
    if (contains(quicklook_file_types(), type)) return kKindQuickLook;
    if (contains(text_file_types(), type) || lower(type) == "scpt") return kKindText;
    return kKindNone;
}

std::string hfs_type_of_file(const std::string &path) {
    uint8_t info[FINDER_INFO_SIZE];
    if (path_get_finder_info(path.c_str(), info) != 0) return "";
    // The type is the first four bytes of the Finder info; all zeros means that none is set.
    if (!info[0] && !info[1] && !info[2] && !info[3]) return "";
    // With its quotes a type cannot equal an entry of the built-in lists, so only the image and
    // movie tables can match it.
    std::string s = "'";
    s.append(reinterpret_cast<const char *>(info), 4);
    return s + "'";
}

std::string lower_extension(const std::string &path) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const size_t dot = name.rfind('.');
    // A leading dot marks a hidden file, not an extension: ".profile" gives nothing, "Photo.JPG"
    // gives "jpg". Dots in folder names were cut off above.
    if (dot == std::string::npos || dot == 0) return "";
    return lower(name.substr(dot + 1));
}

int file_kind(const std::string &path, const KindTables &tables) {
    int kind = determine_file_type(lower_extension(path), tables);
    // The Finder info is read only when the extension settles nothing.
    if (kind == kKindNone) {
        const std::string hfs = hfs_type_of_file(path);
        if (!hfs.empty()) kind = determine_file_type(hfs, tables);
    }
    return kind;
}

std::string hex_page(const uint8_t *data, size_t size, int64_t offset) {
    size = std::min<size_t>(size, 512);
    std::string out;
    // A full line needs at most 84 characters: 16 offset digits, 2 for the colon and space, 49 for
    // the bytes, 16 of text and the newline.
    char buf[128];
    const size_t lines = size / 16;
    for (size_t l = 0; l < lines; ++l) {
        const uint8_t *p = data + l * 16;
        char text[17];
        for (int i = 0; i < 16; ++i) text[i] = text_char(p[i]);
        text[16] = 0;
        std::snprintf(buf, sizeof buf,
                      "%08llX: %02X %02X %02X %02X %02X %02X %02X %02X  %02X %02X %02X %02X %02X "
                      "%02X %02X %02X %16.16s\n",
                      (unsigned long long)(offset + int64_t(16 * l)), p[0], p[1], p[2], p[3], p[4],
                      p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15], text);
        out += buf;
    }
    // 20 bytes make one full line and a rest of 4. The short line ends without a newline.
    const size_t rest = size - lines * 16;
    if (rest) {
        const uint8_t *p = data + lines * 16;
        std::snprintf(buf, sizeof buf, "%08llx: ", (unsigned long long)(offset + int64_t(16 * lines)));
        out += buf;
        for (size_t i = 0; i < 16; ++i) {
            if (i < rest) {
                std::snprintf(buf, sizeof buf, i == 7 ? "%02X  " : "%02X ", p[i]);
                out += buf;
            } else {
                out += (i == 7 || i == 15) ? "    " : "   ";
            }
        }
        for (size_t i = 0; i < rest; ++i) out += text_char(p[i]);
    }
    return out;
}

TextRead read_bounded(const std::string &path, size_t max) {
    TextRead r;
    // Counts attempts, so a file that cannot be opened is counted too.
    ++g_reads;
    // A symbolic link as the last path component is refused, and opening a FIFO does not wait for
    // a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return r;
    struct stat st;
    // Checked on the open descriptor, so it is the file then read even if the path changes
    // meanwhile.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return r;
    }
    // One byte past max tells a cut from a file of exactly max bytes.
    r.bytes.resize(std::min<size_t>(max + 1, size_t(std::max<off_t>(st.st_size, 0)) + 1));
    size_t got = 0;
    while (got < r.bytes.size()) {
        // A read may return less than asked, so it repeats until the buffer is full or the file
        // ends.
        const ssize_t n = ::read(fd, &r.bytes[got], r.bytes.size() - got);
        if (n < 0) {
            ::close(fd);
            r.bytes.clear();
            return r;
        }
        if (n == 0) break;
        got += size_t(n);
    }
    ::close(fd);
    // With max 10, a file of 10 bytes gives got = 10 and no cut; one of 50 gives got = 11, a cut,
    // and is trimmed back to 10.
    r.cut = got > max;
    r.bytes.resize(std::min(got, max));
    r.ok = true;
    return r;
}

uint64_t bounded_read_count() { return g_reads.load(); }

std::string decode_text(const std::string &bytes, bool cut, std::string *encoding) {
    const auto *p = reinterpret_cast<const uint8_t *>(bytes.data());
    const size_t n = bytes.size();
    std::string out;
    // UTF-16 is recognised only by its byte order mark.
    if (n >= 2 && ((p[0] == 0xFF && p[1] == 0xFE) || (p[0] == 0xFE && p[1] == 0xFF))) {
        const bool le = p[0] == 0xFF;
        if (encoding) *encoding = le ? "UTF-16LE" : "UTF-16BE";
        auto unit = [&](size_t i) { return le ? uint32_t(p[i] | p[i + 1] << 8) : uint32_t(p[i] << 8 | p[i + 1]); };
        // An odd byte at the end makes no unit and is dropped.
        for (size_t i = 2; i + 1 < n; i += 2) {
            uint32_t u = unit(i);
            if (u >= 0xD800 && u <= 0xDBFF) {
                if (i + 3 < n) {
                    const uint32_t lo = unit(i + 2);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        // The pair D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
                        put_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00));
                        i += 2;
                        continue;
                    }
                } else if (cut) {
                    // The cut separated the pair, so its first half is dropped; in a whole file it
                    // would become U+FFFD.
                    break;
                }
                u = 0xFFFD;
            } else if (u >= 0xDC00 && u <= 0xDFFF) {
                u = 0xFFFD;
            }
            put_utf8(out, u);
        }
        return out;
    }
    size_t i = 0;
    size_t start = (n >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) ? 3 : 0;
    for (i = start; i < n;) {
        const size_t len = utf8_seq(p + i, n - i);
        if (!len) break;
        i += len;
    }
    // A cut may end inside the last sequence.
    const bool valid = i == n || (cut && n - i < 4 && (p[i] & 0xC0) == 0xC0);
    if (valid) {
        if (encoding) *encoding = "UTF-8";
        // Leaves out the byte order mark and a sequence broken by the cut.
        return bytes.substr(start, i - start);
    }
    if (encoding) *encoding = "ISO-8859-1";
    // In ISO-8859-1 each byte is its own code point, so this last choice cannot fail.
    for (size_t k = 0; k < n; ++k) put_utf8(out, p[k]);
    return out;
}

std::string cut_notice(size_t max) {
    // The shift divides by 1048576 and rounds down: 5242880 gives 5.
    return "\n[Preview cut after the first " + std::to_string(max >> 20) + " MB of the file.]";
}

bool plist_to_xml(const std::string &bytes, std::string *xml) {
    plist_t root = nullptr;
    if (plist_read_checked(bytes.data(), bytes.size(), &root) != 0 || !root) return false;
    char *text = nullptr;
    uint32_t len = 0;
    ::plist_to_xml(root, &text, &len);
    plist_free(root);
    if (!text) return false;
    // The text belongs to the plist library, so it is copied before it is freed.
    xml->assign(text, len);
    plist_to_xml_free(text);
    return !xml->empty();
}

}  // namespace skfp
