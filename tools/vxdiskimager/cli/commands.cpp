/*
 * Runs one command of the tool and turns its outcome into an exit status and lines on standard
 * output. toolMain parses what follows the command and hands the options to imageDisk, makeFile or
 * configureDrive. Each of them checks its required options first, calls the worker and ends in
 * report, which prints the shared Error value only on failure. The commands that write a disk set
 * the engine's workspace globals before they build the object that works on it.
 */
#include "tools/vxdiskimager/cli/commands.h"

#include "engine/foundation/globals/be_globals.h"
#include "fslib/path/path.h"
#include "tools/vxdiskimager/claimer/disk_claimer.h"
#include "tools/vxdiskimager/cli/options.h"
#include "tools/vxdiskimager/configure/configure_skwayfold.h"
#include "tools/vxdiskimager/operation/disk_imager_operation.h"
#include "tools/vxdiskimager/package/make_package.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace VX::diskimager {

// One decimal is kept, so 12.34 prints as "PROGRESS,12.3"; a negative value such as -1.0 is
// printed as it is.
void printProgress(double value) {
    printf("PROGRESS,%.1f\n", value);
}

void printError(const std::shared_ptr<Error> &error) {
    if (!error) {
        printf("ERROR\n");
        return;
    }
    printf("ERROR,%ld,%s\n", long(error->code()), error->message().c_str());
}

void printErrorLine(const char *format, ...) {
    va_list args;
    va_start(args, format);
    char *text = nullptr;
    // After a failure vasprintf leaves the pointer undefined, so it is set back to null; the line
    // then carries an empty message and free(nullptr) does nothing.
    if (vasprintf(&text, format, args) < 0) text = nullptr;
    va_end(args);
    printf("ERROR,%s\n", text ? text : "");
    free(text);
}

namespace {

int report(bool ok, const std::shared_ptr<Error> &error) {
    if (ok) return 0;
    printError(error);
    return 1;
}

// The workspace whose disk is never written: "--workspace", else the
// engine's default.
void useWorkspace(const Options &options) {
    // An empty value counts as omitted and leaves the engine's default in place.
    if (!options.has("workspace") || options.value("workspace").empty()) return;
    std::string path = options.value("workspace");
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // The path is split at its last slash, after trailing ones are dropped: "/data/ws/" gives
    // location "/data" and name "ws", "/ws" gives "/" and "ws", and a bare "ws" lies in ".".
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        be_set_workspace_location(".");
        be_set_workspace_name(path.c_str());
    } else {
        be_set_workspace_location(slash == 0 ? "/" : path.substr(0, slash).c_str());
        be_set_workspace_name(path.substr(slash + 1).c_str());
    }
}

int imageDisk(const Options &options) {
    if (!options.has("disk")) {
        printErrorLine("disk arg is required.");
        return 1;
    }
    if (!options.has("file")) {
        printErrorLine("file arg is required.");
        return 1;
    }
    useWorkspace(options);
    DiskImagerOperation operation(options.value("file"), options.value("disk"),
                                  options.has("allow-scripts"));
    std::shared_ptr<Error> error;
    const bool ok = operation.run(
        [](double value) {
            printProgress(value);
            return true;
        },
        &error);
    return report(ok, error);
}

int makeFile(const Options &options) {
    if (!options.has("output")) {
        printErrorLine("output arg is required.");
        return 1;
    }
    // "configskwf" does not count here: it only modifies a package that has a script or an image.
    if (!options.has("pre") && !options.has("post") && !options.has("img")) {
        printErrorLine("At least one option is required.");
        return 1;
    }
    PackageRequest request;
    request.output = options.value("output");
    // Assigned only when given, so an omitted option keeps the default that PackageRequest starts
    // with.
    if (options.has("pre")) request.pre = options.value("pre");
    if (options.has("post")) request.post = options.value("post");
    if (options.has("img")) request.img = options.value("img");
    request.configure = options.has("configskwf");
    std::shared_ptr<Error> error;
    const bool ok = makePackage(request, &error);
    return report(ok, error);
}

// The recovery drive configuration of a disk that holds the written image.
int configureDrive(const Options &options) {
    if (!options.has("disk")) {
        printErrorLine("disk arg is required.");
        return 1;
    }
    // Must come before the claimer is built: its constructor makes the claim and refuses the disk
    // that holds the workspace.
    useWorkspace(options);
    const std::string path = options.value("disk");
    DiskClaimer claimer(path);
    std::shared_ptr<Error> error;
    // A disk that is not ours is never opened for writing.
    if (!claimer.isClaimed()) {
        // The null disk is never touched, because ConfigureSKWayfold tests the claim before it
        // uses the stream; the call only fills in the error.
        ConfigureSKWayfold(nullptr, claimer, &error);
        return report(false, error);
    }
    // The table is the whole disk's: a partition is no disk to configure.
    auto disk = std::make_shared<ByteStreamRawDisk>(claimer.wholeDiskPath());
    // The stream works on the claimer's descriptor instead of opening the path again, so it
    // reaches the very disk that was checked.
    disk->useDescriptor(claimer.descriptor(), claimer.writeErrno());
    if (!claimer.isWholeDisk() || !disk->open(ByteStream::kReadWrite)) {
        printErrorLine("can't open disk");
        return 1;
    }
    const bool ok = ConfigureSKWayfold(disk, claimer, &error);
    // The stream goes before the descriptor it borrows. After a success the claim is already
    // released and unclaim does nothing; after a failure this is where it ends.
    disk.reset();
    claimer.unclaim();
    return report(ok, error);
}

}  // namespace

int toolMain(int argc, char **argv) {
    if (argc < 2) {
        printErrorLine("Missing command.");
        return 1;
    }
    try {
        const std::string command = argv[1];
        Options options;
        // With argc 2 the range is empty, which parses as no options.
        if (!options.parse(std::vector<std::string>(argv + 2, argv + argc))) {
            printErrorLine("Option parser error.");
            return 1;
        }
        if (command == "imagedisk") return imageDisk(options);
        if (command == "makefile") return makeFile(options);
        if (command == "configskwf") return configureDrive(options);
        printErrorLine("Unknown command.");
        return 1;
    } catch (const std::string &text) {
        printErrorLine("Exception thrown: %s\n", text.c_str());
    } catch (...) {
        // Standard exceptions end here too, such as the std::out_of_range that ConfigureSKWayfold
        // lets through for a table with a single partition.
        printErrorLine("Unknown exception thrown.");
    }
    return 1;
}

}  // namespace VX::diskimager
