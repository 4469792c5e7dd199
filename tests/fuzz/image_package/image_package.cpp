// An image package from arbitrary bytes: opened as imagedisk opens one, its
// entries looked up by name and extracted whole, "info.xml" read.
#include "tools/vxdiskimager/package/package_info.h"
#include "tools/vxdiskimager/package/zip_file.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // The reader names its file by path: a memory file stands in.
    const int fd = memfd_create("package", MFD_CLOEXEC);
    if (fd < 0) return 0;
    if (write(fd, data, size) != ssize_t(size)) {
        close(fd);
        return 0;
    }
    {
        VX::UnzipFile zip("/proc/self/fd/" + std::to_string(fd));
        if (zip.isOpen()) {
            uint64_t declared = 0;
            zip.locate("img", &declared);
            for (const char *name : {"pre", "post", "img", "IMG"}) {
                uint64_t total = 0;
                zip.extract(
                    name,
                    [&](const uint8_t *, size_t count) {
                        total += count;
                        return true;
                    },
                    nullptr, 65536);
            }
            VX::Buffer text;
            if (zip.extractToBuffer("info.xml", text, nullptr, 4096)) {
                try {
                    VX::PackageInfo::parse(reinterpret_cast<const char *>(text.data()),
                                           text.count());
                } catch (const std::exception &) {
                }
            }
        }
    }
    close(fd);
    return 0;
}
