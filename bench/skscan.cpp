// skscan: one scan of an image or a device driven through the engine thread
// as the connection object drives it, then everything found recovered and
// described in a recovery manifest; optionally the same image run through
// the other carver for throughput and overlap.
//
//   skscan [--quick|--deleted|--deep] --out DIR [--workspace W] [--log FILE]
//          [--set Group/key=value]... [--manifest BUILT.json]
//          [--vs-photorec [--photorec-types jpg,png,...]]
//          [--learn SAMPLE]... IMAGE|DEVICE
//
// Exit status: 0 the scan and the recovery succeeded and found something;
// 3 the scan succeeded and found nothing; 1 a failure; 2 bad arguments (a
// missing source, a destination that cannot be made or written, or one on
// the source: nothing is then written anywhere on it). The
// scan's and the recovery's errors are printed in words on standard error;
// the engine log goes to DIR/.skscan.log unless --log names a file. The
// workspace defaults to DIR.skscan beside DIR.
//
// --learn: before the scan the samples are learned as one type (folder and
// name "Learned", the first sample's extension, matching level 2) through
// the engine's learned-type commands and saved to the user folder.
#include "engine/control/bridge/fe_report.h"
#include "engine/control/engine/engine_link.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/control/filmodule/fil_module.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/keyref/keyref.h"
#include "engine/control/scan/scan_context.h"
#include "engine/filemodules/registry/fm_modules.h"
#include "engine/filesystems/startup/engine_startup.h"
#include "engine/foundation/devices/dest_rule.h"
#include "engine/foundation/errors/errors.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/agfm_info.h"
#include "engine/include/be_status.h"
#include "engine/include/node_info.h"
#include "engine/media/media/media.h"
#include "tests/support/headless_control.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <openssl/evp.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace stdfs = std::filesystem;

namespace {

constexpr int kExitFound = 0, kExitFailed = 1, kExitUsage = 2, kExitNothing = 3;

struct Options {
    int32_t type = SCAN_DEEP;
    std::string out, workspace, manifest, source, log;
    std::vector<std::pair<std::string, std::string>> sets;
    bool vs_photorec = false;
    std::string photorec_types;  // empty: every family
    std::vector<std::string> learn;
};

[[noreturn]] void usage(const char *why) {
    fprintf(stderr, "skscan: %s\n", why);
    fprintf(stderr,
            "usage: skscan [--quick|--deleted|--deep] --out DIR [--workspace W] [--log FILE] "
            "[--set Group/key=value]... [--manifest BUILT.json] "
            "[--vs-photorec [--photorec-types jpg,png,...]] [--learn SAMPLE]... IMAGE|DEVICE\n");
    exit(kExitUsage);
}

// One line, then the usage status: for what the user named.
[[noreturn]] void refuse(const std::string &line) {
    fprintf(stderr, "skscan: %s\n", line.c_str());
    exit(kExitUsage);
}

// Absolute and normal, without a trailing "/": the engine and the other
// carver run elsewhere, and a relative workspace would not be taken.
std::string absolute_path(const std::string &p) {
    std::error_code ec;
    stdfs::path a = stdfs::absolute(p, ec);
    if (ec) refuse(p + ": " + ec.message());
    std::string s = a.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) usage(("missing value after " + a).c_str());
            return argv[++i];
        };
        if (a == "--quick")
            o.type = SCAN_QUICK;
        else if (a == "--deleted")
            o.type = SCAN_DELETED;
        else if (a == "--deep")
            o.type = SCAN_DEEP;
        else if (a == "--out")
            o.out = value();
        else if (a == "--workspace")
            o.workspace = value();
        else if (a == "--log")
            o.log = value();
        else if (a == "--manifest")
            o.manifest = value();
        else if (a == "--vs-photorec")
            o.vs_photorec = true;
        else if (a == "--photorec-types")
            o.photorec_types = value();
        else if (a == "--learn")
            o.learn.push_back(value());
        else if (a == "--set") {
            const std::string s = value();
            const size_t eq = s.find('=');
            if (eq == std::string::npos || eq == 0 || s.find('/') > eq)
                usage(("--set wants Group/key=value: " + s).c_str());
            o.sets.emplace_back(s.substr(0, eq), s.substr(eq + 1));
        } else if (!a.empty() && a[0] == '-')
            usage(("unknown option " + a).c_str());
        else if (o.source.empty())
            o.source = a;
        else
            usage("one image or device");
    }
    if (o.out.empty()) usage("--out DIR is required");
    if (o.source.empty()) usage("no image or device");
    if (!o.photorec_types.empty() && !o.vs_photorec) usage("--photorec-types needs --vs-photorec");
    for (char ch : o.photorec_types)
        if (!isalnum(static_cast<unsigned char>(ch)) && ch != ',' && ch != '_')
            usage("--photorec-types wants names separated by commas");
    o.out = absolute_path(o.out);
    o.source = absolute_path(o.source);
    if (!o.workspace.empty()) o.workspace = absolute_path(o.workspace);
    if (!o.log.empty()) o.log = absolute_path(o.log);
    if (!o.manifest.empty()) o.manifest = absolute_path(o.manifest);
    for (std::string &l : o.learn) l = absolute_path(l);
    return o;
}

// A folder that exists (made when missing) and takes a new file; else the
// one line saying why not.
void need_writable_folder(const std::string &dir, const char *what) {
    std::error_code ec;
    stdfs::create_directories(dir, ec);
    struct stat st;
    if (stat(dir.c_str(), &st) != 0)
        refuse(std::string("can't make ") + what + " " + dir + ": " +
               (ec ? ec.message() : std::string(strerror(errno))));
    if (!S_ISDIR(st.st_mode)) refuse(std::string(what) + " " + dir + " is not a folder");
    std::string probe = dir + "/.skscan-probe-XXXXXX";
    const int fd = mkstemp(probe.data());
    if (fd < 0) refuse(std::string("can't write in ") + what + " " + dir + ": " + strerror(errno));
    close(fd);
    unlink(probe.c_str());
}

// The image or device must be there and be one.
void need_source(const std::string &path) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) refuse(path + ": " + strerror(errno));
    if (S_ISDIR(st.st_mode)) refuse(path + " is a folder, not an image or a device");
    if (!S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode))
        refuse(path + " is neither an image file nor a block device");
}

// Nothing is made on the medium being read: the recovery folder, the
// workspace and the log are judged before any of them is made.
void need_off_source(const std::string &path, const char *what, const std::string &source) {
    if (dest_on_source(path.c_str(), source.c_str()) != DEST_CLEAR)
        refuse(std::string(what) + " " + path + " is on " + source + ", the source being scanned");
}

// A value as the application would send it: integer, float, else text.
FmPropertyValue property_value(const std::string &text) {
    FmPropertyValue v;
    char *end = nullptr;
    const long long i = strtoll(text.c_str(), &end, 0);
    if (!text.empty() && end && *end == 0) {
        v.kind = FmPropertyValue::INTEGER;
        v.integer = i;
        return v;
    }
    const double d = strtod(text.c_str(), &end);
    if (!text.empty() && end && *end == 0) {
        v.kind = FmPropertyValue::FLOAT;
        v.real = d;
        return v;
    }
    v.kind = FmPropertyValue::STRING;
    v.text = text;
    return v;
}

std::string sha256_of(const std::string &path) {
    FILE *f = fopen(path.c_str(), "rb");
    if (!f) return "";
    EVP_MD_CTX *ctx = EVP_MD_CTX_new();
    EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
    std::vector<unsigned char> buf(1 << 20);
    size_t n;
    while ((n = fread(buf.data(), 1, buf.size(), f)) > 0) EVP_DigestUpdate(ctx, buf.data(), n);
    fclose(f);
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, md, &len);
    EVP_MD_CTX_free(ctx);
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < len; ++i) {
        snprintf(two, sizeof two, "%02x", md[i]);
        hex += two;
    }
    return hex;
}

std::string json_text(const std::string &s) {
    std::string o = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\')
            o += '\\', o += char(ch);
        else if (ch < 0x20) {
            char b[8];
            snprintf(b, sizeof b, "\\u%04x", ch);
            o += b;
        } else
            o += char(ch);
    }
    return o + "\"";
}

struct Found {
    int64_t keyref = 0;
    int64_t size = 0, start = -1;
    uint32_t flags = 0;
    int32_t fs_type = 0;
};

std::vector<NodeInfo> children(EngineLink &link, int64_t kr) {
    MemBuf *mb = link.call([kr](ScanEngine &e) { return e.node_children_info(kr); });
    std::vector<NodeInfo> v;
    if (mb && mb->element_size == int32_t(sizeof(NodeInfo))) {
        auto *p = reinterpret_cast<NodeInfo *>(mb->data);
        v.assign(p, p + mb->count);
    }
    membuf_free(mb);
    return v;
}

int64_t first_extent(EngineLink &link, int64_t kr) {
    MemBuf *mb = link.call([kr](ScanEngine &e) { return e.file_extents(kr, 0); });
    int64_t start = -1;
    if (mb && mb->count > 0 && mb->element_size >= 8) memcpy(&start, mb->data, 8);
    membuf_free(mb);
    return start;
}

// What the scan says of each file below a file system's root, by keyref.
void walk(EngineLink &link, int64_t kr, int32_t fs_type, int depth, std::map<int64_t, Found> &out) {
    if (depth > 64) return;
    for (const NodeInfo &ni : children(link, kr)) {
        if (ni.flags & NI_FOLDER) {
            walk(link, ni.keyref, fs_type, depth + 1, out);
            continue;
        }
        Found f;
        f.keyref = ni.keyref;
        f.size = ni.dsize;
        f.flags = ni.flags;
        f.fs_type = fs_type;
        f.start = first_extent(link, ni.keyref);
        out[f.keyref] = f;
    }
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// The image's pages out of the page cache (a device's buffers flushed), so
// that the next run reads the medium.
void drop_cache(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st;
    if (fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) ioctl(fd, BLKFLSBUF, 0);
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
}

std::string command_line(const std::vector<std::string> &argv) {
    std::string line;
    for (const std::string &a : argv) line += (line.empty() ? "" : " ") + a;
    return line;
}

// A program run without a shell; its seconds, or -1 when it failed.
double run_timed(const std::vector<std::string> &argv, const std::string &cwd) {
    const auto t0 = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 1), dup2(null, 2);
        std::vector<char *> args;
        for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    int st = 0;
    if (waitpid(pid, &st, 0) != pid) return -1;
    if (!WIFEXITED(st) || WEXITSTATUS(st) != 0) {
        fprintf(stderr, "skscan: %s ended with status %d\n", argv[0].c_str(),
                WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
        return -1;
    }
    return seconds_since(t0);
}

// The other carver on the image into dir/recup, as thorough as a Deep Scan
// (paranoid checks, the whole medium): every family it has, or only the
// types listed ("jpg,png").
std::vector<std::string> photorec_command(const std::string &image, const std::string &dir,
                                          const std::string &types) {
    std::string opts = "partition_none,options,paranoid,fileopt,everything,";
    if (types.empty()) {
        opts += "enable,";
    } else {
        opts += "disable,";
        size_t at = 0;
        while (at <= types.size()) {
            size_t comma = types.find(',', at);
            if (comma == std::string::npos) comma = types.size();
            if (comma > at) opts += types.substr(at, comma - at) + ",enable,";
            at = comma + 1;
        }
    }
    return {"photorec", "/log", "/d", dir + "/recup", "/cmd", image, opts + "wholespace,search"};
}

// The sha256 values of a builder's manifest ("sha256": "...").
std::set<std::string> manifest_hashes(const std::string &path) {
    std::set<std::string> out;
    FILE *f = fopen(path.c_str(), "r");
    if (!f) return out;
    std::string text;
    char buf[65536];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    fclose(f);
    const std::string key = "\"sha256\"";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        size_t q = text.find('"', text.find(':', at + key.size()));
        if (q == std::string::npos) break;
        size_t e = text.find('"', q + 1);
        if (e != std::string::npos && e - q - 1 == 64) out.insert(text.substr(q + 1, 64));
    }
    return out;
}

// The samples learned and saved as one type: 0, or the failing step's
// answer (its messages printed).
int learn(EngineLink &link, const std::vector<std::string> &samples) {
    const int32_t id = link.call([](ScanEngine &e) { return e.new_agfm(); });
    if (id < 0) return -1;
    std::string ext = stdfs::path(samples[0]).extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    MemBuf *info = membuf_alloc(0, 0);
    AutoGfmInfo i{};
    snprintf(i.title, sizeof i.title, "Learned");
    snprintf(i.folder, sizeof i.folder, "Learned");
    snprintf(i.name_template, sizeof i.name_template, "Learned");
    snprintf(i.extension, sizeof i.extension, "%s", ext.c_str());
    membuf_append(info, &i, int32_t(sizeof i));
    int rc = link.call([id, info](ScanEngine &e) { return e.set_agfm_info(id, info); });
    MemBuf *list = membuf_alloc(0, 0);
    for (size_t k = 0; k < samples.size(); ++k) {
        char entry[1028] = {};
        snprintf(entry, 1024, "%s", samples[k].c_str());
        const int32_t serial = int32_t(k + 1);
        memcpy(entry + 1024, &serial, 4);
        membuf_append(list, entry, int32_t(sizeof entry));
    }
    MemBuf *reply = link.call([id, list](ScanEngine &e) { return e.add_agfm_files(id, list); });
    membuf_free(list);
    AutoGfmTechInfo tech{};
    if (reply && reply->count >= int32_t(sizeof tech)) memcpy(&tech, reply->data, sizeof tech);
    membuf_free(reply);
    membuf_free(link.call([id](ScanEngine &e) { return e.set_agfm_matching(id, 2); }));
    if (rc == 0) rc = link.call([id](ScanEngine &e) { return e.save_agfm(id); });
    MemBuf *err = link.call([id](ScanEngine &e) { return e.last_agfm_error(id); });
    const std::string messages =
        err && err->count > 0 ? std::string(err->data, size_t(err->count)) : "";
    printf("learned: acceptable %d, d %.1f, s %.0f, status %d\n", tech.acceptable,
           double(tech.d_value), double(tech.s_value), rc);
    if (rc != 0)
        fprintf(stderr, "skscan: learning failed (%d): %s %s\n", rc, tech.reason, messages.c_str());
    link.call([id](ScanEngine &e) { return e.delete_agfm(id); });
    return rc;
}

// What one run of ours did: the scan, then the recovery of all it found.
struct Run {
    int status = 0, rstatus = 0;
    int64_t keys = 0, scan_kr = -1;
    double scan_s = 0, recover_s = 0;
    std::string scan_errors, recovery_errors;
    std::vector<std::pair<int64_t, std::string>> written;  // keyref, full path
};

void print_errors(const char *what, const std::string &texts) {
    size_t at = 0;
    while (at < texts.size()) {
        size_t nl = texts.find('\n', at);
        if (nl == std::string::npos) nl = texts.size();
        if (nl > at) fprintf(stderr, "skscan: %s: %.*s\n", what, int(nl - at), texts.data() + at);
        at = nl + 1;
    }
}

// The manifest of what the recovery wrote, each file as it reported it,
// through the temporary file reserved before the recovery, then renamed:
// "" or why it could not be written.
std::string write_manifest(int fd, const std::string &tmp, const std::string &manifest,
                           const std::string &out, const Run &r,
                           const std::map<int64_t, Found> &found, int64_t *intact_named) {
    FILE *mf = fdopen(fd, "w");
    if (!mf) {
        const std::string why = strerror(errno);
        close(fd);
        unlink(tmp.c_str());
        return why;
    }
    fprintf(mf, "{\"files\": [");
    *intact_named = 0;
    for (size_t i = 0; i < r.written.size(); ++i) {
        const auto &[kr, full] = r.written[i];
        Found f;
        if (auto it = found.find(kr); it != found.end()) {
            f = it->second;
        } else {
            struct stat st;
            if (stat(full.c_str(), &st) == 0) f.size = st.st_size;
        }
        const std::string prefix = out + "/";
        const std::string rel =
            full.compare(0, prefix.size(), prefix) == 0 ? full.substr(prefix.size()) : full;
        fprintf(mf,
                "%s\n  {\"path\": %s, \"size\": %lld, \"sha256\": %s, \"start\": %lld, "
                "\"name_source\": %s, \"bad\": %s, \"end_found\": %s}",
                i ? "," : "", json_text(rel).c_str(), static_cast<long long>(f.size),
                json_text(sha256_of(full)).c_str(), static_cast<long long>(f.start),
                f.fs_type == 2 ? "\"content\"" : "\"fs\"", (f.flags & NI_BAD) ? "true" : "false",
                (f.flags & NI_GOOD) ? "true" : "false");
        *intact_named += (f.flags & NI_GOOD) && !(f.flags & NI_BAD);
    }
    fprintf(mf, "\n]}\n");
    bool ok = !ferror(mf) && fflush(mf) == 0 && fsync(fileno(mf)) == 0;
    int err = ok ? 0 : errno ? errno : EIO;
    if (fclose(mf) != 0 && ok) ok = false, err = errno;
    if (ok && rename(tmp.c_str(), manifest.c_str()) != 0) ok = false, err = errno;
    if (ok) return "";
    unlink(tmp.c_str());
    return strerror(err);
}

int run(int argc, char **argv) {
    Options o = parse(argc, argv);
    need_source(o.source);
    // Beside DIR, not inside it: the recovery's folders stay the user's.
    if (o.workspace.empty()) o.workspace = o.out + ".skscan";
    const std::string log_path = o.log.empty() ? o.out + "/.skscan.log" : o.log;
    need_off_source(o.out, "--out", o.source);
    need_off_source(o.workspace, "--workspace", o.source);
    need_off_source(log_path, "the log", o.source);
    need_writable_folder(o.out, "--out");
    need_writable_folder(o.workspace, "--workspace");
    const std::string home = o.workspace + "/home";
    need_writable_folder(home, "--workspace");
    {
        const int fd = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
        if (fd < 0) refuse("can't write the log " + log_path + ": " + strerror(errno));
        close(fd);
    }
    log_set_program(argv[0]);
    log_set_path(log_path.c_str());
    be_set_user_home(home.c_str());
    prefs_set_home(home.c_str());
    be_set_workspace_location(o.workspace.c_str());
    be_set_workspace_name("SkarvelWorkspace");
    engine_install_hooks();

    sktest::HeadlessControl control;
    EngineLink link(&control);
    if (!link.start()) {
        fprintf(stderr, "skscan: the engine did not start (workspace %s, log %s)\n",
                o.workspace.c_str(), log_path.c_str());
        return kExitFailed;
    }
    for (const auto &[key, text] : o.sets) {
        const FmPropertyValue v = property_value(text);
        const std::string k = key;
        int rc = link.call([k, v](ScanEngine &e) { return e.set_fm_property(k, v, 1); });
        if (rc >= 0) rc = link.call([k, v](ScanEngine &e) { return e.set_fm_property(k, v, 0); });
        if (rc < 0) {
            fprintf(stderr, "skscan: --set %s=%s refused (%d)\n", k.c_str(), text.c_str(), rc);
            link.quit();
            return kExitUsage;
        }
        link.call([](ScanEngine &e) { e.reread_prefs(); });
    }

    if (!o.learn.empty() && learn(link, o.learn) != 0) {
        link.quit();
        return kExitFailed;
    }

    // Cold from the medium's first read on: its attach reads samples of it.
    if (o.vs_photorec) drop_cache(o.source);
    const auto attach_t0 = std::chrono::steady_clock::now();
    const std::string source = o.source;
    const int32_t id = link.call([source](ScanEngine &) {
        const bool file = stdfs::is_regular_file(source);
        Media *m = media_find_or_new(source.c_str(), stdfs::path(source).filename().c_str(),
                                     file ? MEDIA_ATTACH_FILE : 0, 0);
        return m ? media_get_id(m) : -1;
    });
    if (id < 0) {
        fprintf(stderr, "skscan: no medium for %s\n", source.c_str());
        link.quit();
        return kExitFailed;
    }
    const double attach_s = seconds_since(attach_t0);
    const int64_t range = link.call([id](ScanEngine &) {
        Media *m = media_find_by_id(id, MEDIA_WHICH_ALL);
        return m ? media_get_stop(m) - media_get_start(m) : int64_t(0);
    });
    auto texts = [&]() { return link.call([](ScanEngine &e) { return e.error_texts(); }); };
    auto clear_texts = [&]() { link.call([](ScanEngine &) { clear_engine_errors(); }); };

    // Drains the link until a report with the selector arrives, each report
    // looked at once: the recovery sends one for every file.
    auto drain_until_report = [&](const char *selector) {
        size_t seen = 0;
        link.inbox().drain_until([&] {
            for (const sktest::RecordedCall &c : control.calls_from(seen)) {
                ++seen;
                if (c.selector == selector) return true;
            }
            return false;
        });
    };
    // One scan: its status, keys, seconds and errors, and its keyref.
    auto scan_once = [&](Run &r) {
        clear_texts();
        control.clear();
        bestatus()->state = 1;
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t type = o.type;
        link.post([type, id](ScanEngine &e) { e.start_scan_type(type, id); });
        drain_until_report("scan_complete:n_keys:");
        r.scan_s = seconds_since(t0);
        bestatus()->state = 0;
        for (const sktest::RecordedCall &c : control.calls())
            if (c.selector == "scan_complete:n_keys:") r.status = int(c.number);
        r.keys = control.n_keys;
        r.scan_errors = texts();
        if (r.status != 0) return;
        r.scan_kr = link.call([](ScanEngine &) {
            ScanContext *c = nullptr;
            for (int i = kScanSlots; i >= 1 && !c; --i)
                if (scx_get_slot(i) && scx_get_slot(i)->folder &&
                    scx_get_slot(i)->state == SCX_COMPLETED)
                    c = scx_get_slot(i);
            return c ? scx_keyref(c) : int64_t(-1);
        });
    };
    // Everything the scan found recovered into dir; the files written as
    // the recovery reported them.
    auto recover_into = [&](Run &r, const std::string &dir) {
        link.call([](ScanEngine &e) { return e.node_select_all(1); });
        link.call([dir](ScanEngine &e) { e.set_recovery_dir(dir); });
        clear_texts();
        control.clear();
        bestatus()->state = 3;
        const auto t0 = std::chrono::steady_clock::now();
        const int64_t kr = r.scan_kr;
        link.post([kr](ScanEngine &e) { e.recover_scan(kr); });
        drain_until_report("recover_complete:inf:");
        r.recover_s = seconds_since(t0);
        bestatus()->state = 0;
        for (const sktest::RecordedCall &c : control.calls()) {
            if (c.selector == "recovered_file:" && !c.texts.empty())
                r.written.emplace_back(c.number, c.texts[0]);
            if (c.selector == "recover_complete:inf:") r.rstatus = int(c.number);
        }
        r.recovery_errors = texts();
    };
    auto forget_scan = [&](const Run &r) {
        const int64_t kr = r.scan_kr;
        if (kr >= 0)
            link.call([kr](ScanEngine &) {
                ScanContext *c = scx_from_keyref(kr);
                return c ? scx_delete(&c) : 0;
            });
    };
    auto mbps = [&](double secs) { return secs > 0 ? range / 1e6 / secs : 0.0; };

    Run r;
    scan_once(r);
    printf("scan status %d, %lld keys, %.1f MB in %.2f s: %.1f MB/s%s\n", r.status,
           static_cast<long long>(r.keys), range / 1e6, r.scan_s, mbps(r.scan_s),
           o.vs_photorec ? " (cold)" : "");
    print_errors("scan", r.scan_errors);
    if (r.status != 0 || r.scan_kr < 0) {
        link.quit();
        return kExitFailed;
    }

    const auto list_t0 = std::chrono::steady_clock::now();
    std::map<int64_t, Found> found;
    for (const NodeInfo &scan : children(link, kKeyrefAllScans)) {
        if (scan.keyref != r.scan_kr) continue;
        for (const NodeInfo &fsn : children(link, scan.keyref))
            walk(link, fsn.keyref, keyref_fs_type(fsn.keyref), 0, found);
    }

    // The manifest's place is taken before the recovery can fill DIR.
    const std::string manifest = o.out + "/recovered.json";
    std::string tmp = o.out + "/.recovered.json.XXXXXX";
    const int mfd = mkstemp(tmp.data());
    if (mfd < 0) {
        fprintf(stderr, "skscan: can't write the manifest %s: %s\n", manifest.c_str(),
                strerror(errno));
        forget_scan(r);
        link.quit();
        return kExitFailed;
    }
    const double list_s = seconds_since(list_t0);
    if (found.empty()) {
        fprintf(stderr, "skscan: the scan found no files\n");
    } else {
        recover_into(r, o.out);
        print_errors("recovery", r.recovery_errors);
    }
    int64_t intact_named = 0;
    const auto manifest_t0 = std::chrono::steady_clock::now();
    const std::string why = write_manifest(mfd, tmp, manifest, o.out, r, found, &intact_named);
    const double manifest_s = seconds_since(manifest_t0);
    printf("recovery status %d: %zu files (%lld with their end found)", r.rstatus, r.written.size(),
           static_cast<long long>(intact_named));
    if (why.empty())
        printf(", manifest %s\n", manifest.c_str());
    else
        printf("\n");
    // Where the program's time went; the manifest (every output hashed) is
    // this tool's own check, no part of the recovery.
    printf("skscan times: attach %.3fs, scan %.3fs, list %.3fs, recovery %.3fs, manifest %.3fs\n",
           attach_s, r.scan_s, list_s, r.recover_s, manifest_s);
    fflush(stdout);
    int rc = r.rstatus != 0 ? kExitFailed : found.empty() ? kExitNothing : kExitFound;
    if (!why.empty()) {
        fprintf(stderr, "skscan: can't write the manifest %s: %s\n", manifest.c_str(), why.c_str());
        rc = kExitFailed;
    }
    forget_scan(r);

    if (o.vs_photorec && rc == kExitFound) {
        // Both tools timed alike: the scan and the recovery, each writing
        // its files to disk, hashing after the clock. Ours again warm, the
        // other carver cold and warm, then the medium's own read speed.
        const std::string warm_dir = o.out + "/.skscan-warm";
        Run w;
        scan_once(w);
        if (w.status == 0 && w.scan_kr >= 0) recover_into(w, warm_dir);
        forget_scan(w);
        std::error_code ec;
        stdfs::remove_all(warm_dir, ec);
        const std::string pr_dir = o.out + "/photorec";
        const std::vector<std::string> pr = photorec_command(source, pr_dir, o.photorec_types);
        printf("photorec command: %s (in %s)\n", command_line(pr).c_str(), pr_dir.c_str());
        auto run_photorec = [&]() {
            stdfs::remove_all(pr_dir, ec);
            stdfs::create_directories(pr_dir, ec);
            return run_timed(pr, pr_dir);
        };
        drop_cache(source);
        const double pr_cold = run_photorec();
        const double pr_warm = run_photorec();
        const std::vector<std::string> dd = {"dd", "if=" + source, "of=/dev/null", "bs=1M"};
        printf("dd command: %s\n", command_line(dd).c_str());
        drop_cache(source);
        const double dd_s = run_timed(dd, "");
        // Ours from the medium's attach (cold) or the scan's start (warm,
        // attached already) to the recovery's end; the other carver whole.
        // The scan stage alone is given against dd too: the recovery after
        // it reads what the scan left cached and writes every file found.
        const double ours_cold = attach_s + r.scan_s + r.recover_s,
                     ours_warm = w.scan_s + w.recover_s;
        if (pr_cold < 0 || pr_warm < 0 || w.status != 0 || w.rstatus != 0) {
            fprintf(
                stderr, "skscan: %s\n",
                w.status != 0 || w.rstatus != 0 ? "the warm run failed" : "photorec did not run");
            rc = kExitFailed;
        } else {
            printf(
                "cold: skscan %.1f MB/s, photorec %.1f MB/s, ratio %.2f; dd bs=1M %.1f MB/s, "
                "skscan %.2f of it, its scan stage %.2f\n",
                mbps(ours_cold), mbps(pr_cold),
                mbps(pr_cold) > 0 ? mbps(ours_cold) / mbps(pr_cold) : 0, mbps(dd_s),
                mbps(dd_s) > 0 ? mbps(ours_cold) / mbps(dd_s) : 0,
                mbps(dd_s) > 0 ? mbps(r.scan_s) / mbps(dd_s) : 0);
            printf("warm: skscan %.1f MB/s, photorec %.1f MB/s, ratio %.2f\n", mbps(ours_warm),
                   mbps(pr_warm), mbps(pr_warm) > 0 ? mbps(ours_warm) / mbps(pr_warm) : 0);
            std::set<std::string> ours;
            for (const auto &[kr, path] : r.written) ours.insert(sha256_of(path));
            const std::set<std::string> built =
                o.manifest.empty() ? std::set<std::string>{} : manifest_hashes(o.manifest);
            int64_t intact = 0, overlap = 0;
            std::vector<std::string> missed;
            for (auto &e : stdfs::recursive_directory_iterator(pr_dir, ec)) {
                if (!e.is_regular_file() || e.path().extension() == ".xml" ||
                    e.path().extension() == ".log")
                    continue;
                const std::string h = sha256_of(e.path().string());
                if (!o.manifest.empty() && !built.count(h)) continue;  // not one of the samples
                ++intact;
                if (ours.count(h))
                    ++overlap;
                else
                    missed.push_back(e.path().filename().string());
            }
            printf("of photorec's %lld intact files skscan also recovered %lld\n",
                   static_cast<long long>(intact), static_cast<long long>(overlap));
            for (const std::string &m : missed) printf("  missed: %s\n", m.c_str());
        }
    }
    link.quit();
    return rc;
}

}  // namespace

int main(int argc, char **argv) {
    // Whatever goes wrong ends in one line, never in an abort.
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "skscan: %s\n", e.what());
        return kExitFailed;
    }
}
