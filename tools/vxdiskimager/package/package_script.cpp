#include "tools/vxdiskimager/package/package_script.h"

#include "fslib/path/path.h"
#include "fslib/process/process.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace VX {

namespace {

std::string systemText(const char *format) {
    char text[512];
    snprintf(text, sizeof text, format, strerror(errno));
    return text;
}

std::shared_ptr<Error> imagerError(const quorbit::u8string &message) {
    return Error::make(ErrorDomain::diskImager(), -1, message);
}

// unlink, tried once more when a signal cut it short.
void removeFile(const std::string &path) {
    if (unlink(path.c_str()) != 0 && errno == EINTR) unlink(path.c_str());
}

}  // namespace

std::string temporaryFolder() {
    const char *dir = getenv("TMPDIR");
    return dir && dir[0] == '/' ? std::string(dir) : std::string("/tmp");
}

std::string trimOutput(const std::string &text) {
    static const char kBlank[] = "\t\n\r ";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) return std::string();
    return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

ScriptFolder::ScriptFolder() {
    std::string pattern = temporaryFolder() + "/vxdiskimager-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    if (!mkdtemp(buffer.data())) throw systemText("mkdtemp failed: %s\n");
    path_ = buffer.data();
}

ScriptFolder::~ScriptFolder() {
    // Only files of our own making are in it.
    if (DIR *dir = opendir(path_.c_str())) {
        while (struct dirent *e = readdir(dir))
            if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
                removeFile(path_ + "/" + e->d_name);
        closedir(dir);
    }
    rmdir(path_.c_str());
}

bool extractToTemporaryFile(UnzipFile &package, const quorbit::u8string &entry,
                            const ScriptFolder &folder, std::string *path) {
    if (!package.contains(entry)) return false;
    std::string base = FS::lastPathComponent(entry).c_str();
    if (base.empty() || base == "/") base = "script";
    std::string pattern = folder.path() + "/" + base + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back(0);
    const int fd = mkstemp(buffer.data());
    if (fd < 0) throw systemText("mkstemp failed: %s\n");
    const std::string made = buffer.data();
    bool ok = package.extractToDescriptor(entry, fd, nullptr, 4096);
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        removeFile(made);
        return false;
    }
    if (path) *path = made;
    return true;
}

bool runPackageScript(const std::string &script, const std::string &disk,
                      std::shared_ptr<Error> *error) {
    if (chmod(script.c_str(), 0755) != 0) {
        setError(error, imagerError(localizedMessage("Failed to change script permissions.")));
        return false;
    }
    std::string output;
    const int status = Process::run(script, {disk}, output);
    if (status != 0) {
        const std::string message = std::string(localizedMessage("Script failed (%d): %s").c_str());
        std::vector<char> text(message.size() + output.size() + 64);
        snprintf(text.data(), text.size(), message.c_str(), status, trimOutput(output).c_str());
        setError(error, imagerError(quorbit::u8string(text.data())));
        return false;
    }
    return true;
}

}  // namespace VX
