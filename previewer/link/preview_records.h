// The previewer's reading of what the application sends it: a selection
// record and a preview result, taken only as whole records, every text
// field within its width, invalid UTF-8 replaced.
#pragma once

#include "engine/include/helper_protocol_table.h"
#include "engine/include/new_file_selection.h"
#include "engine/include/preview_result.h"
#include "platform/link/protocol.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace skfp {

struct Selection {
    int64_t keyref = 0;
    int32_t suspect = 0;
    int32_t state = 0;
    int64_t size = 0;
    int64_t rsize = 0;
    int64_t modified_date = 0;
    std::string name, kind, type, cache_path;
};

// A record of another length than the record's reads as all zeros.
Selection read_selection(const uint8_t *data, size_t size);

// The preview file's path of a result: none for data shorter than the
// record, an empty path, or a path that is not absolute (logged, why set).
std::optional<std::string> read_result_path(const uint8_t *data, size_t size,
                                            std::string *why = nullptr);

// A char[N] field as text: up to its first NUL or its end, invalid UTF-8
// replaced.
std::string field_text(const char *field, size_t width);

sklink::Protocol previewer_protocol();
sklink::Protocol ui_protocol_for_previewer();

}  // namespace skfp
