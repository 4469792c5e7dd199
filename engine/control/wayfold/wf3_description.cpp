// The image description and the addresses the backend fetches as root:
// both come from outside, so every field is checked before use.
#include "engine/control/wayfold/wf3.h"

#include "engine/foundation/settings/plist_read.h"

#include <plist/plist.h>

#include <cstring>

namespace {

// Turns a property list into a checked Wf3Description, and judges web addresses for this reader
// and for redirects met while downloading. wf3_read_description parses the bytes, copies three
// fields out of the tree and passes the address to wf3_check_url before it fills the caller's
// struct. wf3_check_url splits an address into scheme, authority and path, with a small helper for
// each rule. The functions keep no state between calls, and a refusal leaves the output arguments
// as they were.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded text, or false for a broken escape.
bool percent_decode(const std::string &in, std::string *out) {
    out->clear();
    for (size_t i = 0; i < in.size(); i++) {
        if (in[i] != '%') {
            out->push_back(in[i]);
            continue;
        }
        // Both digits must lie inside the text: in "%41" the size is 3 and i + 2 is 2, so it
        // passes, while "%4" is refused.
        if (i + 2 >= in.size()) return false;
        const int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
        if (hi < 0 || lo < 0) return false;
        // "%2F" gives 2 * 16 + 15 = 47, a '/', and "%00" a NUL; the caller has to look for both
        // after decoding.
        out->push_back(char(hi * 16 + lo));
        i += 2;
    }
    return true;
}

// Takes the two numeric loopback forms only. A name such as "localhost" is refused, because where
// it leads depends on name lookup.
bool loopback_host(const std::string &authority) {
    std::string host = authority;
    if (host.compare(0, 5, "[::1]") == 0) {
        host.erase(0, 5);
    } else if (host.compare(0, 9, "127.0.0.1") == 0) {
        host.erase(0, 9);
    } else {
        return false;
    }
    if (host.empty()) return true;
    // What is left must be a port: ':' and one to five digits. "127.0.0.1.example" leaves
    // ".example" and fails here.
    if (host[0] != ':' || host.size() < 2 || host.size() > 6) return false;
    for (size_t i = 1; i < host.size(); i++)
        if (host[i] < '0' || host[i] > '9') return false;
    return true;
}

// strchr also matches the terminating NUL, so the caller must have refused control bytes first, as
// wf3_check_url does.
bool plausible_authority(const std::string &a) {
    if (a.empty()) return false;
    for (char c : a)
        if (!(isalnum(static_cast<unsigned char>(c)) || strchr(".-:[]", c))) return false;
    return true;
}

std::string string_of(plist_t node) {
    uint64_t length = 0;
    const char *p = plist_get_string_ptr(node, &length);
    if (!p) return std::string();
    // The reported length can run past a string that holds an escaped NUL:
    // the text is read to its first NUL, and one left in it fails every check.
    const size_t real = strnlen(p, size_t(length));
    std::string text(p, real);
    if (real != size_t(length)) text += '\0';
    return text;
}

}  // namespace

int wf3_check_url(const std::string &url, std::string *file_name) {
    // Read as unsigned, so bytes from 0x80 up compare as large values and not as negative ones.
    for (unsigned char c : url)
        if (c <= 0x20 || c >= 0x7f) return -1;
    bool https = false;
    size_t at;
    if (url.compare(0, 8, "https://") == 0) {
        https = true;
        at = 8;
    } else if (url.compare(0, 7, "http://") == 0) {
        at = 7;
    } else {
        return -1;
    }
    size_t end = url.find_first_of("/?#", at);
    if (end == std::string::npos) end = url.size();
    const std::string authority = url.substr(at, end - at);
    if (!plausible_authority(authority)) return -1;  // no user part, no odd bytes
    if (!https && !loopback_host(authority)) return -1;
    if (end >= url.size() || url[end] != '/') return -1;
    size_t path_end = url.find_first_of("?#", end);
    if (path_end == std::string::npos) path_end = url.size();
    const std::string path = url.substr(end, path_end - end);
    std::string last;
    size_t from = 1;
    for (;;) {
        const size_t slash = path.find('/', from);
        const std::string raw = path.substr(from, slash == std::string::npos ? std::string::npos
                                                                             : slash - from);
        std::string comp;
        // Decoded before the comparison, so "%2e%2e" is caught as "..". For "/a/b.img" the loop
        // sees "a", then keeps "b.img" as the last part.
        if (!percent_decode(raw, &comp)) return -1;
        if (comp == "." || comp == "..") return -1;
        if (slash == std::string::npos) {
            last = comp;
            break;
        }
        from = slash + 1;
    }
    // A path ending in '/' leaves an empty name. A '/' can be here only by way of "%2F", since the
    // split removed the plain ones.
    if (last.empty() || last[0] == '.' || last.size() > 255 ||
        last.find('/') != std::string::npos || last.find('\0') != std::string::npos)
        return -1;
    if (file_name) *file_name = last;
    return 0;
}

int wf3_read_description(const uint8_t *data, size_t size, Wf3Description *out) {
    if (!data || size == 0 || size > kWf3MaxDescription) return kWf3BadPlist;
    plist_t root = nullptr;
    if (plist_read_checked(data, size, &root) != 0) return kWf3BadPlist;
    int result = 0;
    plist_t url = nullptr, csize = nullptr, md5 = nullptr;
    if (plist_get_node_type(root) != PLIST_DICT) {
        result = kWf3BadPlist;
    } else {
        // The items belong to root and die with it, so their values are copied into d before the
        // single plist_free at the end.
        url = plist_dict_get_item(root, "url");
        csize = plist_dict_get_item(root, "compressed_size");
        md5 = plist_dict_get_item(root, "compressed_md5");
        if (!url || !csize || !md5) result = kWf3BadPlist;
    }
    if (result == 0) {
        Wf3Description d;
        bool ok = plist_get_node_type(url) == PLIST_STRING &&
                  plist_get_node_type(md5) == PLIST_STRING;
        // By pointer and length: the value getter asserts on a NUL inside.
        if (ok) {
            d.url = string_of(url);
            d.compressed_md5 = string_of(md5);
        }
        if (ok && plist_get_node_type(csize) == PLIST_UINT) {
            // A stored -1 reads as 18446744073709551615, which is above INT64_MAX and so refused.
            uint64_t v = 0;
            plist_get_uint_val(csize, &v);
            // Negative values come back as their two's complement.
            ok = v > 0 && v <= uint64_t(INT64_MAX);
            d.compressed_size = int64_t(v);
        } else if (ok && plist_get_node_type(csize) == PLIST_REAL) {
            double v = 0;
            plist_get_real_val(csize, &v);
            // Up to 2^53 a double holds each whole number exactly. The range tests come first
            // because converting a double outside int64_t is undefined; 1.5 fails as it converts
            // to 1.
            ok = v >= 1 && v <= 9007199254740992.0 && v == double(int64_t(v));
            d.compressed_size = ok ? int64_t(v) : 0;
        } else {
            ok = false;
        }
        if (ok && wf3_check_url(d.url, nullptr) != 0) ok = false;
        if (ok)
            *out = std::move(d);
        else
            result = kWf3BadObjects;
    }
    plist_free(root);
    return result;
}
