// add_device: values come from a peer: a record of any bytes, or of any
// length, becomes a drive without reading past it, and whatever follows it
// is read as the clone-target answer for one of its volumes.
#include "engine/include/dev_info.h"
#include "gui/drives/media/media.h"
#include "gui/drives/media/media_list.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

namespace {

class CannedBackend : public MediaBackend {
  public:
    QByteArray answer;
    int32_t deviceCommand(const char *, const QString &) override { return -1; }
    QByteArray cloneTargetList(int32_t, int32_t) override { return answer; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static CannedBackend backend;
    static MediaList list;
    MediaBackend::install(&backend);
    MediaList::setOpticalRoots("/nonexistent", "/nonexistent");
    const char *bytes = reinterpret_cast<const char *>(data);
    const size_t recordSize = size < sizeof(DevInfo) ? size : sizeof(DevInfo);
    list.reset();
    list.addMedia(QByteArray(bytes, qsizetype(recordSize)));
    list.finish();
    for (const MediaPtr &d : list.media()) {
        if (d->children().size() > size_t(kDevInfoMaxVolumes)) abort();
        (void)d->description();
        (void)d->long_content_str();
        (void)d->iconName();
        (void)d->estimated_space_for_scan_type(3);
        for (const MediaPtr &v : d->children()) {
            if (v->parent() != d) abort();
            (void)v->description();
            (void)v->content_str();
        }
        backend.answer = QByteArray(bytes + recordSize, qsizetype(size - recordSize));
        const Media &source = d->children().empty() ? *d : *d->children().front();
        for (const MediaPtr &m : list.cloneTargetMediaListForSource(source, true, false))
            if (!m) abort();
        (void)list.filteredMediaAvoiding({d}, true);
    }
    return 0;
}
