// The node inspector's medium rows from a get_media_info: answer: only a
// whole 2,536-byte record is read, its texts inside their fields and at
// most 32 children whatever n_children says.
#include "gui/results/expert/node_inspector_model.h"
#include "tests/gui/results/expert/fake_expert_engine.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    static sktest::FakeExpertEngine engine;
    static NodeInspectorModel model(&engine);
    const QByteArray answer(reinterpret_cast<const char *>(data), qsizetype(size));
    engine.media_infos[1] = answer;
    const bool whole = size == sizeof(MediaInfo);
    const QStringList before = model.values();
    model.load_media(1);
    if (!whole && model.values() != before) abort();
    if (whole) {
        if (model.type() != 1) abort();
        const QString children = model.valueFor("Children IDs");
        if (!children.isEmpty() && children.split(' ').size() > 32) abort();
    }
    engine.sent.clear();
    return 0;
}
