// Recognisers of B-tree leaf nodes and of single catalog records. Every read
// is checked against the node size under test and the buffer.
#include "engine/filesystems/hfs/hfs_be.h"
#include "engine/filesystems/hfs/hfs_fs.h"

#include <algorithm>
#include <cstring>

namespace {

// A node holds one kind of record, so walk_size fixes the code at the first record and refuses a
// mix. The order of the values counts: the HFS+ catalog test refuses by code > NC_HFSP_CAT.
enum NodeCode {
    NC_NONE = 0,
    NC_HFSP_CAT = 1,
    NC_HFS_CAT = 2,
    NC_HFSP_EXT = 3,
    NC_HFS_EXT = 4,
    NC_HFSP_ATTR = 5,
    NC_REJECT = 6
};
static_assert(NC_NONE == kHfsNodeCodeNone);

// An HFS record type is one byte followed by a zero byte, so type 2 reads as 0x200 in a big-endian
// word.
bool hfs_type_word(unsigned v) {
    return v == 0x100 || v == 0x200 || v == 0x300 || v == 0x400;
}

// Walks the n records of a node of size t; false when the size is refused.
bool walk_size(FileSystemHfs *fs, const uint8_t *b, size_t t, int n, bool attrs_on) {
    fs->node_code = NC_NONE;
    // The last offset entry belongs to the first record, which directly follows the 14-byte
    // descriptor. A 14 at t - 2 is therefore the sign that a node of size t may end here.
    if (be16(b + t - 2) != 14) return false;
    if (n == 0) return true;
    // The offset table (n records and the free-space entry) must stay above
    // the descriptor.
    if (size_t(2 * n + 2) + 14 > t) return false;
    // With t 4096 and n 3 the record entries lie at 4094, 4092 and 4090 and the free-space entry
    // at 4088, which is also lim.
    size_t o = 14;
    for (int j = 0; j < n; ++j) {
        const size_t entry = t - 2 - 2 * size_t(j);  // this record's offset entry
        const size_t next_entry = entry - 2;
        // Bytes of this record that may be read lie below the table.
        const size_t lim = t - 2 - 2 * size_t(n);
        if (o + 2 > lim) return false;
        // The same bytes are read as a one-byte HFS key length and as a two-byte HFS+ one. The
        // first test that matches below decides, so the order of the tests matters.
        const unsigned m = b[o];
        const size_t k = be16(b + o);
        auto in = [&](size_t at, size_t len) { return at + len <= lim; };
        if (k > 5 && in(o + k + 2, 2) && be16(b + o + k + 2) >= 1 && be16(b + o + k + 2) <= 4) {
            if (fs->node_code > NC_HFSP_CAT) return false;
            fs->node_code = NC_HFSP_CAT;
            const unsigned type = be16(b + o + k + 2);
            ++fs->n_hfsp_cat_records[type - 1];
            if (type == 1 && in(o + 2, 4) && be32(b + o + 2) == 1) {
                // 516 is the parent id, the name length and 255 units: 4 + 2 + 510. The name is
                // kept with its length word, hence k - 4 bytes from o + 6.
                if (k < 4 || k > 516) return false;
                memset(fs->tmp_hfsp_vol_name, 0, sizeof fs->tmp_hfsp_vol_name);
                memcpy(fs->tmp_hfsp_vol_name, b + o + 6, k - 4);
                fs->hfsp_root_folder_flag = 1;
                ++fs->n_hfsp_root_folders;
            }
        } else if (m >= 6 && m <= 38 && in((o + m + 2) & ~size_t(1), 2) &&
                   hfs_type_word(be16(b + ((o + m + 2) & ~size_t(1))))) {
            if (fs->node_code != NC_NONE && fs->node_code != NC_HFS_CAT) return false;
            fs->node_code = NC_HFS_CAT;
            // HFS pads the key to an even offset: at o 14 a key length of 10 or 11 puts the type
            // word at 26. The type is its high byte.
            const unsigned type = be16(b + ((o + m + 2) & ~size_t(1))) >> 8;
            ++fs->n_hfs_cat_records[type - 1];
            if (type == 1 && in(o + 2, 4) && be32(b + o + 2) == 1 && in(o + 6, 1)) {
                memset(fs->tmp_hfs_vol_name, 0, sizeof fs->tmp_hfs_vol_name);
                const size_t len = std::min<size_t>({size_t(b[o + 6]) + 1, 32, lim - (o + 6)});
                memcpy(fs->tmp_hfs_vol_name, b + o + 6, len);
                fs->hfs_root_folder_flag = 1;
                ++fs->n_hfs_root_folders;
            }
        } else if (k == 10 && in(o, 4) && b[o + 3] == 0 && (b[o + 2] == 0 || b[o + 2] == 0xFF)) {
            if (fs->node_code != NC_NONE && fs->node_code != NC_HFSP_EXT) return false;
            fs->node_code = NC_HFSP_EXT;
            ++fs->n_hfsp_extents_ovf;
        } else if (m == 7 && (b[o + 1] == 0 || b[o + 1] == 0xFF)) {
            // A key length of 7 also passes the range of the HFS catalog test above, so this
            // branch is reached when no catalog type word follows the key.
            if (fs->node_code != NC_NONE && fs->node_code != NC_HFS_EXT) return false;
            fs->node_code = NC_HFS_EXT;
            ++fs->n_hfs_extents_ovf;
        } else if (k >= 12 && k <= 266 && in(o, 14) && be16(b + o + 2) == 0 &&
                   be16(b + o + 12) >= 1 && be16(b + o + 12) <= 127) {
            if (!attrs_on || (fs->node_code != NC_NONE && fs->node_code != NC_HFSP_ATTR))
                return false;
            fs->node_code = NC_HFSP_ATTR;
        } else {
            fs->node_code = NC_REJECT;
            return false;
        }
        // For the last record this is the free-space offset. Requiring growth of at least 8 keeps
        // the walk moving forward.
        const size_t next = be16(b + next_entry);
        if (next < o + 8 || next > next_entry) return false;
        o = next;
    }
    return true;
}

}  // namespace

// The smallest size that walk_size accepts is taken as the node's size. A leaf descriptor earns 16
// points and the fitting size 16 more, 32 of 32; without a fit the points cannot rise above -16.
uint32_t hfs_leaf_score(FileSystemHfs *fs, const uint8_t *b, size_t length) {
    if (!fs || !b || length < 14) return hfs_pack(-32, 16);
    int s = 0;
    s += b[8] == 0xFF ? 8 : -8;
    s += b[9] == 1 ? 8 : -8;
    if (be16(b + 12)) s -= 16;
    const int records = be16(b + 10);
    if (records == 0) s -= 16;
    const int n = std::min(records, 3276);
    fs->hfs_root_folder_flag = 0;
    fs->hfsp_root_folder_flag = 0;
    // Attribute leaves are always taken: they hold the data of compressed
    // files, whatever the setting says about the other attributes.
    const bool attrs_on = true;
    int fit = -1;
    for (int i = 0; i < 7 && fit < 0; ++i) {
        const size_t t = size_t(512) << i;
        if (t > length || t > size_t(kHfsMaxNode)) break;
        // What walk_size does first, without the call: most sizes stop here.
        if (be16(b + t - 2) != 14) {
            fs->node_code = NC_NONE;
            continue;
        }
        if (walk_size(fs, b, t, n, attrs_on)) fit = i;
    }
    if (fit < 0) return hfs_pack(s - 32, 16);
    const uint32_t score = hfs_pack(s + 16, 32);
    if (s + 16 > 0) {
        ++fs->nodesize_count[fit];
        fs->nodesize = 512 << fit;
        // The temporary name becomes the volume name only with a better score than the one kept; a
        // tie leaves the earlier name in place.
        if (fs->hfs_root_folder_flag && hfs_points(score) > hfs_points(fs->hfs_root_folder_score)) {
            fs->hfs_root_folder_score = score;
            memcpy(fs->hfs_vol_name, fs->tmp_hfs_vol_name, sizeof fs->hfs_vol_name);
        }
        if (fs->hfsp_root_folder_flag &&
            hfs_points(score) > hfs_points(fs->hfsp_root_folder_score)) {
            fs->hfsp_root_folder_score = score;
            memcpy(fs->hfsp_vol_name, fs->tmp_hfsp_vol_name, sizeof fs->hfsp_vol_name);
        }
    }
    return score;
}

uint32_t hfs_cat_record_score(const uint8_t *b, size_t length, int *type, const uint8_t **record) {
    if (type) *type = 0;
    if (record) *record = nullptr;
    if (!b || length < 8) return 0;
    const size_t k = be16(b);
    const size_t l = be16(b + 6);
    // The key length covers parent id, name length and name: 10 units make 4 + 2 + 20 = 26. The
    // last test keeps the type word, at k + 2, inside the buffer.
    if (k > 516 || k != 2 * l + 6 || k + 4 > length) return 0;
    const unsigned t = be16(b + k + 2);
    if (t != 1 && t != 2) return 0;
    // Both outputs are filled before the name is judged, so a caller has to look at the points
    // too.
    if (type) *type = int(t);
    if (record) *record = b + k + 2;
    if (k < 7) return hfs_pack(-8, 8);
    int f = 4;
    if (l >= 2 && l <= 32) f += 4;
    if (l < 2) return hfs_pack(f, 8);
    size_t plain = 0;
    for (size_t i = 0; i < l; ++i) {
        const uint8_t *c = b + 8 + 2 * i;
        if (c[0] == 0 && c[1] >= 32 && c[1] <= 126) ++plain;
    }
    // More than nine tenths of the units must be printable ASCII: all 10 of 10, or 19 of 20.
    return plain * 10 > l * 9 ? hfs_pack(f + 4, 12) : hfs_pack(f, 8);
}
