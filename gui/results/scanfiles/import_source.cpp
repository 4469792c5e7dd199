/*
 * Fills the three functions with ones that look up the backend or the workspace at each call, so
 * no count is kept between calls.
 */
#include "gui/results/scanfiles/import_source.h"

#include "engine/foundation/devices/mounts.h"
#include "gui/core/backend/backend.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <QFile>

ImportSource ImportSource::fromBackend() {
    ImportSource s;
    s.scansFromFile = [](const QString &path) { return Scan::scansFromFile(path); };
    s.workspaceScans = [] {
        Backend *b = Backend::backend();
        if (!b) return int32_t(0);
        const sklink::Result r = b->send("scans_info", {});
        if (!r.ok()) return int32_t(0);
        // Division drops an incomplete record at the end.
        return int32_t(r.value.as_bytes().size() / size_t(Scan::kRecordSize));
    };
    s.workspaceFree = [] {
        SKWorkspace *ws = SKWorkspace::workspace();
        if (!ws) return int64_t(0);
        const int64_t f = fs_free_bytes(QFile::encodeName(ws->location()).constData());
        // With 0 free, ImportRoom::decide gives NoSpace, as kMargin alone exceeds it.
        return f > 0 ? f : int64_t(0);
    };
    return s;
}
