// skscan: one scan of an image or a device driven through the engine thread
// as the connection object drives it, then everything found recovered and
// described in a recovery manifest; optionally the same image run through
// the other carver for throughput and overlap.
//
//   skscan [--quick|--deleted|--deep] --out DIR [--workspace W]
//          [--set Group/key=value]... [--manifest BUILT.json] [--vs-photorec]
//          [--learn SAMPLE]... IMAGE|DEVICE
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
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/settings/prefs.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/include/agfm_info.h"
#include "engine/include/be_status.h"
#include "engine/include/node_info.h"
#include "engine/media/media/media.h"
#include "tests/support/headless_control.h"

#include <fcntl.h>
#include <openssl/evp.h>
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

struct Options {
    int32_t type = SCAN_DEEP;
    std::string out, workspace, manifest, source;
    std::vector<std::pair<std::string, std::string>> sets;
    bool vs_photorec = false;
    std::vector<std::string> learn;
};

[[noreturn]] void usage(const char *why) {
    fprintf(stderr, "skscan: %s\n", why);
    fprintf(stderr,
            "usage: skscan [--quick|--deleted|--deep] --out DIR [--workspace W] "
            "[--set Group/key=value]... [--manifest BUILT.json] [--vs-photorec] "
            "[--learn SAMPLE]... IMAGE|DEVICE\n");
    exit(2);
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
        else if (a == "--manifest")
            o.manifest = value();
        else if (a == "--vs-photorec")
            o.vs_photorec = true;
        else if (a == "--learn")
            o.learn.push_back(stdfs::absolute(value()).lexically_normal().string());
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
    return o;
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
    std::string path;  // below DIR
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

// Files below a file system's root, with their paths as the recovery lays
// them out (the file system's own folder first when DIR holds it).
void walk(EngineLink &link, int64_t kr, const std::string &rel, int32_t fs_type, int depth,
          std::vector<Found> &out) {
    if (depth > 64) return;
    for (const NodeInfo &ni : children(link, kr)) {
        const std::string name = rel.empty() ? ni.name : rel + "/" + ni.name;
        if (ni.flags & NI_FOLDER) {
            walk(link, ni.keyref, name, fs_type, depth + 1, out);
            continue;
        }
        Found f;
        f.path = name;
        f.size = ni.dsize;
        f.flags = ni.flags;
        f.fs_type = fs_type;
        f.start = first_extent(link, ni.keyref);
        out.push_back(f);
    }
}

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

void drop_cache(const std::string &path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    fdatasync(fd);
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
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

// The other carver's names of the types the enabled content modules find.
std::string photorec_types(EngineLink &link) {
    return link.call([](ScanEngine &) {
        static const struct {
            uint32_t code;
            const char *name;
        } names[] = {{fm_code("jpeg"), "jpg"},
                     {fm_code("gif "), "gif"},
                     {fm_code("png "), "png"},
                     {fm_code("ico "), "ico"},
                     {fm_code("psd "), "psd"}};
        std::string out;
        for (FilModule *m = fm_list_head(); m; m = m->next)
            for (const auto &n : names)
                if (m->enabled && m->fm_id == n.code) out += std::string(n.name) + ",enable,";
        return out;
    });
}

// The other carver on the same image into dir, limited to those types.
double run_photorec(const std::string &image, const std::string &dir, const std::string &types) {
    stdfs::remove_all(dir);
    stdfs::create_directories(dir);
    return run_timed({"photorec", "/log", "/d", dir + "/recup", "/cmd", image,
                      "partition_none,fileopt,everything,disable," + types + "search"},
                     dir);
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

}  // namespace

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    stdfs::create_directories(o.out);
    o.out = stdfs::absolute(o.out).lexically_normal().string();
    o.source = stdfs::absolute(o.source).lexically_normal().string();  // the carver runs elsewhere
    if (o.workspace.empty()) o.workspace = o.out + "/.skscan";
    stdfs::create_directories(o.workspace);
    const std::string home = o.workspace + "/home";
    stdfs::create_directories(home);
    be_set_user_home(home.c_str());
    prefs_set_home(home.c_str());
    be_set_workspace_location(o.workspace.c_str());
    be_set_workspace_name("SkarvelWorkspace");
    engine_install_hooks();

    sktest::HeadlessControl control;
    EngineLink link(&control);
    if (!link.start()) {
        fprintf(stderr, "skscan: the engine did not start (workspace %s)\n", o.workspace.c_str());
        return 1;
    }
    for (const auto &[key, text] : o.sets) {
        const FmPropertyValue v = property_value(text);
        const std::string k = key;
        int rc = link.call([k, v](ScanEngine &e) { return e.set_fm_property(k, v, 1); });
        if (rc >= 0) rc = link.call([k, v](ScanEngine &e) { return e.set_fm_property(k, v, 0); });
        if (rc < 0) {
            fprintf(stderr, "skscan: --set %s=%s refused (%d)\n", k.c_str(), text.c_str(), rc);
            link.quit();
            return 2;
        }
        link.call([](ScanEngine &e) { e.reread_prefs(); });
    }

    if (!o.learn.empty() && learn(link, o.learn) != 0) {
        link.quit();
        return 1;
    }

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
        return 1;
    }
    const int64_t range = link.call([id](ScanEngine &) {
        Media *m = media_find_by_id(id, MEDIA_WHICH_ALL);
        return m ? media_get_stop(m) - media_get_start(m) : int64_t(0);
    });

    // One scan; its status, keys and seconds.
    auto scan_once = [&](int64_t *keys, double *secs) {
        control.clear();
        bestatus()->state = 1;
        const auto t0 = std::chrono::steady_clock::now();
        const int32_t type = o.type;
        link.post([type, id](ScanEngine &e) { e.start_scan_type(type, id); });
        link.inbox().drain_until([&] { return control.count_of("scan_complete:n_keys:") > 0; });
        *secs = seconds_since(t0);
        bestatus()->state = 0;
        int st = 0;
        for (const sktest::RecordedCall &c : control.calls()) {
            if (c.selector == "scan_complete:n_keys:") st = int(c.number);
            if (c.selector == "error:" && !c.texts.empty())
                fprintf(stderr, "  error: %s\n", c.texts[0].c_str());
        }
        *keys = control.n_keys;
        return st;
    };
    auto mbps = [&](double secs) { return secs > 0 ? range / 1e6 / secs : 0.0; };
    if (o.vs_photorec) drop_cache(source);
    int64_t keys = 0;
    double scan_s = 0;
    const int status = scan_once(&keys, &scan_s);
    printf("scan status %d, %lld keys, %.1f MB in %.2f s: %.1f MB/s%s\n", status,
           static_cast<long long>(keys), range / 1e6, scan_s, mbps(scan_s),
           o.vs_photorec ? " (cold)" : "");
    if (status != 0) {
        link.quit();
        return 1;
    }

    // Select everything, recover the scan into DIR, then describe what came out.
    const int64_t scan_kr = link.call([](ScanEngine &) {
        ScanContext *c = scx_get_slot(1);
        for (int i = kScanSlots; i >= 1; --i)
            if (scx_get_slot(i) && scx_get_slot(i)->folder &&
                scx_get_slot(i)->state == SCX_COMPLETED) {
                c = scx_get_slot(i);
                break;
            }
        return c ? scx_keyref(c) : int64_t(-1);
    });
    link.call([](ScanEngine &e) { return e.node_select_all(1); });
    const std::string out = o.out;
    link.call([out](ScanEngine &e) { e.set_recovery_dir(out); });
    control.clear();
    bestatus()->state = 3;
    link.post([scan_kr](ScanEngine &e) { e.recover_scan(scan_kr); });
    while (control.count_of("recover_complete:inf:") == 0)
        link.inbox().drain_until([&] { return control.count_of("recover_complete:inf:") > 0; });
    bestatus()->state = 0;
    int rstatus = 0;
    for (const sktest::RecordedCall &c : control.calls())
        if (c.selector == "recover_complete:inf:") rstatus = int(c.number);

    std::vector<Found> found;
    for (const NodeInfo &scan : children(link, kKeyrefAllScans)) {
        if (scan.keyref != scan_kr) continue;
        for (const NodeInfo &fsn : children(link, scan.keyref)) {
            const int32_t fs_type = keyref_fs_type(fsn.keyref);
            std::vector<Found> part;
            walk(link, fsn.keyref, "", fs_type, 0, part);
            // The recovery puts a file system's files below DIR, below its
            // own folder, or below the scan's folder and then its own.
            const std::string prefixes[] = {"", std::string(fsn.name) + "/",
                                            std::string(scan.name) + "/" + fsn.name + "/"};
            for (Found &f : part) {
                for (const std::string &p : prefixes)
                    if (stdfs::exists(o.out + "/" + p + f.path)) {
                        f.path = p + f.path;
                        break;
                    }
                found.push_back(f);
            }
        }
    }
    const std::string manifest = o.out + "/recovered.json";
    FILE *mf = fopen(manifest.c_str(), "w");
    if (!mf) {
        fprintf(stderr, "skscan: can't write %s\n", manifest.c_str());
        link.quit();
        return 1;
    }
    fprintf(mf, "{\"files\": [");
    int64_t intact_named = 0;
    for (size_t i = 0; i < found.size(); ++i) {
        const Found &f = found[i];
        const std::string full = o.out + "/" + f.path;
        const std::string sha = stdfs::exists(full) ? sha256_of(full) : "";
        fprintf(mf,
                "%s\n  {\"path\": %s, \"size\": %lld, \"sha256\": %s, \"start\": %lld, "
                "\"name_source\": %s, \"bad\": %s, \"end_found\": %s}",
                i ? "," : "", json_text(f.path).c_str(), static_cast<long long>(f.size),
                json_text(sha).c_str(), static_cast<long long>(f.start),
                f.fs_type == 2 ? "\"content\"" : "\"fs\"", (f.flags & NI_BAD) ? "true" : "false",
                (f.flags & NI_GOOD) ? "true" : "false");
        intact_named += (f.flags & NI_GOOD) && !(f.flags & NI_BAD);
    }
    fprintf(mf, "\n]}\n");
    fclose(mf);
    printf("recovery status %d: %zu files (%lld with their end found), manifest %s\n", rstatus,
           found.size(), static_cast<long long>(intact_named), manifest.c_str());

    int rc = rstatus == 0 ? 0 : 1;
    if (o.vs_photorec) {
        // Ours again warm (that scan is deleted), the other carver cold and
        // warm, and the medium's own read speed cold.
        int64_t k2 = 0;
        double warm_s = 0;
        const int st2 = scan_once(&k2, &warm_s);
        if (st2 == 0)
            link.call([](ScanEngine &) {
                int last = 0;
                for (int i = 1; i <= kScanSlots; ++i)
                    if (scx_get_slot(i) && scx_get_slot(i)->folder) last = i;
                ScanContext *c = last ? scx_get_slot(last) : nullptr;
                return c && scx_slots_in_use() > 1 ? scx_delete(&c) : 0;
            });
        drop_cache(source);
        const std::string types = photorec_types(link);
        printf("photorec limited to: %s\n", types.c_str());
        const double pr_cold = run_photorec(source, o.out + "/photorec", types);
        const double pr_warm = run_photorec(source, o.out + "/photorec", types);
        drop_cache(source);
        const double dd_s = run_timed({"dd", "if=" + source, "of=/dev/null", "bs=1M"}, "");
        if (pr_cold < 0 || pr_warm < 0) {
            fprintf(stderr, "skscan: photorec did not run\n");
            rc = 1;
        } else {
            printf("cold: skscan %.1f MB/s, photorec %.1f MB/s, ratio %.2f; dd bs=1M %.1f MB/s\n",
                   mbps(scan_s), mbps(pr_cold), pr_cold > 0 ? mbps(scan_s) / mbps(pr_cold) : 0,
                   mbps(dd_s));
            printf("warm: skscan %.1f MB/s, photorec %.1f MB/s, ratio %.2f\n", mbps(warm_s),
                   mbps(pr_warm), mbps(pr_warm) > 0 ? mbps(warm_s) / mbps(pr_warm) : 0);
            std::set<std::string> ours;
            for (const Found &f : found) ours.insert(sha256_of(o.out + "/" + f.path));
            const std::set<std::string> built =
                o.manifest.empty() ? std::set<std::string>{} : manifest_hashes(o.manifest);
            int64_t intact = 0, overlap = 0;
            std::vector<std::string> missed;
            for (auto &e : stdfs::recursive_directory_iterator(o.out + "/photorec")) {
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
