// A saved web page from a recovered file: the checked read of its main
// resource, whatever the property list holds.
#include "previewer/documents/webarchive.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    skfp::WebArchivePage page;
    std::string why;
    const int r = skfp::webarchive_read(data, size, &page, &why);
    if (r == 0 && page.html.size() > size) abort();
    if (r != 0 && why.empty()) abort();
    return 0;
}
