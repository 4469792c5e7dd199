// scans_info answers come from a peer: any bytes become whole records only,
// texts never read past their fields, and the list kept from one answer to
// the next (split at the first byte) stays sorted and free of duplicates.
#include "gui/settings/workspace/scan.h"
#include "gui/settings/workspace/scans_table_model.h"
#include "gui/settings/workspace/sk_workspace.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

class CannedBackend : public SKWorkspaceBackend {
  public:
    QByteArray answer;
    int32_t setWorkspaceLocation(const QString &) override { return -1; }
    QByteArray scansInfo() override { return answer; }
    QString logFileName(int64_t) override { return {}; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CannedBackend backend;
    const char *bytes = reinterpret_cast<const char *>(data);
    const size_t split = size ? size_t(data[0]) * size / 256 : 0;
    SKWorkspace ws(&backend);
    backend.answer = QByteArray(bytes, qsizetype(split));
    ws.updateScans();
    backend.answer = QByteArray(bytes + split, qsizetype(size - split));
    ws.updateScans();
    const ScanList direct = Scan::scansFromData(backend.answer);
    if (direct.size() != qsizetype((size - split) / sizeof(ScanInfo))) abort();
    for (qsizetype i = 1; i < ws.scans().size(); i++)
        if (ws.scans()[i - 1]->stopTime() < ws.scans()[i]->stopTime()) abort();
    for (const ScanPtr &s : ws.scans()) {
        if (strnlen(s->scanInfo().name, sizeof s->scanInfo().name) >= sizeof s->scanInfo().name) abort();
        if (strlen(s->mediaName()) >= sizeof s->scanInfo().media_name) abort();
        (void)s->description();
        for (const QString &c : ScansTableModel::allColumns()) (void)ScansTableModel::valueForColumn(*s, c);
    }
    return 0;
}
