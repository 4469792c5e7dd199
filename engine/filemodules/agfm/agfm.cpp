// The learned types' requests: objects by serial, adding and removing
// samples (read with the real user's rights), replies, enabling modules,
// and saving the definition.
#include "engine/filemodules/agfm/agfm.h"

#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/filemodules/gfm/gfm_module.h"
#include "engine/filemodules/gfm/gfm_user_files.h"
#include "engine/foundation/codec/codec.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/misc/fourcc.h"
#include "engine/foundation/misc/strutil.h"
#include "engine/foundation/notify/notify.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/be_status.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// Keeps the learned types in a linked list and answers requests that name one by serial. Adding or
// removing samples reruns agfm_analyze over the whole set and replies with a flat buffer from
// records, while a new matching level only renders the patterns again. Saving checks the entry,
// builds the definition text, writes it enciphered to the user's directory and loads that file.
// Messages gather in the entry until agfm_last_error_by_id joins them. The list has no lock here,
// so requests must not overlap, and a found pointer is good only until its entry is deleted.
Agfm *g_list = nullptr;
// Deleting an entry does not give its number back, so an old serial finds nothing instead of a
// newer entry.
int32_t g_next_serial = 1;
bool g_init_done = false;
// Bytes that the samples share, with a mask of 0xFF where they agree and 0 where they differ; a
// shared byte may itself be 0, so the mask is needed to tell.
uint8_t g_common[32];
uint8_t g_common_mask[32];

void prefs_changed(const char *, void *, void *) {}

Agfm *find(int32_t serial) {
    for (Agfm *a = g_list; a; a = a->next)
        if (a->serial == serial) return a;
    return nullptr;
}

// Multiplied in 64 bits, since two int32_t factors can overflow 32. Three elements of 4 bytes give
// 12; a size of 0 or less counts as 1, and a missing buffer as empty.
int64_t byte_count(const MemBuf *mb) {
    if (!mb || !mb->data || mb->count <= 0) return 0;
    return int64_t(mb->count) * (mb->element_size > 0 ? mb->element_size : 1);
}

// ---- The user's files ----

int64_t pread_full(int fd, uint8_t *buf, int64_t n, int64_t off) {
    // Returns fewer bytes than asked at the end of the file: 1,024 wanted from a file of 700 gives
    // 700. An error after some bytes also returns those bytes, so callers compare the count with
    // what they need; only an error before the first byte gives a negative errno.
    int64_t got = 0;
    while (got < n) {
        const ssize_t r = pread(fd, buf + got, size_t(n - got), off + got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return got > 0 ? got : -errno;
        if (r == 0) break;
        got += r;
    }
    return got;
}

int user_open(void *, const AgfmSample &s) {
    const int fd = gfm_user_open_read(s.path);
    if (fd < 0) return fd;
    struct stat st;
    // Tested on the open descriptor and not on the path, so the file that was checked is the file
    // that gets read. Opening can still succeed for a folder or a device, which end here.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -EINVAL;
    }
    return fd;
}
int64_t user_read_at(void *, int fd, uint8_t *buf, int64_t n, int64_t off) {
    return pread_full(fd, buf, n, off);
}
void user_close(void *, int fd) {
    close(fd);
}
// agfm_analyze reads the samples through this table, which puts its opens through
// gfm_user_open_read too.
const AgfmReader kUserReader = {nullptr, user_open, user_read_at, user_close};

// The modules read the file the user opened, through its descriptor.
std::string fd_path(int fd) {
    // On Linux this path leads to the open file even if its name has since gone to another one. It
    // works only while fd is open, so callers close the descriptor after the modules are done.
    return "/proc/self/fd/" + std::to_string(fd);
}

void add_message(Agfm *a, const std::string &text) {
    a->sample_messages.push_back(text);
}

// Reads one sample entry's file: 0 appended, 1 refused (message added).
int add_sample(Agfm *a, const char *path, int32_t serial) {
    const int fd = gfm_user_open_read(path);
    if (fd < 0) {
        add_message(a, loc_string_format("Can't open %s: %s\n", path, std::strerror(-fd)));
        return 1;
    }
    struct stat st;
    // Stays 1 through each refusal below and turns 0 only after the sample is in the list, so one
    // close serves all the ways out.
    int rc = 1;
    AgfmSample s;
    if (fstat(fd, &st) != 0) {
        add_message(a, loc_string_format("Can't open %s: %s\n", path, std::strerror(errno)));
    } else if (S_ISDIR(st.st_mode)) {
        add_message(
            a, loc_string_format("%s is a folder or file bundle and cannot be used as a sample.\n",
                                 path));
    } else if (!S_ISREG(st.st_mode)) {
        add_message(a, loc_string_format(
                           "%s is not an ordinary file and cannot be used as a sample.\n", path));
    } else if (st.st_size < kAgfmMinSampleBytes) {
        add_message(a, loc_string_format("%s is too short (minimum = %d bytes)\n", path,
                                         int(kAgfmMinSampleBytes)));
    } else if (md5_fd(fd, s.digest, &bestatus()->abort_flag) != 0) {
        add_message(a, loc_string_format("Can't compute MD-5 hash on %s\n", path));
    } else {
        s.serial = serial;
        std::memcpy(s.path, path, strnlen(path, sizeof s.path - 1));
        s.size = st.st_size;
        const int64_t head = pread_full(fd, s.head, kAgfmHeadBytes, 0);
        const int64_t tail_off = std::max<int64_t>(0, s.size - kAgfmHeadBytes);
        const int64_t want = std::min<int64_t>(kAgfmHeadBytes, s.size);
        // The tail is set against the end of s.tail, so its last byte is the file's last byte.
        // With a window of 1,000 bytes and a file of 600, want is 600, tail_off is 0 and the bytes
        // land at 400 to 999.
        const int64_t tail = pread_full(fd, s.tail + kAgfmHeadBytes - want, want, tail_off);
        // want never exceeds the size fstat gave, so a shorter tail means a read error or a file
        // that shrank meanwhile.
        if (head <= 0 || tail < want) {
            add_message(
                a, loc_string_format("%s is empty or cannot be read due to an error.\n", path));
        } else {
            s.head_len = int32_t(head);
            s.tail_len = int32_t(tail);
            a->tech.max_file_size = std::max(a->tech.max_file_size, s.size);
            MemBuf *cats = fm_classify_sectors(fd_path(fd).c_str(), nullptr);
            // No result from the modules is no refusal: the sample is then kept with an empty
            // category list.
            if (cats) {
                const auto *r = reinterpret_cast<const FmCatRecord *>(cats->data);
                for (int32_t i = 0; cats->data && i < cats->count; ++i) {
                    FmCatRecord c = r[i];
                    // The record came as raw bytes, so the path is ended by force before it is
                    // used as text.
                    c.path[sizeof c.path - 1] = 0;
                    s.categories.push_back(c);
                }
                membuf_free(cats);
            }
            a->samples.push_back(std::move(s));
            rc = 0;
        }
    }
    close(fd);
    return rc;
}

// What recognises a sample's first 1,024 bytes, enabled modules first.
void classify_sample(const AgfmSample &s, AutoGfmFileInfo &fi) {
    const int fd = gfm_user_open_read(s.path);
    // Leaving early keeps the zeros that records put there, so the reply shows no module for this
    // sample.
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        MemBuf *cats = fm_classify_head(fd_path(fd).c_str());
        if (cats && cats->data && cats->count > 0) {
            const auto *r = reinterpret_cast<const FmCatRecord *>(cats->data);
            // If every record is of a disabled module, the first one stands and flags becomes 1.
            // With disabled, enabled, enabled, the loop picks index 1.
            int32_t best = 0;
            for (int32_t i = 0; i < cats->count; ++i)
                if (!(r[i].flags & FM_CAT_MODULE_DISABLED)) {
                    best = i;
                    break;
                }
            std::memcpy(fi.fm_path, r[best].path, strnlen(r[best].path, sizeof fi.fm_path - 1));
            fi.flags = (r[best].flags & FM_CAT_MODULE_DISABLED) ? 1 : 0;
        }
        membuf_free(cats);
    }
    close(fd);
}

MemBuf *records(Agfm *a) {
    // The reply is one AutoGfmTechInfo followed by one AutoGfmFileInfo per sample, in list order
    // and without gaps between them.
    const int64_t size = int64_t(sizeof(AutoGfmTechInfo)) +
                         int64_t(a->samples.size()) * int64_t(sizeof(AutoGfmFileInfo));
    MemBuf *out = membuf_alloc(int32_t(size), 0);
    if (!out) return nullptr;
    out->element_size = 1;
    char *p = static_cast<char *>(membuf_append(out, nullptr, int32_t(size)));
    if (!p) {
        membuf_free(out);
        return nullptr;
    }
    // classify_sample relies on these zeros: it may fill nothing, and its path copy stops one byte
    // short to keep a NUL at the end.
    std::memset(p, 0, size_t(size));
    a->tech.serial = a->serial;
    std::memcpy(p, &a->tech, sizeof a->tech);
    auto *fi = reinterpret_cast<AutoGfmFileInfo *>(p + sizeof(AutoGfmTechInfo));
    for (size_t i = 0; i < a->samples.size(); ++i) {
        fi[i].serial = a->samples[i].serial;
        fi[i].length = a->samples[i].size;
        // Opens and classifies the file again for each reply, so the cost grows with the number of
        // samples.
        classify_sample(a->samples[i], fi[i]);
    }
    return out;
}

void trim_field(char *text, size_t size) {
    // The field was copied as raw bytes and may fill its array; without this NUL the trimming
    // would run past it.
    text[size - 1] = 0;
    str_trim(text);
}

// The character written in place of '/' (and of what would break a quoted
// value): the configured replacement, '_' when none is set.
char replacement_char() {
    // Learns the setting by running a lone '/' through the replacement. If it comes back
    // unchanged, '_' is used.
    char probe[2] = {'/', 0};
    name_replace_slashes(probe);
    return probe[0] == '/' ? '_' : probe[0];
}

// A quoted value of the definition text: a '"', CR or LF would end the
// value or the line and add lines of its own.
std::string quoted(const char *text) {
    // With '_' as the replacement, a"b becomes "a_b". The length stays the same because one
    // character stands for one.
    std::string v(text);
    const char r = replacement_char();
    for (char &c : v)
        if (c == '"' || c == '\r' || c == '\n') c = r;
    return "\"" + v + "\"";
}

}  // namespace

// ---- Requests ----

void agfm_init() {
    // Keeps a second call from registering the observer twice.
    if (g_init_done) return;
    g_init_done = true;
    notify_observe("PrefsChanged", prefs_changed, nullptr);
}

int32_t agfm_new() {
    Agfm *a = new (std::nothrow) Agfm();
    // The nothrow form gives null when memory runs out, so the caller gets -1 and no exception.
    if (!a) return -1;
    a->serial = g_next_serial++;
    a->tech.matching = 1;
    a->next = g_list;
    g_list = a;
    return a->serial;
}

Agfm *agfm_find(int32_t serial) {
    return find(serial);
}

// No size is passed, so info must point to at least sizeof a->info bytes.
int agfm_set_info_by_id(int32_t serial, const void *info) {
    Agfm *a = find(serial);
    if (!a || !info) return -1;
    std::memcpy(&a->info, info, sizeof a->info);
    AutoGfmInfo &i = a->info;
    trim_field(i.title, sizeof i.title);
    trim_field(i.folder, sizeof i.folder);
    trim_field(i.name_template, sizeof i.name_template);
    trim_field(i.extension, sizeof i.extension);
    // The title is left out here: it is only written as a quoted value, whereas the folder also
    // names the saved file.
    name_replace_slashes(i.folder);
    name_replace_slashes(i.name_template);
    name_replace_slashes(i.extension);
    // A negative value is kept whatever the user asks for; otherwise a request of 1 gives 1 and
    // anything else 0.
    if (a->tech.use_end_pattern >= 0) a->tech.use_end_pattern = i.use_end_pattern == 1 ? 1 : 0;
    return 0;
}

int agfm_get_info_by_id(int32_t serial, void *info) {
    Agfm *a = find(serial);
    if (!a || !info) return -1;
    std::memcpy(info, &a->info, sizeof a->info);
    return 0;
}

MemBuf *agfm_get_edit(const char *path) {
    return gfm_load_for_edit(gfm_module(), path);
}

// Returns the number of entries, or -1 for a list that may not be read. Zero bytes are a valid
// empty list, even with a null pointer.
int32_t agfm_check_sample_list(const void *data, int64_t bytes) {
    if (bytes < 0 || bytes % kAgfmSampleEntrySize != 0 || (bytes > 0 && !data)) return -1;
    const int64_t n = bytes / kAgfmSampleEntrySize;
    if (n > INT32_MAX) return -1;
    const auto *e = static_cast<const AgfmSampleEntry *>(data);
    // Each path needs a NUL inside its own field, or reading it as text would run into the next
    // entry or off the buffer.
    for (int64_t i = 0; i < n; ++i)
        if (!std::memchr(e[i].path, 0, sizeof e[i].path)) return -1;
    return int32_t(n);
}

MemBuf *agfm_add_files_by_id(int32_t serial, const MemBuf *list) {
    Agfm *a = find(serial);
    if (!a) return nullptr;
    a->tech.status = 0;
    a->sample_messages.clear();
    const int64_t bytes = byte_count(list);
    const int32_t n = agfm_check_sample_list(bytes ? list->data : nullptr, bytes);
    if (n < 0) {
        a->tech.status = -1;
        add_message(a, loc_str("The list of sample files is malformed.\n"));
        // The samples already held stay as they were; the caller sees the failure in the status of
        // the reply.
        return records(a);
    }
    const auto *e = n ? reinterpret_cast<const AgfmSampleEntry *>(list->data) : nullptr;
    for (int32_t i = 0; i < n; ++i) {
        // Looked at before each file. Samples added so far are kept, and the analysis below still
        // runs on them.
        if (bestatus()->abort_flag) {
            a->tech.status = -5;
            break;
        }
        AgfmSampleEntry entry;
        // Copied out because the bytes of a buffer need not be aligned for the entry's type.
        std::memcpy(&entry, &e[i], sizeof entry);
        // A serial already in use is passed over without a message: of two entries with serial 7,
        // the second is skipped once the first is in.
        if (std::any_of(a->samples.begin(), a->samples.end(),
                        [&](const AgfmSample &s) { return s.serial == entry.serial; }))
            continue;
        // The result is not needed: a refused file has left its message, and the next one gets its
        // turn.
        add_sample(a, entry.path, entry.serial);
    }
    // Run once after the whole list, not per file, since it works on the full set of samples.
    agfm_analyze(a, kUserReader);
    return records(a);
}

MemBuf *agfm_remove_files_by_id(int32_t serial, const MemBuf *serials) {
    Agfm *a = find(serial);
    if (!a) return nullptr;
    const int64_t bytes = byte_count(serials);
    // A length that is no multiple of 4 removes nothing, but the analysis and the reply still
    // follow.
    if (bytes % 4 == 0) {
        for (int64_t i = 0; i < bytes / 4; ++i) {
            int32_t s;
            std::memcpy(&s, serials->data + i * 4, 4);
            // Takes out each sample with this serial; an unknown one changes nothing.
            a->samples.erase(std::remove_if(a->samples.begin(), a->samples.end(),
                                            [s](const AgfmSample &x) { return x.serial == s; }),
                             a->samples.end());
        }
    }
    a->sample_messages.clear();
    // The former result still counted the removed samples, so it has to be worked out again from
    // those left.
    agfm_analyze(a, kUserReader);
    return records(a);
}

MemBuf *agfm_set_matching_by_id(int32_t serial, int32_t level) {
    Agfm *a = find(serial);
    if (!a) return nullptr;
    a->tech.matching = level;
    // Takes no reader, unlike agfm_analyze: the patterns are rendered from what the entry already
    // holds.
    agfm_render_patterns(a);
    // This reply is the AutoGfmTechInfo alone, without the sample records that the other requests
    // append.
    MemBuf *out = membuf_alloc(int32_t(sizeof a->tech), 0);
    if (!out) return nullptr;
    out->element_size = 1;
    a->tech.serial = a->serial;
    if (!membuf_append(out, &a->tech, int32_t(sizeof a->tech))) {
        membuf_free(out);
        return nullptr;
    }
    return out;
}

MemBuf *agfm_enable_fms_by_id(int32_t serial, const MemBuf *fm_paths) {
    Agfm *a = find(serial);
    if (!a) return nullptr;
    const int64_t bytes = byte_count(fm_paths);
    const char *p = bytes ? fm_paths->data : nullptr;
    // Walks paths parted by NULs. For "ab", NUL, "cd", NUL, which is 6 bytes, off goes 0, 3, 6 and
    // stops; a last path without a NUL runs to the end of the buffer and leaves off one past it.
    for (int64_t off = 0; off < bytes;) {
        const void *nul = std::memchr(p + off, 0, size_t(bytes - off));
        const int64_t len = nul ? static_cast<const char *>(nul) - (p + off) : bytes - off;
        const std::string path(p + off, size_t(len));
        off += len + 1;
        if (path.empty()) continue;
        // The first part of the node path is the translated category name, so it must come from
        // loc_str and not from a fixed text.
        const std::string node = std::string(loc_str("File Modules")) + "/" + path;
        if (fm_property_set_int_by_path(node.c_str(), "enabled", 1) == 0)
            log_printf("agfm enabled %s", path.c_str());
        else
            log_printf("agfm failed to enable %s: %s", path.c_str(), "no such module");
    }
    // Built after the changes, so the samples are classified again with the modules just enabled.
    return records(a);
}

// The time text from ctime_r ends in a line feed, so the closing ';' of the heading comes to stand
// on a line of its own.
std::string agfm_definition_text(const Agfm *a, const char *ctime_text) {
    const AutoGfmInfo &i = a->info;
    std::string t =
        ";" + std::string(loc_str("User Defined Generic File Module")) + " " + ctime_text + ";\n";
    if (i.title[0])
        t += "Title: " + quoted(i.title) + "\n";
    else
        t += "Title: " +
             quoted((std::string(loc_str("User-defined file type")) + ": " + i.folder).c_str()) +
             "\n";
    for (const AgfmSample &s : a->samples) t += "SampleFile: " + quoted(s.path) + "\n";
    t += "Folder: " + quoted(i.folder) + "\n";
    t += "ParentFolder: " + quoted(loc_str("User Defined")) + "\n";
    // Joined before quoting so both parts stand in one value: "IMG" and "raw" give "IMG.raw".
    if (i.extension[0])
        t += "NameTemplate: " + quoted((std::string(i.name_template) + "." + i.extension).c_str()) +
             "\n";
    else
        t += "NameTemplate: " + quoted(i.name_template) + "\n";
    t += std::string("StartPattern: ") + a->tech.start_pattern + "\n";
    // Only exactly 1 writes the line; a negative use_end_pattern leaves it out just as 0 does.
    if (a->tech.use_end_pattern == 1 && a->tech.end_pattern[0])
        t += std::string("EndPattern: ") + a->tech.end_pattern + "\n";
    // One more than the longest run of zeros recorded for the samples, so such a run does not
    // count as the end: 16 gives 17.
    if (i.end_on_zeros) t += "EndOnZeros: " + std::to_string(a->longest_zero_run + 1) + "\n";
    if (i.creator && i.type) {
        // Room for four characters and a NUL. Two buffers are needed because both texts are used
        // in one expression.
        char c[5], y[5];
        t += "CreatorType: " + quoted(fourcc_to_text(i.creator, c)) + " " +
             quoted(fourcc_to_text(i.type, y)) + "\n";
    }
    // Exact byte counts: a rounded size text would not read back the same.
    if (i.max_file_size) t += "MaxFileSize: " + std::to_string(i.max_file_size) + "\n";
    if (i.min_capture_size) t += "MinCaptureSize: " + std::to_string(i.min_capture_size) + "\n";
    if (i.min_file_size) t += "MinFileSize: " + std::to_string(i.min_file_size) + "\n";
    // Four types to a line: six of them make one line of four and one of two.
    for (size_t k = 0; k < a->sample_types.size(); k += 4) {
        t += "Ignore: ";
        for (size_t j = k; j < k + 4 && j < a->sample_types.size(); ++j)
            t += quoted(a->sample_types[j].path) + " ";
        t += "\n";
    }
    t += "\n\n";
    return t;
}

int agfm_save_by_id(int32_t serial) {
    Agfm *a = find(serial);
    if (!a) return -1;
    a->sample_messages.clear();
    // Collects the verdicts instead of returning at the first, so one attempt reports each thing
    // that is wrong.
    int bad = 0;
    if (!a->tech.acceptable) {
        add_message(a, loc_str("The Typelore file set is not acceptable"));
        bad = 1;
    }
    char probe[64];
    // Works on a copy so that the check does not change the stored template.
    std::snprintf(probe, sizeof probe, "%s", a->info.name_template);
    str_trim(probe);
    if (!probe[0] || std::strspn(probe, " \t\r\n") == std::strlen(probe)) {
        add_message(a, loc_str("The filename template may not be empty or blank"));
        bad = 1;
    }
    std::snprintf(probe, sizeof probe, "%s", a->info.folder);
    str_trim(probe);
    if (!probe[0] || std::strspn(probe, " \t\r\n") == std::strlen(probe)) {
        add_message(a, loc_str("The folder name may not be empty or blank"));
        bad = 1;
    }
    if (bad) return -1;
    const std::string dir = gfm_user_dir();
    if (dir.empty()) return -29;
    // The folder names the file; no '/' may reach the path.
    std::string name(a->info.folder);
    for (char &c : name)
        if (c == '/') c = '_';
    // Applies to these two names only, which become "_." and "_.."; other leading dots are kept.
    if (name == "." || name == "..") name = "_" + name;
    // The path depends on the folder name alone, so two entries with the same folder are saved to
    // the same file.
    const std::string path = dir + "/" + name + ".agfm";
    int rc = gfm_user_make_dirs(dir.c_str());
    if (rc != 0) {
        log_printf("Failed to save agfm file %s: %s", path.c_str(), std::strerror(-rc));
        add_message(a, loc_string_format("Failed to save agfm file %s: %s", path.c_str(),
                                         std::strerror(-rc)));
        return rc;
    }
    const time_t now = time(nullptr);
    char when[64];
    // The fallback is a bare line feed, which keeps the heading in the shape that the ctime_r text
    // gives it.
    if (!ctime_r(&now, when)) std::snprintf(when, sizeof when, "\n");
    const std::string text = agfm_definition_text(a, when);
    MemBuf *body = membuf_alloc(int32_t(text.size() + 1), 0);
    if (!body) return -1;
    body->element_size = 1;
    membuf_append(body, text.data(), int32_t(text.size()));
    char header[80];
    gfm_header_now(header, sizeof header);
    rc = gfm_write_enciphered(body, path.c_str(), header, 1);
    membuf_free(body);
    if (rc != 0) {
        // The value -1 is kept apart because strerror would read it as errno 1 and report a
        // missing permission.
        const char *why = rc < 0 && rc != -1 ? std::strerror(-rc) : "enciphering failed";
        log_printf("Failed to save agfm file %s: %s", path.c_str(), why);
        add_message(a, loc_string_format("Failed to save agfm file %s: %s", path.c_str(), why));
        return rc;
    }
    // Loads what was just written, so the result of a save is that of the load: a file can be on
    // disk while this call still reports a failure.
    return gfm_load_file(path.c_str(), 1);
}

int agfm_delete_by_id(int32_t serial) {
    // Walks the links and not the entries, so removing the first entry needs no case of its own.
    for (Agfm **p = &g_list; *p; p = &(*p)->next)
        if ((*p)->serial == serial) {
            Agfm *a = *p;
            *p = a->next;
            // The error buffer belongs to the entry, so a pointer had from agfm_last_error_by_id
            // ends here as well.
            membuf_free(a->last_error);
            delete a;
            return 0;
        }
    return -1;
}

// Each pass deletes the head, whose serial is sure to be found, so the loop ends with an empty
// list.
void agfm_forget_all() {
    while (g_list) agfm_delete_by_id(g_list->serial);
}

MemBuf *agfm_last_error_by_id(int32_t serial) {
    Agfm *a = find(serial);
    if (!a) return nullptr;
    // Made at the first request and used again later. The entry frees it, so the caller must not,
    // and the next request overwrites the text.
    if (!a->last_error) a->last_error = membuf_alloc(256, 0);
    if (!a->last_error) return nullptr;
    a->last_error->element_size = 1;
    // Drops the former text but keeps the buffer. No NUL is added after the messages, so readers
    // must go by count.
    a->last_error->count = 0;
    for (const std::string &m : a->sample_messages)
        membuf_append(a->last_error, m.data(), int32_t(m.size()));
    return a->last_error;
}

int gfm_sample_common_bytes(const char *const *paths, int32_t count) {
    if (!paths || count <= 0) return -1;
    std::memset(g_common, 0, sizeof g_common);
    std::memset(g_common_mask, 0xFF, sizeof g_common_mask);
    bool first = true;
    for (int32_t i = 0; i < count; ++i) {
        if (!paths[i]) continue;
        const int fd = gfm_user_open_read(paths[i]);
        if (fd < 0) continue;
        uint8_t b[32];
        struct stat st;
        // All 32 bytes must be there: a shorter file is passed over and does not count as
        // differing.
        const bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        pread_full(fd, b, sizeof b, 0) == int64_t(sizeof b);
        close(fd);
        if (!ok) continue;
        // The first sample that can be read sets the bytes with which the others are compared.
        if (first) {
            std::memcpy(g_common, b, sizeof b);
            first = false;
            continue;
        }
        // Samples starting 41 42 and 41 43 keep position 0 and clear position 1 in both arrays. A
        // cleared mask byte is skipped from then on, so a later sample cannot bring the position
        // back.
        for (size_t k = 0; k < sizeof b; ++k)
            if (g_common_mask[k] && b[k] != g_common[k]) g_common[k] = g_common_mask[k] = 0;
    }
    // One position still marked is enough for success; with all 32 cleared the answer is -1.
    for (uint8_t m : g_common_mask)
        if (m) return 0;
    return -1;
}
