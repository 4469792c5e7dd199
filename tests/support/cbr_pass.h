// The content scan of a Deep Scan over an image, block by block, as the
// engine's block loop runs it (fm_attach_scan .. fm_post_scan_all), then
// every kept file extracted with the reconstruction's extract operation and
// listed in the recovery checker's manifest ({"files": [{"path", "size",
// "sha256", "start", "bad", "end_found"}]}). For module tests until the
// scan commands exist; the engine's hooks and the modules are the caller's.
#pragma once

#include "engine/control/catalog/cat_tree.h"
#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/control/scan/scan_context.h"
#include "engine/control/suspend/suspend.h"
#include "engine/filemodules/cbr/cbr.h"
#include "engine/filemodules/folders/fm_folders.h"
#include "engine/foundation/archive/archive.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/filecache/filecache.h"
#include "engine/foundation/settings/fm_registry.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/media/media.h"
#include "engine/media/readahead/readahead.h"

#include <openssl/evp.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace sktest {

struct CbrRecovered {
    std::string path;  // relative to the output folder
    int64_t size = 0;
    std::string sha256;
    int64_t start = 0;
    bool bad = false;
    bool end_found = false;
    int result = 0;  // of the extract operation
};

inline std::string sha256_hex(const std::string &bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_Digest(bytes.data(), bytes.size(), md, &n, EVP_sha256(), nullptr);
    static const char *hex = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < n; ++i) {
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

inline std::string json_text(const std::string &s) {
    std::string out = "\"";
    for (unsigned char ch : s) {
        if (ch == '"' || ch == '\\') {
            out += '\\';
            out += char(ch);
        } else if (ch < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", ch);
            out += buf;
        } else {
            out += char(ch);
        }
    }
    return out + "\"";
}

class CbrPass {
  public:
    // A Deep Scan (or scan_type) of the image in the workspace.
    CbrPass(TempFiles *workspace, const std::string &image, int32_t scan_type = SCAN_DEEP) {
        media_ = media_new(image.c_str(), "image", MEDIA_ATTACH_FILE, MEDIA_UNLISTED);
        if (!media_) return;
        scan_ = scx_new_scan(scan_type, media_, workspace);
        if (scan_) sr_set_context(&scan_->suspend, scan_->name);
    }
    ~CbrPass() {
        if (media_) media_close_reader(media_);
        sr_clear_context();
        fm_attach_scan(nullptr);
        if (scan_ && delete_scan_)
            scx_delete(&scan_);
        else if (scan_)
            scx_free(&scan_);
        if (media_) {
            media_close_fp(media_);
            media_free(&media_);
        }
    }
    CbrPass(const CbrPass &) = delete;
    CbrPass &operator=(const CbrPass &) = delete;

    bool ok() const { return scan_ && scan_->cbr; }
    // The scan's folder goes with the pass (for drivers that run many).
    void delete_on_exit() { delete_scan_ = true; }
    // The block pass reads through the reader's thread, as the engine does.
    void use_reader_thread() { threaded_ = 1; }
    ScanContext *scan() const { return scan_; }
    FileSystem *fs() const { return scan_ ? scan_->cbr : nullptr; }
    FileSystemCbr *cbr() const { return cbr_fs(fs()); }
    Media *media() const { return media_; }

    // The block pass: 0, -21 suspended at "scan", -5 aborted, -3 a
    // workspace write failed, -1 the medium could not be read. With
    // stop_after_blocks > 0 a suspend is asked after that many blocks.
    int scan_blocks(int64_t stop_after_blocks = 0) {
        if (!ok()) return -1;
        fm_attach_scan(scan_);
        if (!media_retain_fp(media_)) return -1;
        media_->byte_pos = sr_is_resuming() ? scan_->byte_pos : media_->start_pos;
        if (setup_reader(media_, nullptr, threaded_, nullptr) != 0) {
            media_release_fp(media_);
            return -1;
        }
        media_->max_read = rd_max_request(media_->rd);
        file_clear_write_failed();
        cbr_scan_reset(fs());
        cbr_scan_begin(fs());
        bestatus_set_can_suspend(1);
        int status = 0;
        int64_t blocks = 0;
        const int32_t step = media_->io_block_size > 0 ? media_->io_block_size : 512;
        RdSlide slide;
        rd_slide_begin(&slide, media_->rd, media_->max_read, step);
        while (media_->byte_pos < media_->stop_pos) {
            if (stop_after_blocks > 0 && blocks == stop_after_blocks) bestatus()->suspend_flag = 1;
            if (sr_checkpoint("scan") == 1) {
                status = -21;
                break;
            }
            if (bestatus()->abort_flag) {
                status = -5;
                break;
            }
            if (slide.reader != media_->rd)
                rd_slide_begin(&slide, media_->rd, media_->max_read, step);
            const uint8_t *view = rd_slide_next(&slide, &media_->max_read_got);
            if (view) {
                media_->data_pos = media_->byte_pos;
                media_->byte_pos += step;
            }
            if (!view || media_->max_read_got <= 0) {
                status = -1;
                break;
            }
            media_->data = const_cast<uint8_t *>(view);
            cbr_detect_starts(fs());
            ++blocks;
            if (file_write_failed()) {
                status = -3;
                break;
            }
        }
        if (slide.reader == media_->rd) rd_slide_end(&slide);
        bestatus_set_can_suspend(0);
        if (status == -21) scan_->state = SCX_SUSPENDING;
        cbr_scan_end(fs());
        media_->data = nullptr;
        scan_->byte_pos = media_->byte_pos;
        media_close_reader(media_);
        media_release_fp(media_);
        return status;
    }

    // Post-processing and the modules' analyses: 0, -21 or an error. The
    // reader stays open for the modules' parse reads.
    int post(int32_t keep_bad_files = 1) {
        if (!ok()) return -1;
        const std::string node = std::string("Scanning/") + cbr_get_name();
        fm_property_set_int_by_path(node.c_str(), "keep_bad_files", keep_bad_files);
        if (!media_->rd) {
            if (setup_reader(media_, nullptr, 0, nullptr) != 0) return -1;
            media_->max_read = rd_max_request(media_->rd);
        }
        media_retain_fp(media_);
        bestatus_set_can_suspend(1);
        const int rc = scx_postprocess(scan_);
        bestatus_set_can_suspend(0);
        if (rc != -21) fm_post_scan_all();
        media_release_fp(media_);
        return rc;
    }

    // What a suspended scan goes through before it resumes in a restarted
    // backend: the reconstruction state is written to the "cbr" block,
    // forgotten, read back (its files reopened from their states), and the
    // resume begins. 0, or the reading's failure.
    int archive_roundtrip(const std::string &path) {
        const int rc = archive_save(path);
        return rc != 0 ? rc : archive_load(path);
    }
    int archive_save(const std::string &path) {
        if (!cbr()) return -1;
        Archive *a = archive_new(path.c_str(), 0, 0);
        if (!a) return -1;
        const int rc = cbr_archive_write(fs(), a);
        archive_free(&a);
        return rc;
    }
    int archive_load(const std::string &path) {
        FileSystemCbr *c = cbr();
        if (!c) return -1;
        for (File **f : {&c->span_fp, &c->zspan_fp, &c->gaps_fp, &c->names_fp, &c->span_in})
            file_free(f);
        std::memset(&c->n_spans, 0xA5, offsetof(FileSystemCbr, _cbr_archive_end) -
                                            offsetof(FileSystemCbr, n_spans));
        Archive *a = archive_new(path.c_str(), 1, 0);
        if (!a) return -1;
        const int rc = cbr_archive_read(fs(), a);
        archive_free(&a);
        if (rc == 0 && sr_checkpoint_name() && sr_checkpoint_name()[0]) sr_begin_resume();
        return rc;
    }

    int run() {
        const int rc = scan_blocks();
        return rc != 0 ? rc : post();
    }

    // Every file node of the catalog, in key order, extracted to out_dir.
    std::vector<CbrRecovered> extract_all(const std::string &out_dir) {
        std::vector<CbrRecovered> files;
        FileSystem *f = fs();
        if (!f || cat_open(f, CAT_READ_CACHED) != 0) return files;
        media_retain_fp(media_);
        const int64_t n = f->key_cache ? f->key_cache->count : 0;
        for (int64_t kn = 0; kn < n; ++kn) {
            CatKey *key = cat_get_key_by_num(f, kn, 0);
            if (!key || (key->flags & CK_FOLDER)) continue;
            CatKey k = *key;
            CatExtra *e = cat_get_extra(f, &k, 0);
            if (!e) continue;
            CatExtra extra = *e;
            char rel[2048];
            if (cat_key_path(f, &k, rel, int32_t(sizeof rel)) < 0) continue;
            CbrRecovered r;
            r.path = rel;
            while (!r.path.empty() && r.path[0] == '/') r.path.erase(0, 1);
            r.start = extra.file.run.start * 512;
            r.bad = (k.flags & CK_BAD) != 0;
            r.end_found = (k.flags & CK_GOOD) != 0;
            const std::filesystem::path out = std::filesystem::path(out_dir) / r.path;
            std::filesystem::create_directories(out.parent_path());
            File *o = file_open(out.c_str(), "w", FILE_TYPE_STDIO);
            if (!o) continue;
            int32_t problems = 0;
            r.result = cbr_extract_file(f, o, &k, &extra, 0, r.path.c_str(), &problems);
            file_close_status(o);
            file_free(&o);
            std::ifstream in(out, std::ios::binary);
            const std::string bytes((std::istreambuf_iterator<char>(in)),
                                    std::istreambuf_iterator<char>());
            r.size = int64_t(bytes.size());
            r.sha256 = sha256_hex(bytes);
            files.push_back(r);
        }
        media_release_fp(media_);
        cat_close(f);
        return files;
    }

    // The checker's RECOVERED file.
    static bool write_manifest(const std::vector<CbrRecovered> &files, const std::string &path) {
        std::ofstream out(path, std::ios::trunc);
        out << "{\"files\": [";
        for (size_t i = 0; i < files.size(); ++i) {
            const CbrRecovered &r = files[i];
            out << (i ? ",\n  " : "\n  ") << "{\"path\": " << json_text(r.path)
                << ", \"size\": " << r.size << ", \"sha256\": \"" << r.sha256
                << "\", \"start\": " << r.start << ", \"bad\": " << (r.bad ? "true" : "false")
                << ", \"end_found\": " << (r.end_found ? "true" : "false") << "}";
        }
        out << "\n]}\n";
        return bool(out);
    }

  private:
    Media *media_ = nullptr;
    ScanContext *scan_ = nullptr;
    bool delete_scan_ = false;
    int threaded_ = 0;
};

}  // namespace sktest
