#include "tools/vxdiskimager/package/make_package.h"

#include "tools/vxdiskimager/package/md5.h"
#include "tools/vxdiskimager/package/package_info.h"
#include "tools/vxdiskimager/package/zip_file.h"
#include "tools/vxdiskimager/userfile/user_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <vector>

namespace VX {

namespace {

bool fail(std::shared_ptr<Error> *error, const char *message) {
    setError(error, Error::make(ErrorDomain::diskImager(), -1, localizedMessage(message)));
    return false;
}

// The path names an existing file, as the caller's user sees it.
bool exists(const std::string &path) {
    AsRealUserFiles as;
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// Size and MD5 digest of the image file, read whole in 2 MiB pieces.
bool describeImage(const std::string &path, PackageInfo &info, std::shared_ptr<Error> *error) {
    UserFile in;
    if (!in.open(path, O_RDONLY)) return fail(error, "Can't open img file.");
    struct stat st;
    if (fstat(in.descriptor(), &st) != 0) return fail(error, "Can't open img file.");
    if (st.st_size == 0) return fail(error, "Empty img file.");
    Md5 md5;
    std::vector<uint8_t> piece(0x200000);
    uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(in.descriptor(), piece.data(), piece.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        md5.update(piece.data(), size_t(n));
        total += uint64_t(n);
    }
    if (total != uint64_t(st.st_size))
        return fail(error, "bytes read for img is not the same as the file size.");
    info.size = total;
    info.md5 = md5.hexDigest();
    return true;
}

}  // namespace

bool makePackage(const PackageRequest &request, std::shared_ptr<Error> *error) {
    ZipFile zip(request.output);
    if (!zip.isOpen()) return fail(error, "Can't open file.");
    int added = 0;
    for (const auto &[path, entry] :
         {std::pair{request.pre, "pre"}, std::pair{request.post, "post"}}) {
        if (!path || !exists(*path)) continue;
        if (!zip.addFile(*path, entry, error)) return false;
        ++added;
    }
    if (request.img && exists(*request.img)) {
        PackageInfo info;
        info.configure = request.configure;
        if (!describeImage(*request.img, info, error)) return false;
        const std::string text = info.print();
        if (!zip.addData("info.xml", text.data(), text.size(), nullptr))
            return fail(error, "Can't write info.xml.");
        if (!zip.addFile(*request.img, "img", nullptr)) return fail(error, "Can't write img.");
        ++added;
    }
    const bool closed = zip.close();
    if (added == 0) {
        AsRealUserFiles as;
        if (unlink(request.output.c_str()) != 0 && errno == EINTR) unlink(request.output.c_str());
        return fail(error, "No files added.");
    }
    if (!closed) return fail(error, "Can't write file.");
    return true;
}

}  // namespace VX
