/*
 * Turns a status number into user text: a switch picks the fixed English sentence,
 * engine_status_string localises it or falls back to a numbered message, and
 * engine_status_text_if_none stores the result when the error list is empty.
 */
#include "engine/control/engine/status_text.h"

#include "engine/foundation/errors/errors.h"
#include "engine/foundation/loc/loc.h"

#include <cstdio>

const char *engine_status_text(int status) {
    switch (status) {
        // The one positive status with a text; -39 is a different value and gets null.
        case 39:
            return "Media error (drive may have hardware problems)";
        case -38:
            return "No appropriate filesystem could be found";
        case -37:
            return "Too many similarly named files in the same folder for recovery";
        case -36:
            return "A symbolic link could not be created";
        case -35:
            return "One or more files were missing some data";
        case -34:
            return "The drive encountered one or more read errors";
        case -31:
        case -30:
            return "The drive was disconnected";
        case -18:
            return "Data for one or more files could not be found on the drive.";
        case -13:
            return "The selected item already exists.";
        case -12:
            return "User-specified item had invalid contents";
        case -11:
            return "Not enough free disk space";
        case -10:
            return "Insufficient free memory";
        case -9:
            return "The requested operation is disabled";
        case -8:
            return "Drive/volume is too large";
        case -7:
            return "No such file or device";
        case -6:
            return "Scan engine is busy";
        case -5:
            return "User abort";
        case -4:
            return "Insufficient access permissions";
        case -3:
            return "Write Error (may mean your disk is full)";
        case -1:
            return "General Error";
        // 0 and gaps such as -2 or -14 end here; engine_status_string then gives "Unknown scan
        // engine error -14".
        default:
            return nullptr;
    }
}

std::string engine_status_string(int status) {
    if (const char *t = engine_status_text(status)) return loc_str(t);
    // A status of 0 also lands here, so success has to be sorted out before the call, as
    // engine_status_text_if_none does.
    return loc_string_format("Unknown scan engine error %d", status);
}

void engine_status_text_if_none(int status) {
    // A single text already in the list keeps this one out.
    if (status == 0 || engine_error_text_count() > 0) return;
    add_error_text_errno(0, engine_first_errno(), engine_status_string(status).c_str());
}
