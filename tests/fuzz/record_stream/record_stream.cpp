// A workspace file through the record stream. The first three bytes pick the
// record size, the records per buffer and the step; the rest is the file.
// Records read in steps are the file's whole records in order, and a seek
// starts at its record; records written in steps and flushed are the file;
// lines come without line feed or trailing blanks, at most a buffer long,
// and where every line fits they are the file's lines; tokens hold no
// separator.
#include "engine/foundation/recstream/recstream.h"
#include "tests/fuzz/support/scratch_dir.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

void put(const std::string &path, const std::string &text) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
}

std::string slurp(const std::string &path) {
    std::string out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;  // nothing was written
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
    std::fclose(f);
    return out;
}

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The file's lines as a reader that is never cut would give them.
std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> out;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        while (!line.empty() && blank(line.back())) line.pop_back();
        out.push_back(line);
        at = next;
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static const std::string dir = fuzz_scratch_dir("record_stream");
    static const std::string in = dir + "/in", out = dir + "/out";
    if (size < 3 || size > (256u << 10)) return 0;
    const int32_t rs = data[0] % 16 + 1, per = data[1] % 64 + 1, step = data[2] % 8 + 1;
    const std::string text(reinterpret_cast<const char *>(data + 3), size - 3);
    put(in, text);

    // Records.
    RecordStream *s = rstream_open(in.c_str(), rs, per, "r");
    if (!s) abort();
    const size_t whole = text.size() / size_t(rs) * size_t(rs);
    std::string got;
    for (int32_t n; const void *p = rstream_next(s, step, &n);) {
        if (n < 1 || n > step || n > per) abort();
        got.append(static_cast<const char *>(p), size_t(n) * size_t(rs));
    }
    if (got != text.substr(0, whole)) abort();
    const int64_t records = int64_t(whole) / rs;
    const int64_t to = records ? int64_t(data[2]) % records : 0;
    if (rstream_seek(s, to) != (records ? 0 : -1)) abort();
    if (records) {
        int32_t n = 0;
        const void *p = rstream_next(s, 1, &n);
        if (!p || n != 1 || memcmp(p, text.data() + to * rs, size_t(rs)) != 0) abort();
    }
    rstream_free(&s);

    // Writes.
    s = rstream_open(out.c_str(), rs, per, "w");
    if (!s) abort();
    for (size_t at = 0; at < whole;) {
        const int32_t n = int32_t(std::min<size_t>(size_t(step), (whole - at) / size_t(rs)));
        if (!rstream_write(s, text.data() + at, n)) abort();
        at += size_t(n) * size_t(rs);
    }
    if (rstream_flush(s) != 0 || slurp(out) != text.substr(0, whole)) abort();
    rstream_free(&s);

    // Lines, with a buffer of per * rs bytes.
    const int32_t longest = per * rs;
    s = rstream_open(in.c_str(), 1, longest, "r");
    if (!s) abort();
    std::vector<std::string> lines;
    while (const char *line = rstream_read_line(s)) {
        const size_t n = strlen(line);
        if (n >= size_t(longest)) abort();
        if (memchr(line, '\n', n) || (n && blank(line[n - 1]))) abort();
        lines.emplace_back(line, n);
    }
    const std::vector<std::string> want = lines_of(text);
    bool fits = text.find('\0') == std::string::npos;
    for (size_t at = 0; fits && at < text.size();) {
        const size_t end = text.find('\n', at);
        const size_t len = (end == std::string::npos ? text.size() : end + 1) - at;
        fits = len < size_t(longest);
        at += len;
    }
    if (fits && lines != want) abort();

    // Tokens.
    rstream_free(&s);
    s = rstream_open(in.c_str(), 1, longest, "r");
    if (!s) abort();
    static const char *const seps = " ,;";
    size_t tokens = 0;
    while (const char *t = rstream_next_token(s, seps)) {
        if (strpbrk(t, seps) || ++tokens > text.size() + 1) abort();
    }
    rstream_free(&s);
    return 0;
}
