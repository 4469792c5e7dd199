#include "engine/control/catalog/cat_pass_reader.h"

#include "engine/control/catalog/catalog.h"
#include "engine/control/fs/file_system.h"
#include "engine/foundation/file/file.h"
#include "engine/foundation/tempfiles/tempfiles.h"
#include "engine/foundation/textconv/charset.h"

#include <cstring>

CatPassReader::CatPassReader(FileSystem *fs) : fs_(fs) {
    if (!fs || !fs->folder) return;
    names_ = tf_open(fs->folder, "names", "rb", FILE_TYPE_FD);
    extra_ = tf_open(fs->folder, "extra", "rb", FILE_TYPE_FD);
    names_size_ = names_ ? file_size(names_) : 0;
    extra_size_ = extra_ ? file_size(extra_) : 0;
}

CatPassReader::~CatPassReader() {
    file_free(&names_);
    file_free(&extra_);
}

int CatPassReader::name(const CatKey *key, char *dst, int size) {
    if (!names_ || !key || !dst || size <= 0) return -1;
    dst[0] = 0;
    if ((key->flags & CK_SYNTHETIC) || key->name_offset < 0 || key->name_offset >= names_size_)
        return -1;
    uint8_t buf[257];
    const int64_t left = names_size_ - key->name_offset;
    const int32_t want = int32_t(left < 257 ? left : 257);
    const int32_t got = file_read_at(names_, buf, want, key->name_offset);
    if (got < 1) return -1;
    int len = buf[0] < got - 1 ? buf[0] : got - 1;
    const char *text = reinterpret_cast<const char *>(buf + 1);
    char utf8[3 * kCatNameMax + 1];
    if (fs_->name_encoding == 1 || fs_->name_encoding == 2) {
        if (macroman_to_utf8(buf + 1, size_t(len), utf8, sizeof utf8) != 0) utf8[0] = 0;
        text = utf8;
        // Converted names are cut on a character boundary, stored ones as
        // they are.
        len = int(strlen(utf8));
        const int total = len;
        if (len > kCatNameMax) len = kCatNameMax;
        if (len > size - 1) len = size - 1;
        while (len > 0 && len < total && (uint8_t(utf8[len]) & 0xC0) == 0x80) --len;
    } else if (len > size - 1) {
        len = size - 1;
    }
    memcpy(dst, text, size_t(len));
    dst[len] = 0;
    return len;
}

bool CatPassReader::extra(const CatKey *key, CatExtra *out) {
    constexpr int64_t size = int64_t(sizeof(CatExtra));
    if (!extra_ || !key || key->extra_index < 0 || key->extra_index > INT64_MAX / size)
        return false;
    const int64_t pos = key->extra_index * size;
    if (extra_size_ < size || pos > extra_size_ - size) return false;
    return file_read_full_at(extra_, out, int32_t(size), pos) == 0;
}
