// The details panel reads the status block's value texts, which any process
// of the user can write, as numbers: no row of value 0, no more rows than
// pairs, largest first.
#include "gui/shell/details/vx_details_model.h"

#include <QStringList>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Lines alternate label and value.
    const QStringList lines =
        QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size)).split('\n');
    QStringList labels, values;
    for (qsizetype i = 0; i + 1 < lines.size(); i += 2) {
        labels << lines[i];
        values << lines[i + 1];
    }
    static VXDetailsModel model;
    model.setRows(labels, values);
    if (model.rowCount() > labels.size()) abort();
    for (int i = 1; i < model.rowCount(); i++)
        if (model.rows()[i - 1].value < model.rows()[i].value) abort();
    for (const VXDetailsModel::Row &r : model.rows())
        if (r.value == 0) abort();
    return 0;
}
