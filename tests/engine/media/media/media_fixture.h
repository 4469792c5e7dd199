// What the media tests share: every record a test adds to the process-wide
// media list is freed when the test ends, and postings of the media
// notifications are counted.
#pragma once

#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/notify/notify.h"
#include "engine/media/media/media.h"
#include "tests/support/temp_files.h"

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace sktest {

inline std::vector<Media *> media_list_snapshot() {
    MemBuf *all = media_get_all();
    std::vector<Media *> out;
    for (int32_t i = 0; i < all->count; ++i)
        out.push_back(reinterpret_cast<Media **>(all->data)[i]);
    membuf_free(all);
    return out;
}

// Counts "NewMedia" and "MediaChanged" postings by record.
class MediaNotes {
  public:
    MediaNotes() {
        notify_observe("NewMedia", on_note, this);
        notify_observe("MediaChanged", on_note, this);
    }
    ~MediaNotes() {
        notify_unobserve("NewMedia", on_note, this);
        notify_unobserve("MediaChanged", on_note, this);
    }
    int count(const std::string &name, const Media *m = nullptr) {
        std::lock_guard<std::mutex> hold(mutex_);
        int n = 0;
        for (const auto &note : notes_)
            if (note.first == name && (!m || note.second == m)) ++n;
        return n;
    }
    int total() {
        std::lock_guard<std::mutex> hold(mutex_);
        return int(notes_.size());
    }

  private:
    static void on_note(const char *name, void *object, void *self) {
        auto *me = static_cast<MediaNotes *>(self);
        std::lock_guard<std::mutex> hold(me->mutex_);
        me->notes_.emplace_back(name, static_cast<Media *>(object));
    }
    std::mutex mutex_;
    std::vector<std::pair<std::string, Media *>> notes_;
};

class MediaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (Media *m : media_list_snapshot()) before_.insert(m);
    }
    void TearDown() override {
        for (Media *m : media_list_snapshot())
            if (!before_.count(m)) media_free(&m);
    }
    std::string file_path(const std::string &name) const { return (dir_.path() / name).string(); }

    TempDir dir_{"media"};

  private:
    std::set<Media *> before_;
};

}  // namespace sktest
