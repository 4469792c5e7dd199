// The allocation-block dialog fills its rows from the backend's abl_info:
// answer: only whole 280-byte records, texts inside their 128 bytes, never
// more than eight rows, whatever the answer holds.
#include "gui/results/expert/abl_dialog_model.h"
#include "tests/gui/results/expert/fake_expert_engine.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray answer(reinterpret_cast<const char *>(data), qsizetype(size));
    const auto records = expert::parseAblInfo(answer);
    if (records.size() != size / 280) abort();
    for (const auto &r : records)
        if (r.size_sources.toUtf8().size() > 128 * 3 || r.offset_sources.toUtf8().size() > 128 * 3)
            abort();
    static sktest::FakeExpertEngine engine;
    engine.abl_answer = answer;
    engine.current_set = size ? int32_t(data[0]) - 100 : 0;
    AblDialogModel model(0x0200010000000000ll, &engine);
    model.init_from_backend();
    int used = 0;
    for (const auto &row : model.rows()) used += row.inUse;
    if (used != std::min<int>(8, records.empty() ? 0 : int(records.size()) - 1)) abort();
    engine.sent.clear();
    return 0;
}
