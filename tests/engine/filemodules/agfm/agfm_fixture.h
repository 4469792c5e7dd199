// Learned-type tests: the definition-driven module's environment (home and
// user folder of their own), sample files written by the tests, and the
// requests called as the engine calls them.
#pragma once

#include "engine/filemodules/agfm/agfm.h"
#include "engine/foundation/membuf/membuf.h"
#include "tests/engine/filemodules/gfm/gfm_module_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace sktest {

// A reply of add, remove or enable.
struct AgfmReply {
    // Stays all zero unless ok is set, so a test should check ok before it trusts a zero here.
    AutoGfmTechInfo tech{};
    std::vector<AutoGfmFileInfo> files;
    bool ok = false;
};

// Wraps the requests so that a test deals in paths, serials and AgfmReply values. The helpers
// build the request buffers and release them, and take() releases the replies.
class AgfmTest : public GfmModuleTest {
  protected:
    void SetUp() override {
        GfmModuleTest::SetUp();
        // A fatal failure here makes GoogleTest skip the test body, so the tests can count on a
        // registered module.
        ASSERT_NE(registered(), nullptr);
    }
    void TearDown() override {
        // The analyses go first, while the environment that the base class set up still exists.
        agfm_forget_all();
        GfmModuleTest::TearDown();
    }

    // Looks a title up among the installed definitions. With duplicates the last one is returned,
    // and count tells how many there were. The result points into the module's table and is not a
    // copy.
    const GfmDefinition *installed(const char *title, int *count = nullptr) {
        const GfmModule *m = gfm_module();
        const GfmDefinition *found = nullptr;
        int n = 0;
        for (int32_t i = 0; m && i < m->count; ++i)
            if (m->table[i].installed && std::strcmp(m->table[i].title, title) == 0) {
                found = &m->table[i];
                ++n;
            }
        if (count) *count = n;
        return found;
    }
    // Takes ownership of a reply and frees it, whether or not it is well formed. A null reply
    // gives ok = false.
    static AgfmReply take(MemBuf *mb) {
        AgfmReply r;
        if (!mb) return r;
        const size_t n = size_t(mb->count);
        // A reply is one technical record followed by zero or more file records. The first test
        // must come first, as the unsigned subtraction would wrap on a shorter buffer.
        if (n >= sizeof(AutoGfmTechInfo) &&
            (n - sizeof(AutoGfmTechInfo)) % sizeof(AutoGfmFileInfo) == 0) {
            std::memcpy(&r.tech, mb->data, sizeof r.tech);
            r.files.resize((n - sizeof(AutoGfmTechInfo)) / sizeof(AutoGfmFileInfo));
            if (!r.files.empty())
                std::memcpy(r.files.data(), mb->data + sizeof(AutoGfmTechInfo),
                            r.files.size() * sizeof(AutoGfmFileInfo));
            r.ok = true;
        }
        membuf_free(mb);
        return r;
    }
    // Builds the request list of an add; the caller frees it.
    static MemBuf *entries(const std::vector<std::pair<std::string, int32_t>> &list) {
        MemBuf *mb = membuf_alloc(0, 0);
        // Set before the first append, so that a count of 1 below means one whole entry.
        mb->element_size = kAgfmSampleEntrySize;
        for (const auto &[p, serial] : list) {
            AgfmSampleEntry e{};
            std::strncpy(e.path, p.c_str(), sizeof e.path - 1);
            e.serial = serial;
            membuf_append(mb, &e, 1);
        }
        return mb;
    }
    // Serials run on from first_serial in path order: three paths from 1 get 1, 2 and 3, including
    // those that are refused.
    AgfmReply add(int32_t id, const std::vector<std::string> &paths, int32_t first_serial = 1) {
        std::vector<std::pair<std::string, int32_t>> list;
        for (size_t i = 0; i < paths.size(); ++i)
            list.emplace_back(paths[i], first_serial + int32_t(i));
        MemBuf *mb = entries(list);
        AgfmReply r = take(agfm_add_files_by_id(id, mb));
        // The request does not take over the list, so it is freed here, apart from the reply.
        membuf_free(mb);
        return r;
    }
    AgfmReply remove(int32_t id, const std::vector<int32_t> &serials) {
        MemBuf *mb = membuf_alloc(0, 0);
        mb->element_size = 4;
        for (int32_t s : serials) membuf_append(mb, &s, 1);
        AgfmReply r = take(agfm_remove_files_by_id(id, mb));
        membuf_free(mb);
        return r;
    }
    // Reads the messages by their count, without relying on a terminator, and does not free the
    // buffer. An unknown analysis and one without messages both give an empty string.
    static std::string last_error(int32_t id) {
        MemBuf *mb = agfm_last_error_by_id(id);
        return mb && mb->count > 0 ? std::string(mb->data, size_t(mb->count)) : std::string();
    }
    static void set_info(int32_t id, const char *title, const char *folder, const char *tmpl,
                         const char *ext, int64_t max_size = 0, int use_end = 0) {
        AutoGfmInfo info{};
        std::strncpy(info.title, title, sizeof info.title - 1);
        std::strncpy(info.folder, folder, sizeof info.folder - 1);
        std::strncpy(info.name_template, tmpl, sizeof info.name_template - 1);
        std::strncpy(info.extension, ext, sizeof info.extension - 1);
        info.max_file_size = max_size;
        info.use_end_pattern = use_end;
        // A failure ends only this function; the calling test goes on.
        ASSERT_EQ(agfm_set_info_by_id(id, &info), 0);
    }

    // A sample: head bytes, then filler that differs from every other
    // sample's at each offset (seed k), size bytes in all, then tail.
    std::string sample(const std::string &name, const std::string &head, size_t size, int k,
                       const std::string &tail = "") {
        std::string data(size, 0);
        // Since 101 is odd, two seeds differ at every offset unless they are a multiple of 256
        // apart: at offset 0 seed 0 gives 7 and seed 1 gives 108.
        for (size_t i = 0; i < size; ++i) data[i] = char((i * 31 + size_t(k) * 101 + 7) & 0xFF);
        data.replace(0, head.size(), head);
        // The tail overwrites the last bytes and does not lengthen the file: in 3,000 bytes "ENDX"
        // starts at 2,996. Neither head nor tail may be longer than size.
        if (!tail.empty()) data.replace(size - tail.size(), tail.size(), tail);
        const std::string p = path(name);
        write_text(p, data);
        return p;
    }
};

}  // namespace sktest
