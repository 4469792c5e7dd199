/*
 * Maps four-character module ids to their content checks; an id not listed gives a null pointer,
 * which callers must test before calling. The case labels need fm_code to be a compile-time
 * constant.
 */
#include "engine/filemodules/checks/span_checks.h"

#include "engine/control/filmodule/fil_module.h"

span_check_fn span_check_for(uint32_t fm_id) {
    switch (fm_id) {
    case fm_code("jpeg"):
        return jpeg_check;
    case fm_code("png "):
        return png_check;
    case fm_code("gif "):
        return gif_check;
    case fm_code("mp3 "):
        return mp3_check;
    case fm_code("wav "):
        return wav_check;
    case fm_code("text"):
        return text_check;
    case fm_code("sqlt"):
        return sqlite_check;
    default:
        return nullptr;
    }
}

bool span_check_without_end(uint32_t fm_id) {
    return fm_id == fm_code("sqlt");
}
