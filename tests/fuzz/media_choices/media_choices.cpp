// get_media_choices_for_scan: answers come from a peer: any bytes become
// whole records only, texts never read past their fields, and a rebuild
// from the second half keeps the choice inside the new list.
#include "gui/results/scanfiles/media_choices.h"

#include <QByteArray>

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const char *bytes = reinterpret_cast<const char *>(data);
    const size_t split = size ? size_t(data[0]) * size / 256 : 0;
    MediaChoiceList list;
    list.rebuild(QByteArray(bytes, qsizetype(split)));
    if (list.count() != qsizetype(split / sizeof(MediaChoice))) abort();
    list.select(list.count() - 1);
    for (qsizetype i = 0; i < list.count(); i++) {
        const MediaChoiceEntry &e = list.at(i);
        if (e.name.toUtf8().size() > 128 * 3 || e.report.size() > 1024) abort();
        (void)list.displayName(i);
    }
    const int32_t chosen = list.choiceMediaID();
    list.rebuild(QByteArray(bytes + split, qsizetype(size - split)));
    if (list.hasChoice() && (list.choiceRow() >= list.count() || list.choiceMediaID() != chosen)) abort();
    (void)list.message();
    return 0;
}
