// Definition-file tests: a fresh settings tree and source table, a module
// record of our own (not the registry's), reports recorded, and helpers that
// write enciphered definition files the way users and the learned types do.
#pragma once

#include "engine/control/bridge/fe_report.h"
#include "engine/filemodules/gfm/gfm_cipher.h"
#include "engine/filemodules/gfm/gfm_defs.h"
#include "engine/foundation/fmsrc/fm_src.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/engine/foundation/settings/registry_fixture.h"
#include "tests/support/recording_control.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

namespace sktest {

// Pairs with new_gfm_module(): the record comes from calloc, so it goes back through free, and no
// destructor runs. The table has to be cleared first, because free releases the record alone and
// not what its table entries hold.
struct GfmModuleFree {
    void operator()(GfmModule *m) const {
        gfm_table_clear(m);
        std::free(m);
    }
};
using GfmModulePtr = std::unique_ptr<GfmModule, GfmModuleFree>;

// Builds the record without registering it, so tests can load files into it while the registry
// stays untouched. calloc zeroes every field; reuse_slot is then set to -1 because the 0 it would
// be left with is also a valid table index.
inline GfmModulePtr new_gfm_module() {
    GfmModule *m = static_cast<GfmModule *>(std::calloc(1, sizeof(GfmModule)));
    m->head.fm_id = fm_code("gfm ");
    m->reuse_slot = -1;
    return GfmModulePtr(m);
}

// The stored form of body under key (the setting's default when null).
inline std::string encipher_text(const std::string &body, const char *header = "gfm file test",
                                 const char *key_hex = nullptr) {
    uint8_t key[kGfmKeyBytes];
    gfm_key_from_hex(key_hex ? key_hex : kGfmDefaultKeyHex, key);
    MemBuf *in = membuf_alloc(0, 0);
    MemBuf *out = membuf_alloc(0, 0);
    // An empty body leaves the input buffer at count 0, so the cipher still runs and gives the
    // stored form of an empty file.
    if (!body.empty()) membuf_append(in, body.data(), int32_t(body.size()));
    std::string text;
    // If enciphering fails the result is an empty string; nothing is reported here, so the failure
    // shows up later, when the file is loaded.
    if (gfm_encipher_with_key(in, out, header, key) == 0)
        text.assign(out->data, size_t(out->count));
    membuf_free(in);
    membuf_free(out);
    return text;
}

inline void write_text(const std::string &path, const std::string &text) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are on disk
    // before the caller loads the file. Binary mode keeps enciphered bytes from being translated
    // as line ends.
    std::ofstream(path, std::ios::binary) << text;
}

class GfmTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        fm_src_table_init();
        fe_set_control(&control, &control, pthread_self());
        m = new_gfm_module();
    }
    void TearDown() override {
        // The deleter clears the definition table here, while the sources that definitions refer
        // to by index are still present; the sources are released after it, from index 1.
        m.reset();
        for (int32_t i = 1; i < fm_src_count(); ++i)
            if (FmSrc *s = fm_src_by_index(i)) fm_src_release(s);
        // The control is a member of this fixture and dies with it, so the bridge has to let go of
        // its address first.
        fe_set_control(nullptr, nullptr, pthread_self());
        RegistryTest::TearDown();
    }
    // Writes body enciphered as dir/name and loads it with kind.
    int load(const std::string &name, const std::string &body, int kind = GFM_KIND_BUNDLE) {
        std::string path = (dir.path() / name).string();
        write_text(path, encipher_text(body));
        return gfm_load_file_kind(m.get(), path.c_str(), kind);
    }
    std::vector<std::string> reports(const char *selector) {
        std::vector<std::string> out;
        for (const RecordedCall &c : control.calls())
            if (c.selector == selector) out.push_back(c.texts.at(0));
        return out;
    }
    bool reported(const char *selector, const std::string &part) {
        for (const std::string &t : reports(selector))
            if (t.find(part) != std::string::npos) return true;
        return false;
    }
    // Index of the installed definition titled title, or -1.
    int find(const char *title) {
        // Uninstalled slots are passed over, so a title left behind in one does not count as
        // found.
        for (int32_t i = 0; i < m->count; ++i)
            if (m->table[i].installed && std::strcmp(m->table[i].title, title) == 0) return i;
        return -1;
    }

    RecordingControl control;
    GfmModulePtr m;
    TempDir dir{"skgfm"};
};

// One definition's text.
inline std::string def_text(const std::string &title, const std::string &folder,
                            const std::string &start, const std::string &extra = "",
                            const std::string &name = "") {
    // The start pattern is pasted as given: hex bytes such as 41 42 go in bare, text needs its own
    // quotes. Anything in extra must end with a newline, or the next definition's Title would run
    // on from it. With folder "Alpha" and no name, the template becomes "Alpha.bin".
    std::string t = "Title: \"" + title + "\"\n";
    if (!folder.empty()) t += "Folder: \"" + folder + "\"\n";
    t += "ParentFolder: \"Documents\"\n";
    t += "NameTemplate: \"" + (name.empty() ? folder : name) + ".bin\"\n";
    t += "StartPattern: " + start + "\n" + extra;
    return t;
}

}  // namespace sktest
