#include "VXCommon/net/vx_multipart.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>

const char *const VXUploaderPostFileName = "VXUploaderPostFileName";
const char *const VXUploaderPostFileData = "VXUploaderPostFileData";

namespace {

// Larger than any file the library uploads (a support archive).
constexpr off_t kMaxFile = off_t(512) << 20;

bool headerSafe(const std::string &name) {
    return name.find_first_of(std::string("\"\r\n\0", 4)) == std::string::npos;
}

std::string numberText(double n, bool integral) {
    char text[64];
    auto r = integral ? std::to_chars(text, text + sizeof text, int64_t(n))
                      : std::to_chars(text, text + sizeof text, n);
    return std::string(text, r.ptr);
}

std::optional<std::string> readFile(const std::string &path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    std::optional<std::string> out;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFile) {
        std::string data(size_t(st.st_size), '\0');
        size_t got = 0;
        while (got < data.size()) {
            const ssize_t r = read(fd, data.data() + got, data.size() - got);
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        if (got == data.size()) out = std::move(data);
    }
    close(fd);
    return out;
}

struct Part {
    const std::string *name;
    std::optional<std::string> fileName;
    std::string bytes;
};

}  // namespace

bool VXUploaderBody::bodyForPostData(const VXUploadDictionary &fields, std::string *body,
                                     std::string *error) {
    auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    const std::string b = boundary();
    const std::string delimiterLine = "\r\n--" + b;
    std::vector<Part> parts;
    for (const auto &[name, value] : fields) {
        Part part{&name, std::nullopt, {}};
        switch (value.kind) {
            case VXUploadValue::Text:
            case VXUploadValue::Data: part.bytes = value.bytes; break;
            case VXUploadValue::Number: part.bytes = numberText(value.number, value.integral); break;
            case VXUploadValue::FileURL: {
                std::optional<std::string> data = readFile(value.bytes);
                if (!data) return fail("cannot read " + value.bytes);
                part.bytes = std::move(*data);
                std::string last = value.bytes;
                while (last.size() > 1 && last.back() == '/') last.pop_back();
                part.fileName = last.substr(last.rfind('/') + 1);
                break;
            }
            case VXUploadValue::FileNamed:
                part.bytes = value.bytes;
                part.fileName = value.fileName;
                break;
            case VXUploadValue::WebURL:
            case VXUploadValue::Other: continue;
        }
        if (!headerSafe(name) || (part.fileName && !headerSafe(*part.fileName)))
            return fail("a field or file name holds a quote or a line end");
        // The delimiter line must first appear where the part ends, also
        // across the part's last bytes and the delimiter that follows.
        if ((part.bytes + delimiterLine).find(delimiterLine) != part.bytes.size())
            return fail("a part holds the boundary");
        parts.push_back(std::move(part));
    }
    std::string out = "--" + b + "\r\n";
    for (size_t i = 0; i < parts.size(); ++i) {
        const Part &p = parts[i];
        out += "Content-Disposition: form-data; name=\"" + *p.name + "\"";
        if (p.fileName) out += "; filename=\"" + *p.fileName + "\"";
        out += "\r\n\r\n";
        out += p.bytes;
        out += i + 1 < parts.size() ? "\r\n--" + b + "\r\n" : "\r\n--" + b + "--\r\n";
    }
    *body = std::move(out);
    return true;
}

bool VXUploaderBody::requestWithURL(const std::string &url, const VXUploadDictionary &fields,
                                    VX::net::transfer_request &request, std::string *error) {
    request = {};
    if (!bodyForPostData(fields, &request.body, error)) return false;
    request.url = url;
    request.post = true;
    request.timeout = 10;
    request.headers.push_back(std::string("Content-Type: multipart/form-data; boundary=") +
                              boundary());
    return true;
}
