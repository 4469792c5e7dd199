// The source records, the conflict list and the learned types' answers
// come from SKBackend: any bytes give whole records only, texts no longer
// than their fields (in UTF-16 units: a stray byte reads as one replacement
// character), and a conflict list or an answer is taken only when its
// counts account for every byte.
#include "gui/settings/gfm/agfm_records.h"
#include "gui/settings/gfm/gfm_records.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray reply(reinterpret_cast<const char *>(data), qsizetype(size));
    const QList<GFMFile> files = gfm_parse_sources(reply);
    if (files.size() != qsizetype(size / sizeof(SrcComm))) abort();
    for (const GFMFile &f : files) {
        if (f.location().size() > 64 || f.group().size() > 64) abort();
        (void)f.name();
    }
    // A learned type's answer: taken whole or not at all.
    const auto answer = agfm_parse_answer(reply);
    if (answer) {
        if (size != sizeof(AutoGfmTechInfo) + size_t(answer->files.size()) * sizeof(AutoGfmFileInfo))
            abort();
        if (answer->reason().size() > 1024) abort();
        for (const AutoGfmFileInfo &f : answer->files)
            if (agfm_fm_path(f).size() > 256) abort();
    } else if (size >= sizeof(AutoGfmTechInfo) &&
               (size - sizeof(AutoGfmTechInfo)) % sizeof(AutoGfmFileInfo) == 0) {
        abort();
    }
    const auto groups = fm_parse_conflicts(reply);
    if (!groups) return 0;
    if (groups->isEmpty()) return 0;
    qsizetype bytes = 4;
    for (const FmConflictGroup &g : *groups) {
        if (g.firstEnabled < -1 || g.firstEnabled >= g.members.size()) abort();
        bytes += 8 + g.members.size() * qsizetype(sizeof(FmConflictEntry));
        for (const FmConflictMember &m : g.members)
            if (m.title.size() > 256 || m.fmPath.size() > 256) abort();
    }
    if (bytes != qsizetype(size)) abort();
    return 0;
}
