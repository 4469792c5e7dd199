// The GIF module ("gif "): GIF87a and GIF89a heads, measured by their block
// walk to the trailer.
#include "engine/filemodules/builtin/image_module.h"
#include "engine/filemodules/builtin/image_parse.h"

#include "engine/filemodules/folders/fm_folders.h"
#include "engine/filemodules/registry/fm_modules.h"

namespace {

const FmModuleSettings kSettings = {
    "Images/GIF/G.gif", "Built-in GIF module",
    "GIF starts",       "%lu",
    10485760,           256,
    FM_CAT_IMAGES,      "GIF",
};
const char *const kGlobs[] = {"*.gif", "*.GIF", nullptr};

// img_parse_sized prepares the span, runs gif_walk, stores width and height and rejects images
// below the minimum dimension.
int parse(FilModule *m) {
    return img_parse_sized(m, gif_walk);
}

// With start_test null, registration installs the common test, which scores the block with
// gif_head_score. name_has_size puts the stored dimensions in the name, so a 640 by 480 image is
// called "G640x480-", then its number and ".gif".
const ImgModuleDesc kGif = {
    .fm_id = fm_code("gif "),
    .settings = &kSettings,
    .record_size = sizeof(ImgModule),
    .class_path = "Images/GIF",
    .globs = kGlobs,
    .name_prefix = "G",
    .name_extension = "gif",
    .name_has_size = 1,
    .with_reset = 1,
    .with_count = 1,
    .head = gif_head_score,
    .start_bytes = gif_start_bytes,
    .start_test = nullptr,
    .parse = parse,
};

}  // namespace

void gif_register(int phase, uint32_t fm_id) {
    img_register_module(phase, fm_id, &kGif);
}
