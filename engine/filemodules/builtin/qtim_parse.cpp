/*
 * Walks a QuickTime-family file atom by atom to find its end, subtype, title and protection mark.
 * Each header gives a size and a type; the sorted table of known atoms tells whether a type is
 * accepted and whether it has children. qtim_walk reads the top level and one level of children,
 * counting known atoms in a QtimWalk, then scans the measured range for drms. An unknown type ends
 * the file well only after enough known atoms, otherwise the walk fails. After a failure pos tells
 * how far it came; after success end is the result.
 */
#include "engine/filemodules/builtin/video_parse.h"

#include <algorithm>
#include <cstring>
#include <iterator>

namespace {

constexpr uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
uint64_t be64(const uint8_t *p) {
    return uint64_t(be32(p)) << 32 | be32(p + 4);
}
// Casting to uint8_t first keeps a char above 0x7F from sign-extending into the bytes before it.
// The result equals be32 of the same four bytes in a file, so both can be compared directly.
constexpr uint32_t cc(const char *s) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 |
           uint32_t(uint8_t(s[2])) << 8 | uint32_t(uint8_t(s[3]));
}

constexpr uint32_t kFtyp = cc("ftyp"), kMdat = cc("mdat"), kMoov = cc("moov"), kWide = cc("wide"),
                   kJp = cc("jP  "), kUdta = cc("udta"), kMeta = cc("meta"), kIlst = cc("ilst"),
                   kNam = cc("\xA9nam"), kDrms = cc("drms"), kStsd = cc("stsd");

struct Named {
    const char *type;
    // 1 when the atom's body is itself read as a run of atoms, so that qtim_walk and drm_scan look
    // inside.
    uint8_t container;
};
// A type missing here counts as unknown and can end or reject a file, so adding or removing one
// changes which files are kept.
const Named kNamed[] = {{"  in", 1},
                        {"  ty", 0},
                        {"AllF", 0},
                        {"CURS", 0},
                        {"PICT", 0},
                        {"SelO", 0},
                        {"TAGS", 0},
                        {"WLOC", 0},
                        {"acky", 0},
                        {"actn", 0},
                        {"alis", 0},
                        {"altd", 0},
                        {"altt", 0},
                        {"arng", 0},
                        {"auto", 0},
                        {"beha", 1},
                        {"bufr", 0},
                        {"burl", 0},
                        {"bwal", 0},
                        {"bwmg", 0},
                        {"chap", 0},
                        {"clik", 0},
                        {"clip", 1},
                        {"clon", 0},
                        {"clpb", 0},
                        {"clpd", 0},
                        {"cmov", 0},
                        {"cmvd", 0},
                        {"co64", 0},
                        {"code", 0},
                        {"conn", 0},
                        {"crgn", 0},
                        {"crsr", 0},
                        {"cspd", 0},
                        {"ctab", 0},
                        {"ctts", 0},
                        {"cufa", 0},
                        {"cust", 0},
                        {"cuvw", 0},
                        {"dasz", 0},
                        {"data", 0},
                        {"daty", 0},
                        {"dcom", 0},
                        {"defi", 0},
                        {"delm", 0},
                        {"desc", 0},
                        {"dflt", 1},
                        {"dimm", 0},
                        {"dinf", 1},
                        {"dmax", 0},
                        {"dmed", 0},
                        {"dntr", 0},
                        {"drct", 0},
                        {"dref", 0},
                        {"drep", 0},
                        {"drfc", 0},
                        {"drms", 1},
                        {"drti", 0},
                        {"drto", 0},
                        {"drtt", 0},
                        {"dura", 0},
                        {"edts", 1},
                        {"elst", 0},
                        {"end ", 0},
                        {"enda", 0},
                        {"enfs", 0},
                        {"erec", 0},
                        {"err ", 0},
                        {"esds", 0},
                        {"evnt", 0},
                        {"expo", 1},
                        {"expr", 0},
                        {"ext ", 0},
                        {"fcon", 0},
                        {"fit ", 0},
                        {"flag", 0},
                        {"flap", 0},
                        {"flov", 1},
                        {"fov ", 0},
                        {"free", 0},
                        {"frma", 0},
                        {"ftyp", 0},
                        {"gmhd", 1},
                        {"gmin", 0},
                        {"hdlr", 0},
                        {"hinf", 1},
                        {"hint", 0},
                        {"hlit", 0},
                        {"hmhd", 0},
                        {"hnti", 0},
                        {"hots", 1},
                        {"href", 0},
                        {"hsin", 0},
                        {"hspa", 1},
                        {"hstr", 0},
                        {"ht  ", 0},
                        {"http", 0},
                        {"htxt", 1},
                        {"iccp", 0},
                        {"icnd", 0},
                        {"id  ", 0},
                        {"idat", 0},
                        {"idsc", 0},
                        {"iicc", 0},
                        {"ilac", 0},
                        {"ilst", 1},
                        {"imag", 1},
                        {"imap", 1},
                        {"imct", 1},
                        {"imda", 0},
                        {"imgp", 1},
                        {"imgr", 0},
                        {"imob", 0},
                        {"impn", 0},
                        {"imre", 0},
                        {"imrg", 0},
                        {"imrt", 0},
                        {"imtr", 0},
                        {"inro", 0},
                        {"inst", 0},
                        {"intr", 0},
                        {"iods", 0},
                        {"itxt", 0},
                        {"jP  ", 0},
                        {"jp2c", 0},
                        {"jp2h", 0},
                        {"jp2i", 0},
                        {"junk", 0},
                        {"kmat", 0},
                        {"left", 0},
                        {"link", 0},
                        {"list", 0},
                        {"load", 0},
                        {"loop", 0},
                        {"lpct", 0},
                        {"manu", 0},
                        {"matt", 1},
                        {"maxr", 0},
                        {"maxv", 0},
                        {"mbfh", 0},
                        {"mdat", 0},
                        {"mdes", 0},
                        {"mdhd", 0},
                        {"mdia", 1},
                        {"mdra", 0},
                        {"meta", 1},
                        {"mime", 0},
                        {"minf", 1},
                        {"minv", 0},
                        {"mmdr", 0},
                        {"moid", 0},
                        {"momi", 0},
                        {"moov", 1},
                        {"mopa", 0},
                        {"moro", 0},
                        {"moti", 0},
                        {"motn", 0},
                        {"mshd", 0},
                        {"mstr", 0},
                        {"mthd", 0},
                        {"mtyp", 0},
                        {"mvhd", 0},
                        {"name", 0},
                        {"ndhd", 0},
                        {"nloc", 0},
                        {"nlth", 0},
                        {"nmhd", 0},
                        {"nopr", 0},
                        {"nprs", 0},
                        {"nstd", 0},
                        {"nump", 0},
                        {"obid", 0},
                        {"obji", 0},
                        {"oclp", 0},
                        {"ogrm", 0},
                        {"olng", 0},
                        {"omat", 0},
                        {"omax", 0},
                        {"omin", 0},
                        {"oper", 0},
                        {"oprn", 0},
                        {"otfl", 0},
                        {"oudt", 0},
                        {"pack", 0},
                        {"pan ", 0},
                        {"parm", 0},
                        {"payt", 0},
                        {"pcon", 0},
                        {"pdat", 0},
                        {"phdr", 0},
                        {"pict", 0},
                        {"play", 0},
                        {"pmax", 0},
                        {"pnot", 0},
                        {"prcd", 0},
                        {"prch", 0},
                        {"pres", 0},
                        {"prxy", 0},
                        {"ptv ", 0},
                        {"qdrg", 0},
                        {"rdrf", 0},
                        {"rect", 0},
                        {"regi", 0},
                        {"reso", 0},
                        {"rhrf", 0},
                        {"rmag", 0},
                        {"rmcd", 0},
                        {"rmcs", 0},
                        {"rmda", 1},
                        {"rmdr", 0},
                        {"rmla", 0},
                        {"rmqu", 0},
                        {"rmra", 1},
                        {"rmvc", 0},
                        {"rsrc", 0},
                        {"rtsp", 0},
                        {"sack", 0},
                        {"scks", 0},
                        {"scpt", 0},
                        {"sdp ", 0},
                        {"sean", 1},
                        {"seqe", 0},
                        {"skip", 0},
                        {"slau", 0},
                        {"sloc", 0},
                        {"sltr", 0},
                        {"smhd", 0},
                        {"snam", 0},
                        {"sock", 0},
                        {"spin", 0},
                        {"sprt", 0},
                        {"sptl", 0},
                        {"ssrc", 0},
                        {"sstr", 1},
                        {"stat", 0},
                        {"stbl", 1},
                        {"stcb", 0},
                        {"stcd", 0},
                        {"stcm", 0},
                        {"stco", 0},
                        {"stid", 0},
                        {"strm", 0},
                        {"strp", 0},
                        {"strt", 0},
                        {"strv", 1},
                        {"stsc", 0},
                        {"stsd", 1},
                        {"stsh", 0},
                        {"stss", 0},
                        {"stsz", 0},
                        {"stts", 0},
                        {"subi", 0},
                        {"sync", 0},
                        {"targ", 0},
                        {"tbox", 0},
                        {"tcmd", 0},
                        {"tcmi", 0},
                        {"tcon", 0},
                        {"tcp ", 0},
                        {"test", 0},
                        {"text", 0},
                        {"tilt", 0},
                        {"titl", 0},
                        {"tkhd", 0},
                        {"tmax", 0},
                        {"tmcd", 0},
                        {"tmin", 0},
                        {"top ", 0},
                        {"tpyl", 0},
                        {"trak", 1},
                        {"tref", 1},
                        {"trid", 0},
                        {"trna", 0},
                        {"trns", 0},
                        {"trpy", 0},
                        {"twdt", 0},
                        {"twdu", 0},
                        {"twen", 1},
                        {"twnt", 0},
                        {"twst", 0},
                        {"type", 0},
                        {"udp ", 0},
                        {"udta", 1},
                        {"unin", 0},
                        {"unit", 0},
                        {"url ", 1},
                        {"uses", 1},
                        {"uuid", 0},
                        {"vars", 1},
                        {"vbra", 0},
                        {"vers", 0},
                        {"vide", 0},
                        {"vmhd", 0},
                        {"vrcp", 1},
                        {"vrni", 1},
                        {"vrnp", 1},
                        {"vrsc", 0},
                        {"vrse", 0},
                        {"vrsg", 0},
                        {"wd  ", 0},
                        {"whic", 0},
                        {"why ", 0},
                        {"wide", 0},
                        {"wtxt", 1},
                        {"xprs", 0},
                        {"\xA9"
                         "cpy",
                         0},
                        {"\xA9"
                         "day",
                         0},
                        {"\xA9"
                         "dir",
                         0},
                        {"\xA9"
                         "ed1",
                         0},
                        {"\xA9"
                         "fmt",
                         0},
                        {"\xA9"
                         "inf",
                         0},
                        {"\xA9"
                         "prd",
                         0},
                        {"\xA9"
                         "prf",
                         0},
                        {"\xA9"
                         "req",
                         0},
                        {"\xA9"
                         "src",
                         0},
                        {"\xA9"
                         "wrt",
                         0}};
// Types that are plain numbers instead of four letters; they sort before all the names.
constexpr uint32_t kNumbered[] = {0, 1, 4, 5, 6, 100, 101, 102, 103};
constexpr int32_t kKnownCount = int32_t(std::size(kNamed) + std::size(kNumbered));
static_assert(kKnownCount == 325);

// The two lists merged and sorted by type, as the binary search in qtim_known requires. Types
// compare as unsigned numbers, so names beginning with 0xA9 come after all the plain letters.
struct Table {
    QtimKnownAtom atoms[kKnownCount];
    Table() {
        int32_t n = 0;
        for (uint32_t v : kNumbered) atoms[n++] = {v, 0};
        for (const Named &e : kNamed) atoms[n++] = {cc(e.type), e.container};
        std::sort(atoms, atoms + n,
                  [](const QtimKnownAtom &a, const QtimKnownAtom &b) { return a.type < b.type; });
    }
};
const Table &table() {
    // Built and sorted on the first call, then shared; the language makes that first construction
    // happen once even with several threads.
    static const Table t;
    return t;
}

// a + b for b >= 0, saturating instead of overflowing.
int64_t add(int64_t a, uint64_t b) {
    // a must not be negative, or INT64_MAX - a would itself overflow. A top-level atom whose end
    // comes out as INT64_MAX is rejected by qtim_walk.
    if (b > uint64_t(INT64_MAX - a)) return INT64_MAX;
    return a + int64_t(b);
}

// Looks for a title between from and to in two stages: outside a list it searches for ilst and
// calls itself with inside set; inside, it searches for the name item. Returns 1 when title was
// filled and leaves title alone otherwise. A failed read ends the search but keeps what was found.
int meta_title(const FmReader *r, int64_t from, int64_t to, int inside, int depth, char *title,
               int32_t size) {
    int found = 0;
    const uint8_t *p = nullptr;
    int64_t pos = from;
    while (pos + 4 <= to) {
        if (fmr_get(r, pos, 4, &p) != 0) break;
        const uint32_t w = be32(p);
        if (w == 0) {  // the version-and-flags word of "meta"
            pos += 4;
            continue;
        }
        // An item that does not move forward or leaves its container ends the search.
        if (w < 8 || pos + int64_t(w) > to) break;
        if (fmr_get(r, pos + 4, 4, &p) != 0) break;
        const uint32_t type = be32(p);
        if (!inside && type == kIlst) {
            if (depth < kQtimMaxDepth && meta_title(r, pos + 8, pos + w, 1, depth + 1, title, size))
                found = 1;
        } else if (inside && type == kNam && w >= 8 && w <= 254) {
            // Past the item's header and its data atom's header, type and locale
            // words; the text ends with the item.
            const int32_t n = int32_t(w) - 24;
            // An item of 30 bytes carries 30 - 24 = 6 bytes of text. n < size leaves room for the
            // closing zero, and items too long for that are passed over instead of cut.
            if (n > 0 && n < size && fmr_get(r, pos + 24, n, &p) == 0) {
                int32_t k = 0;
                while (k < n && p[k]) ++k;
                // Text that starts with a zero byte does not count as a title. The loop goes on
                // after a match, so a later item replaces an earlier one.
                if (k > 0) {
                    std::memcpy(title, p, size_t(k));
                    title[k] = 0;
                    found = 1;
                }
            }
        }
        pos += w;
    }
    return found;
}

// Searches the atoms between from and to for drms, entering known containers, and sets *drm to 1
// at the first one. It never writes 0, so the caller clears it first; a value already set makes
// the call return at once.
void drm_scan(const FmReader *r, int64_t from, int64_t to, int depth, int32_t *drm) {
    const uint8_t *p = nullptr;
    while (!*drm && from < to) {
        if (fmr_get(r, from, 8, &p) != 0) return;
        uint64_t size = be32(p);
        const uint32_t type = be32(p + 4);
        // A zero word is stepped over by itself, 4 bytes at a time, so the scan finds the next
        // atom after a terminator or the version word of meta.
        if (size == 0) {
            from += 4;
            continue;
        }
        int64_t header = 8;
        if (size == 1) {  // a 64-bit size: stepping by 1 would crawl through the atom
            if (fmr_get(r, from + 8, 8, &p) != 0) return;
            size = be64(p);
            header = 16;
            if (size < 16) return;
        }
        if (type == kDrms) {
            *drm = 1;
            return;
        }
        const int64_t end = std::min(add(from, size), to);
        // Unknown types do not stop this scan, unlike qtim_walk; they are jumped over by their
        // size.
        const QtimKnownAtom *k = qtim_known(type);
        if (k && k->container && depth < kQtimMaxDepth) {
            // The entries of stsd begin after 8 bytes of version, flags and entry count.
            if (type == kStsd)
                drm_scan(r, from + header + 8, end - 8, depth + 1, drm);
            else
                drm_scan(r, from + header, end, depth + 1, drm);
        }
        // Tested after the descent: a container cut off by the end of the range has still been
        // searched up to there.
        if (size > uint64_t(to - from)) return;
        from += int64_t(size);
    }
}

// The title search of a "udta" body [from, to).
void udta_title(const FmReader *r, int64_t from, int64_t to, int64_t limit, QtimWalk *w) {
    const uint8_t *p = nullptr;
    int64_t pos = from;
    while (pos < to) {
        if (fmr_get(r, pos, 8, &p) != 0) return;
        const int64_t size = be32(p);
        if (size == 0 || pos + 2 * size > limit) return;
        if (be32(p + 4) == kMeta &&
            meta_title(r, pos + 8, std::min(pos + size, to), 0, 1, w->title, sizeof w->title))
            w->has_title = 1;
        pos += size;
    }
}

// Records one known atom. The first alone leaves last_atom as it was; from the second on it holds
// the furthest header end seen. With a 32-byte ftyp at 1000 and a moov at 1032, last_atom becomes
// 1040.
void met_known(QtimWalk *w, uint32_t type, int64_t after_header) {
    w->last_type = type;
    if (type == kMoov) w->moovs += 1;
    w->known += 1;
    if (w->known >= 2) w->last_atom = std::max(w->last_atom, after_header);
}

// Five known atoms with a moov among them make an unreadable next header count as the end of the
// file, not as damage. qtim_walk asks this for an unknown type at both levels and for a rest too
// short for a header.
bool enough_to_end(const QtimWalk *w) {
    return w->known >= 5 && w->moovs > 0;
}

// The file ends at the header at pos: a JP2 keeps the bytes up to the limit
// (its padding), the others end where the header begins.
void end_at_header(QtimWalk *w, int64_t pos, int64_t limit) {
    w->end_found = 1;
    const int64_t end = w->subtype == QTIM_JP2 ? limit : pos;
    if (w->known > 1) w->last_atom = end;
    w->end = end;
}

}  // namespace

// The pointer refers to the shared static table: it stays valid and must not be freed. count may
// be null.
const QtimKnownAtom *qtim_known_atoms(int32_t *count) {
    if (count) *count = kKnownCount;
    return table().atoms;
}

const QtimKnownAtom *qtim_known(uint32_t type) {
    const QtimKnownAtom *first = table().atoms, *last = first + kKnownCount;
    const QtimKnownAtom *it = std::lower_bound(
        first, last, type, [](const QtimKnownAtom &a, uint32_t t) { return a.type < t; });
    return it != last && it->type == type ? it : nullptr;
}

// Only the type word at offset 4 decides; the size before it is not tested, so a false start is
// left for qtim_walk to reject. Fewer than 8 bytes score 0.
uint32_t qtim_head_score(const uint8_t *head, int64_t length) {
    if (!head || length < 8) return 0;
    const uint32_t t = be32(head + 4);
    if (t == kFtyp || t == kMdat || t == kMoov || t == kWide) return kQtimScore;
    if (t == kJp) return kQtimJp2Score;
    return 0;
}

void qtim_start_bytes(int position, uint8_t *flags) {
    // Positions 0 to 3 hold the atom size, which the head test does not look at, so flags stay as
    // they came.
    if (position < 4 || position > 7) return;
    std::memset(flags, 0, 256);
    // Position 4 shifts by 24 and takes the first letter, f of ftyp; position 7 shifts by 0 and
    // takes the last. Each position is judged alone, so mixed letters pass and qtim_head_score has
    // to compare the whole word.
    for (const uint32_t t : {kFtyp, kMdat, kMoov, kWide, kJp}) flags[uint8_t(t >> (8 * (7 - position)))] = 1;
}

// Brands compare exactly, blanks and case included. An unlisted brand gives -1, and qtim_walk then
// keeps the subtype it has, at first the one a cleared QtimWalk holds.
int qtim_brand_subtype(uint32_t brand) {
    if (brand == cc("M4A ")) return QTIM_M4A;
    if (brand == cc("M4B ")) return QTIM_M4B;
    if (brand == cc("isom") || brand == cc("iso2") || brand == cc("mp41") || brand == cc("mp42"))
        return QTIM_MP4;
    if (brand == cc("M4V ") || brand == cc("M4VH") || brand == cc("M4VP")) return QTIM_M4V;
    if (brand == cc("jp2 ")) return QTIM_JP2;
    return -1;
}

int qtim_meta_title(const FmReader *r, int64_t from, int64_t to, char *title, int32_t size) {
    return meta_title(r, from, to, 0, 1, title, size);
}

// Depth starts at 1 and drm_scan stops descending at kQtimMaxDepth, which bounds the stack on
// false nesting.
void qtim_drm_scan(const FmReader *r, int64_t from, int64_t to, int32_t *drm) {
    drm_scan(r, from, to, 1, drm);
}

// Walks from start up to limit and returns 0 with the end in w, kVideoRejected, or a read error.
// known, moovs and last_atom are filled on the way, so after a failure the caller can still judge
// a fragment by them. The title is also collected on the way, while the protection scan runs only
// after success.
int qtim_walk(const FmReader *r, int64_t start, int64_t limit, int64_t qt_max, QtimWalk *w) {
    *w = QtimWalk{};
    w->pos = start;
    const uint64_t max64 = uint64_t(qt_max > 0 ? qt_max : 0);
    const uint8_t *p = nullptr;
    int64_t pos = start;
    for (;;) {
        // Kept current at each atom, because on a read error the caller cuts a damaged file here.
        w->pos = pos;
        // At the limit (the next found start, the maximum or the medium's end,
        // reached at an atom boundary) the file ends there.
        if (pos == limit) {
            w->end = pos;
            break;
        }
        // The last atom claimed more than the limit allows. w->pos is set to the limit, so a
        // damaged file keeps the bytes up to there.
        if (pos > limit || pos < start) {
            w->pos = limit;
            return kVideoRejected;
        }
        if (limit - pos < 8 && limit < r->size && (w->subtype == QTIM_JP2 || enough_to_end(w))) {
            // No header fits before the limit inside the medium: what is
            // left is the padding before the next start; read as a header
            // it would take the next file's bytes.
            end_at_header(w, pos, limit);
            break;
        }
        int e = fmr_get(r, pos, 8, &p);
        if (e != 0) return e;
        uint64_t size = be32(p);
        const uint32_t type = be32(p + 4);
        if (size == 0) {
            // Ends where this header begins: its bytes belong to what follows.
            end_at_header(w, pos, limit);
            break;
        }
        int64_t header = 8;
        // Only mdat gets the 64-bit size form. Its size follows the type, which makes the header
        // 16 bytes.
        if (size == 1 && type == kMdat) {
            if ((e = fmr_get(r, pos + 8, 8, &p)) != 0) return e;
            size = be64(p);
            header = 16;
            if (size > max64) {
                w->pos = std::min(pos + header, limit);
                return kVideoRejected;
            }
        }
        // A JP2 has its ftyp right after the jP atom, so that one belongs to the same file;
        // elsewhere an ftyp that is not the first atom starts a new one.
        if (type == kFtyp && w->known >= 1 && w->last_type != kJp) {
            w->end = pos;  // a second file begins here
            break;
        }
        const QtimKnownAtom *k = qtim_known(type);
        if (!k) {
            // Before enough atoms, an unknown type means the data is not this kind of file or is
            // broken; after that, it is taken as foreign data and the file ends here.
            if (!enough_to_end(w)) return kVideoRejected;
            w->end = pos;
            w->last_atom = pos;
            break;
        }
        // Counted before the size is checked, so an atom with a cut body still counts towards
        // keeping the fragment.
        met_known(w, type, pos + header);
        const int64_t atom_end = add(pos, size);
        if (k->container) {
            int64_t c = pos + header;
            // One level of children is read; a known child is stepped over whole, whatever it
            // contains. A moov of 100 bytes at 0 is read from 8: a 92-byte trak there takes c to
            // 100 and the loop ends.
            while (c < atom_end) {
                w->pos = c;
                // A container still open at the limit means the file was cut, even if its atoms so
                // far were good.
                if (c >= limit) {
                    w->pos = limit;
                    return kVideoRejected;
                }
                if ((e = fmr_get(r, c, 8, &p)) != 0) return e;
                uint64_t csize = be32(p);
                const uint32_t ctype = be32(p + 4);
                // A zero size is no failure inside a container: its 8 bytes are passed and reading
                // goes on, with end_found set.
                if (csize == 0) {
                    w->end_found = 1;
                    c += 8;
                    continue;
                }
                int64_t cheader = 8;
                if (csize == 1 && ctype == kMdat) {
                    if ((e = fmr_get(r, c + 8, 8, &p)) != 0) return e;
                    csize = be64(p);
                    cheader = 16;
                    if (csize > max64 || csize > uint64_t(INT64_MAX)) {
                        w->pos = std::min(c + cheader, limit);
                        return kVideoRejected;
                    }
                }
                if (qtim_known(ctype)) {
                    met_known(w, ctype, c + cheader);
                    if (ctype == kUdta)
                        udta_title(r, c + 8, std::min(add(c, csize), limit), limit, w);
                    c = add(c, csize);
                } else {
                    // Same test as at the top level, but passing it does not end the file: reading
                    // goes on 8 bytes further.
                    if (!enough_to_end(w)) return kVideoRejected;
                    c += 8;  // the unknown child's body is read as headers
                }
            }
        }
        if (type == kFtyp) {
            // The four bytes after the header are the major brand; the compatible brands behind it
            // are not looked at.
            if ((e = fmr_get(r, pos + header, 4, &p)) != 0) return e;
            const int s = qtim_brand_subtype(be32(p));
            if (s >= 0) w->subtype = uint16_t(s);
        }
        // Catches a 64-bit size of 0, which would repeat the same header for ever, and a sum that
        // add saturated.
        if (atom_end <= pos || atom_end == INT64_MAX) {
            w->pos = pos;
            return kVideoRejected;
        }
        pos = atom_end;
    }
    w->pos = w->end;
    // Needs the final end, so it comes last. A JP2 is not scanned and keeps drm as it was cleared.
    if (w->subtype != QTIM_JP2) qtim_drm_scan(r, start, w->end, &w->drm);
    return 0;
}
