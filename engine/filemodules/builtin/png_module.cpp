// The PNG module ("png "): the PNG signature, measured chunk by chunk (CRC
// checked) to IEND.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

namespace {

const FmModuleSettings kSettings = {
    "Images/PNG/P.png", "Built-in PNG module",
    "PNG starts",       "%lu",
    10485760,           256,
    FM_CAT_IMAGES,      "PNG",
};
const char *const kGlobs[] = {"*.png", "*.PNG", nullptr};

int parse(FilModule *m) {
    // png_walk does the measuring: it fills an ImgWalk with width, height, end and fence, and
    // still sets the end when it fails with 1, adding IMG_DAMAGED.
    return img_parse_sized(m, png_walk);
}

// start_test is null, so this module adds no block test of its own; what it supplies for starts is
// png_head_score and png_start_bytes, which compare against the same eight signature bytes.
const ImgModuleDesc kPng = {
    .fm_id = fm_code("png "),
    .settings = &kSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Images/PNG",
    .globs = kGlobs,
    .name_prefix = "P",
    .name_extension = "png",
    .name_has_size = 1,
    .with_reset = 1,
    .with_count = 1,
    .head = png_head_score,
    .start_bytes = png_start_bytes,
    .start_test = nullptr,
    .parse = parse,
};

}  // namespace

void png_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kPng);
}
