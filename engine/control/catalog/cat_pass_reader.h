// Names and extra records of keys for passes over a whole catalog. The
// keys come in catalog order while their names and extras lie in scan
// order, so every read lands elsewhere: unbuffered descriptor reads of just
// the record, instead of refilling a stream buffer per key.
#pragma once

#include "engine/control/catalog/cat_records.h"

#include <cstdint>

struct File;
struct FileSystem;

class CatPassReader {
  public:
    // Opens "names" and "extra" of the file system's folder.
    explicit CatPassReader(FileSystem *fs);
    ~CatPassReader();
    CatPassReader(const CatPassReader &) = delete;
    CatPassReader &operator=(const CatPassReader &) = delete;

    bool ok() const { return names_ && extra_; }
    // The name as cat_get_name answers it (converted, cut to 255 bytes):
    // its length, or -1.
    int name(const CatKey *key, char *dst, int size);
    bool extra(const CatKey *key, CatExtra *out);

  private:
    FileSystem *fs_;
    File *names_ = nullptr, *extra_ = nullptr;
    int64_t names_size_ = 0, extra_size_ = 0;
};
