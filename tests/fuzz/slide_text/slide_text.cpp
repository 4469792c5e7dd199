// The slide helper's readers: the input as a slide, as the deck's part list
// and as its relationships; an input that is a zip archive is also read as a
// whole deck, through a memory file.
#include "previewer/skpptxtext/pptx_text.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size > (1u << 20)) return 0;
    const char *xml = reinterpret_cast<const char *>(data);
    size_t text = 0;
    const skppt::Sink count = [&](const std::string &line) { text += line.size(); };
    skppt::slide_text(xml, size, count);
    // The text of a slide comes from it, a line end per paragraph at most.
    if (text > 2 * size) abort();
    std::vector<std::string> ids;
    bool too_many = false;
    skppt::slide_ids(xml, size, 1000, &ids, &too_many);
    if (ids.size() > 1000) abort();
    std::map<std::string, std::string> targets;
    skppt::slide_targets(xml, size, &targets);

    if (size >= 4 && data[0] == 'P' && data[1] == 'K') {
        const int fd = memfd_create("deck", MFD_CLOEXEC);
        if (fd < 0) return 0;
        if (write(fd, data, size) == ssize_t(size)) {
            const std::string path = "/proc/self/fd/" + std::to_string(fd);
            skppt::Limits limits;
            limits.entry_max = 4u << 20;
            limits.total_max = 16u << 20;
            skppt::deck_text(path.c_str(), limits, count);
        }
        close(fd);
    }
    return 0;
}
