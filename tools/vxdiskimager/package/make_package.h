// The "makefile" command: builds an image package from a "pre" script, a
// "post" script and a raw image with its description.
#pragma once

#include "fslib/error/error.h"

#include <memory>
#include <optional>
#include <string>

namespace VX {

struct PackageRequest {
    std::optional<std::string> pre, post, img;
    std::string output;
    bool configure = false;  // the written disk becomes the recovery drive
};

// Entries "pre", "post", "info.xml", "img" in that order; a given path that
// does not exist is skipped. Nothing added: the package file is removed and
// the command fails with "No files added.".
bool makePackage(const PackageRequest &request, std::shared_ptr<Error> *error);

}  // namespace VX
