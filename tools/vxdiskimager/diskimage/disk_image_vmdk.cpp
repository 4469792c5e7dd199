#include "tools/vxdiskimager/diskimage/disk_image_vmdk.h"

#include <cstring>
#include <map>

namespace VX {

using namespace diskimage;

namespace {

std::string trim(const std::string &s) {
    const char *ws = " \t\r\n";
    const size_t a = s.find_first_not_of(ws);
    if (a == std::string::npos) return "";
    return s.substr(a, s.find_last_not_of(ws) - a + 1);
}

bool startsWith(const std::string &s, const char *prefix) {
    return s.rfind(prefix, 0) == 0;
}

// Tokens cut at spaces, with double-quoted stretches kept whole; false when
// a quote is left open.
bool tokens(const std::string &line, std::vector<std::string> &out) {
    std::string current;
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            if (quoted && !current.empty()) out.push_back(current);
            if (quoted) current.clear();
            quoted = !quoted;
        } else if (c == ' ' && !quoted) {
            if (!current.empty()) out.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (quoted) return false;
    if (!current.empty()) out.push_back(current);
    return true;
}

bool decimal(const std::string &s) {
    if (s.empty() || s.size() > 19) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

bool DiskImageVMDK::descriptorAccepted(const std::string &text) {
    std::map<std::string, std::string> values;
    size_t extents = 0;
    size_t start = 0;
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
        const std::string line = trim(text.substr(start, nl - start));
        if (line.empty() || line[0] == '#') continue;
        if (startsWith(line, "RW ") || startsWith(line, "RDONLY ")) {
            std::vector<std::string> t;
            if (!tokens(line, t) || t.size() < 4) continue;
            if (t[2] != "SPARSE" && t[2] != "FLAT") reject();
            if (!decimal(t[1])) reject();
            if (t[2] == "FLAT" && t.size() > 4 && !decimal(t[4])) reject();
            ++extents;
            continue;
        }
        if (line.find('=') == std::string::npos) continue;
        std::vector<std::string> parts;
        size_t from = 0;
        for (size_t eq; (eq = line.find('=', from)) != std::string::npos; from = eq + 1)
            parts.push_back(line.substr(from, eq - from));
        parts.push_back(line.substr(from));
        if (!parts.empty() && parts.front().empty()) parts.erase(parts.begin());
        if (!parts.empty() && parts.back().empty()) parts.pop_back();
        if (parts.size() != 2) continue;
        std::string value = trim(parts[1]);
        std::erase(value, '"');
        values[trim(parts[0])] = value;
    }
    auto it = values.find("createType");
    if (it == values.end()) return false;
    const std::string &type = it->second;
    if (type != "monolithicSparse" && type != "twoGbMaxExtentSparse" &&
        type != "2GbMaxExtentSparse")
        return false;
    return extents > 0;
}

DiskImageVMDK::DiskImageVMDK(std::shared_ptr<ByteStream> stream) {
    if (!stream || stream->mode() == ByteStream::kAppend) reject();
    uint8_t h[512];
    if (!readExactAt(*stream, 0, h, sizeof h)) reject();
    if (memcmp(h, "KDMV", 4) != 0 || le32(h + 4) != 1) reject();
    const uint64_t capacity = le64(h + 12);
    const uint64_t grainSize = le64(h + 20);
    const uint64_t descriptorOffset = le64(h + 28);
    const uint64_t descriptorSize = le64(h + 36);
    const uint32_t entriesPerTable = le32(h + 44);
    const uint64_t gdOffset = le64(h + 56);
    if (grainSize < 8 || grainSize % 2 != 0 || grainSize > kMaxGrainSize) reject();
    if (capacity % grainSize != 0 || entriesPerTable != kEntriesPerTable) reject();
    if (h[73] != 0x0A || h[74] != 0x20 || h[75] != 0x0D || h[76] != 0x0A) reject();
    if (le16(h + 77) != 0) reject();

    const uint64_t length = stream->length();
    if (descriptorSize != 0) {
        uint64_t offset;
        if (descriptorSize > kMaxDescriptorSectors || !mulChecked(descriptorOffset, 512, offset) ||
            !inside(offset, descriptorSize * 512, length))
            reject();
        std::string text(descriptorSize * 512, '\0');
        if (!readExactAt(*stream, offset, text.data(), text.size())) reject();
        if (!descriptorAccepted(text)) reject();
    }

    const uint64_t span = uint64_t(entriesPerTable) * grainSize;
    const uint64_t entries = capacity / span + (capacity % span != 0);
    uint64_t gd;
    if (entries > kMaxDirectoryEntries || !mulChecked(gdOffset, 512, gd) ||
        !inside(gd, entries * 4, length))
        reject();
    std::vector<uint8_t> directory(entries * 4);
    if (!readExactAt(*stream, gd, directory.data(), directory.size())) reject();

    // Tables of their own for every entry that names one: no more than the
    // file holds, so entries sharing a table cannot multiply a small file.
    uint64_t named = 0;
    for (uint64_t i = 0; i < entries; ++i) named += le32(directory.data() + 4 * i) != 0;
    if (named > length / (uint64_t(entriesPerTable) * 4)) reject();

    Extent extent;
    extent.capacity = capacity;
    extent.grainSize = grainSize;
    extent.entriesPerTable = entriesPerTable;
    extent.tables.resize(entries);
    std::vector<uint8_t> raw(size_t(entriesPerTable) * 4);
    for (uint64_t i = 0; i < entries; ++i) {
        const uint64_t at = uint64_t(le32(directory.data() + 4 * i)) * 512;
        // An entry of 0 points at no table: reading one at the file's start
        // would take header bytes for grain offsets.
        if (at == 0) continue;
        if (!inside(at, raw.size(), length) || !readExactAt(*stream, at, raw.data(), raw.size()))
            reject();
        std::vector<uint32_t> &table = extent.tables[i];
        table.resize(entriesPerTable);
        for (uint32_t j = 0; j < entriesPerTable; ++j) table[j] = le32(raw.data() + 4 * size_t(j));
    }
    extent.stream = stream;
    sectorCount_ = capacity;
    imageSize_ = length;
    extents_.push_back(std::move(extent));
}

bool DiskImageVMDK::readSector(uint64_t sector, void *buffer, uint64_t length) {
    if (buffer == nullptr || length != 512 || sector >= sectorCount_) return false;
    uint64_t s = sector;
    Extent *extent = nullptr;
    for (Extent &e : extents_) {
        if (s < e.capacity) {
            extent = &e;
            break;
        }
        s -= e.capacity;
    }
    if (extent == nullptr) return false;
    const uint64_t span = uint64_t(extent->entriesPerTable) * extent->grainSize;
    const std::vector<uint32_t> &table = extent->tables[s / span];
    const uint32_t entry = table.empty() ? 0 : table[(s % span) / extent->grainSize];
    if (entry == 0 || entry == 1) {
        memset(buffer, 0, 512);
        return true;
    }
    if (!extent->grainCached || extent->cachedGrain != entry) {
        extent->grainCached = false;
        extent->grain.resize(extent->grainSize * 512);
        if (!readExactAt(*extent->stream, uint64_t(entry) * 512, extent->grain.data(),
                         extent->grain.size()))
            return false;
        extent->grainCached = true;
        extent->cachedGrain = entry;
    }
    memcpy(buffer, extent->grain.data() + (s % extent->grainSize) * 512, 512);
    return true;
}

}  // namespace VX
