// Version 3 of the recovery-drive command: the image description is
// fetched, the image downloaded or a kept copy reused, both checked, and the
// image written onto the whole target disk by vxdiskimager. The downloads
// run on threads of their own and report to the engine thread, so the
// command's frame stays open while the engine takes other commands.
#include "engine/control/wayfold/wayfold.h"
#include "engine/control/wayfold/wf3.h"

#include "engine/control/engine/cmd_frame.h"
#include "engine/control/engine/scan_engine.h"
#include "engine/foundation/codec/codec.h"
#include "engine/foundation/devices/dev_names.h"
#include "engine/foundation/devices/mounts.h"
#include "engine/foundation/fsutil/sizes.h"
#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/loc/loc.h"
#include "engine/foundation/log/log.h"
#include "engine/foundation/membuf/membuf.h"
#include "engine/foundation/status/bestatus.h"
#include "engine/media/diskutil/diskutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

constexpr int32_t kStNotDisk = -12;
// Together with the process id this makes each temporary image name differ from the ones tried
// before it.
std::atomic<unsigned> g_temp_counter{0};

const char *kDownloadPlistFailed =
    "Failed to download a required file. Please check your internet connection.";
const char *kDownloadImageFailed =
    "Failed to download the disk image. Please check your internet connection.";

// Gives lower-case digits, high half first: 0x3F becomes "3f". verify_fd compares the text
// exactly, so the expected sum must have the same form.
std::string hex_digest(const uint8_t d[16]) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 16; i++) {
        s.push_back(digits[d[i] >> 4]);
        s.push_back(digits[d[i] & 15]);
    }
    return s;
}

// A folder below dfd, made when missing, opened through no link.
int open_or_make_dir(int dfd, const char *name) {
    if (mkdirat(dfd, name, 0700) != 0 && errno != EEXIST) return -1;
    // Also reached when the name already exists; the flags then refuse anything that is not a real
    // folder.
    return openat(dfd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// One version 3 command from start to completion. start() unmounts the target and download_plist()
// begins the first transfer; its end leads through plist_done() to process_plist(), which either
// writes a kept image at once or calls start_image_download(). image_done() checks and renames the
// new file before write_image(). Each path ends in finish(). g_job owns the object, while the
// transfers' events hold only weak references to it.
struct Job : std::enable_shared_from_this<Job> {
    ScanEngine *engine = nullptr;
    std::optional<CmdFrame> frame;
    std::string name;  // target, once unmounted
    std::string url;
    WF3Progress progress{};
    // The description's private folder and file.
    std::string plist_dir;
    std::string plist_path;
    int plist_fd = -1;
    // The image's folder (as the real user), its name and the download's
    // temporary name in it.
    int image_dir_fd = -1;
    std::string image_dir;
    std::string image_name;
    std::string temp_name;
    int temp_fd = -1;
    // Filled by process_plist; its size and MD5 sum are what verify_fd holds any image against.
    Wf3Description desc;
    std::unique_ptr<Wf3Download> plist_download, image_download;
    // Set once by finish(). Events still queued at that time test it and do nothing.
    bool done = false;

    // drop_temp removes its file relative to image_dir_fd, so that descriptor is closed last.
    ~Job() {
        drop_plist();
        drop_temp();
        if (image_dir_fd >= 0) close(image_dir_fd);
    }
    // The file goes before the folder, since rmdir removes only an empty one. All members are
    // reset, so a second call does nothing.
    void drop_plist() {
        if (plist_fd >= 0) close(plist_fd);
        plist_fd = -1;
        if (!plist_path.empty()) unlink(plist_path.c_str());
        if (!plist_dir.empty()) rmdir(plist_dir.c_str());
        plist_path.clear();
        plist_dir.clear();
    }
    void drop_temp() {
        if (temp_fd >= 0) close(temp_fd);
        temp_fd = -1;
        if (!temp_name.empty() && image_dir_fd >= 0) {
            // The temporary file was created as the real user in that user's folder, so it is
            // removed under the same identity, which lasts to the end of this block.
            BeAsRealUser as_user;
            unlinkat(image_dir_fd, temp_name.c_str(), 0);
        }
        temp_name.clear();
    }

    int finish(int32_t status, const char *message, int line = __builtin_LINE());
    int start();
    int download_plist();
    void plist_done(bool ok);
    void process_plist();
    int open_image_dir();
    bool verify_fd(int fd);
    void start_image_download();
    void image_data(int64_t received, int64_t total);
    void image_done(bool ok);
    void write_image();
    Wf3DownloadEvents events(bool image);
};

// The one command of this kind (ScanControl runs one at a time); engine
// thread only. Never destroyed: a command left open at quit must not close
// its frame after the log has gone.
std::shared_ptr<Job> &g_job = *new std::shared_ptr<Job>();

// The single way out of the job. The first call cleans up, sends the completion and lets go of the
// job; any later call only gives its status back.
int Job::finish(int32_t status, const char *message, int line) {
    if (done) return status;
    done = true;
    // Only asks the transfer to stop. It writes through a duplicate descriptor of its own, so the
    // files can be closed and unlinked below without waiting for it.
    if (plist_download) plist_download->cancel();
    if (image_download) image_download->cancel();
    drop_plist();
    drop_temp();
    // name is set only once the target was unmounted. After a successful write the disk may have
    // new volumes mounted, so they are unmounted again; the result is not used and the status
    // stays 0.
    if (status == 0 && !name.empty()) {
        bestatus_set_summary_fmt(loc_str("Unmounting drive..."));
        memset(&progress, 0, sizeof progress);
        bestatus()->progress = 0;
        wf_unmount_disk(name.c_str(), 3);
    }
    name.clear();
    desc.compressed_md5.clear();
    const int r = wf_finish(engine->control(), *frame, status, message, line);
    // Held by the caller's reference until it returns.
    if (g_job.get() == this) g_job.reset();
    return r;
}

// The callbacks run on a transfer's thread and touch no member of the job: they only queue work,
// and the job is looked up again on the engine thread. A weak reference keeps a late event from
// holding a finished job alive.
Wf3DownloadEvents Job::events(bool image) {
    // The engine is looked up at each event: it may have quit meanwhile.
    std::weak_ptr<Job> w = weak_from_this();
    Wf3DownloadEvents ev;
    // Only the image reports its progress; the description is small and just has an end.
    if (image)
        ev.data = [w](int64_t received, int64_t total) {
            if (ScanEngine *e = fe_engine())
                e->queue_self([w, received, total](ScanEngine &) {
                    if (auto j = w.lock()) j->image_data(received, total);
                });
        };
    ev.end = [w, image](bool ok, int64_t) {
        ScanEngine *e = fe_engine();
        if (!e) return;
        e->queue_self([w, ok, image](ScanEngine &) {
            auto j = w.lock();
            // The job may have finished, or gone, between the transfer's end and this event's turn
            // in the queue.
            if (!j || j->done) return;
            if (image)
                j->image_done(ok);
            else
                j->plist_done(ok);
        });
    };
    return ev;
}

int Job::start() {
    log_printf("WF3: %s", name.c_str());
    // The image covers a whole disk, so a partition's name such as "sdb1" is refused.
    if (dev_is_slice_name(name.c_str()) == 1) {
        log_printf("WF3: cannot use partition %s", name.c_str());
        name.clear();
        return finish(-15, "Invalid partition.");
    }
    const std::string target = name;
    name.clear();  // not unmounted yet
    if (url.empty()) {
        log_printf("WF3: nil URL");
        return finish(-15, "Invalid URL.");
    }
    std::string file_name;
    if (wf3_check_url(url, &file_name) != 0) {
        log_printf("WF3: refused URL %s", url.c_str());
        return finish(-15, "Invalid URL.");
    }
    // The disk about to be erased may not carry the folder the image is kept
    // in (nor "/", the workspace or a source).
    const std::string dev = "/dev/" + target;
    MemBuf *why = membuf_new();
    int erasable = diskutil_check_erasable(dev.c_str(), why);
    membuf_free(why);
    if (erasable == 0) {
        const std::string home = be_user_home();
        const std::string folder = home + "/" + kWf3ImageFolder;
        // Both are tested because the folder may be a mount of its own on another disk than the
        // home. A folder that does not exist yet is passed over.
        for (const std::string &path : {home, folder}) {
            char holder[kDevPathSize] = "";
            if (!home.empty() && access(path.c_str(), F_OK) == 0)
                fs_device_of_path(path.c_str(), holder, sizeof holder);
            if (holder[0] && dev_disk_carries(dev.c_str(), holder) == 1) erasable = -1;
        }
    }
    if (erasable != 0) {
        log_printf("WF3: %s holds the system, the workspace, a source or the image folder",
                   target.c_str());
        return finish(kStNotDisk, "Can't unmount drive.");
    }
    bestatus_set_summary_fmt(loc_str("Unmounting drive..."));
    const int unmounted = wf_unmount_disk(target.c_str(), 3);
    if (unmounted != 0) return finish(unmounted, "Can't unmount drive.");
    // Set only now: from here on finish() with status 0 unmounts this disk again.
    name = target;
    return download_plist();
}

int Job::download_plist() {
    const char *tmp = getenv("TMPDIR");
    // A relative TMPDIR would depend on the current folder, so only an absolute one is taken.
    std::string base = tmp && tmp[0] == '/' ? tmp : "/tmp";
    std::string templ = base + "/skarvel-wf3-XXXXXX";
    // Replaces the X's in the string itself and makes the folder with access for its owner only.
    if (!mkdtemp(templ.data())) {
        log_printf("WF3: cannot create folder %s", templ.c_str());
        return finish(-4, "Failed to create folder.");
    }
    // Recorded only after the folder was made, so drop_plist never removes one that this job did
    // not create.
    plist_dir = templ;
    std::string file_name;
    // The address was accepted in start(); this call is only for the file name.
    wf3_check_url(url, &file_name);
    plist_path = plist_dir + "/" + file_name;
    plist_fd = open(plist_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (plist_fd < 0) {
        // The file was not created here, so its name is forgotten before finish() cleans up; the
        // folder is still removed.
        plist_path.clear();
        log_printf("WF3: cannot create folder %s", plist_dir.c_str());
        return finish(-4, "Failed to create folder.");
    }
    log_printf("WF3: Downloading plist...");
    bestatus_set_summary_fmt(loc_str("Checking..."));
    plist_download = std::make_unique<Wf3Download>(url, plist_fd, int64_t(kWf3MaxDescription),
                                                   events(false));
    if (!plist_download->started()) {
        log_printf("WF3: Failed to download plist");
        return finish(-1, kDownloadPlistFailed);
    }
    // 0 means the command is still open: the rest follows from the transfer's end event.
    return 0;
}

void Job::plist_done(bool ok) {
    plist_download.reset();
    // Looked at before ok, because a transfer ended by the abort flag would otherwise be reported
    // as a failed download.
    if (bestatus()->abort_flag) {
        finish(-5, nullptr);
        return;
    }
    if (!ok) {
        log_printf("WF3: Failed to download plist");
        finish(-1, kDownloadPlistFailed);
        return;
    }
    process_plist();
}

void Job::process_plist() {
    std::string bytes;
    struct stat st {};
    // The size is checked before memory is taken for it. An empty, oversized or short read leaves
    // bytes empty, and that goes to the reader like any other content.
    if (fstat(plist_fd, &st) == 0 && st.st_size > 0 && size_t(st.st_size) <= kWf3MaxDescription) {
        bytes.resize(size_t(st.st_size));
        // Reads from offset 0 whatever the descriptor's position, which it shares with the
        // duplicate the transfer wrote through.
        if (pread(plist_fd, bytes.data(), bytes.size(), 0) != ssize_t(bytes.size())) bytes.clear();
    }
    drop_plist();  // read once, gone whatever it holds
    const int read = wf3_read_description(reinterpret_cast<const uint8_t *>(bytes.data()),
                                          bytes.size(), &desc);
    if (read != 0) {
        log_printf(read == kWf3BadObjects ? "WF3: bad plist objects" : "WF3: bad plist");
        finish(-1, "Invalid plist.");
        return;
    }
    // Called for the image's file name; the reader has already checked the address.
    wf3_check_url(desc.url, &image_name);
    // The description is outside input: an image larger than the drive it is
    // to be written on is never fetched, nor kept, nor verified.
    const int64_t drive = path_size(("/dev/" + name).c_str());
    // An unknown drive size (0 or less) refuses as well. An image of exactly the drive's size is
    // allowed.
    if (drive <= 0 || desc.compressed_size > drive) {
        log_printf("WF3: the image of %lld bytes is larger than the drive (%lld bytes)",
                   (long long)desc.compressed_size, (long long)drive);
        finish(-1, "The disk image is larger than the drive.");
        return;
    }
    if (open_image_dir() != 0) {
        log_printf("WF3: cannot create folder %s: %s", image_dir.c_str(), strerror(errno));
        finish(-4, "Failed to create folder.");
        return;
    }
    int fd;
    {
        BeAsRealUser as_user;
        // O_NONBLOCK keeps the open from hanging if the name is a pipe; the file type is tested
        // right after.
        fd = openat(image_dir_fd, image_name.c_str(),
                    O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd < 0 && errno == ELOOP) {
        // Something planted at the name is never read or written through.
        log_printf("WF3: %s/%s is a link; left alone", image_dir.c_str(), image_name.c_str());
        finish(-1, "Failed to validate disk image.");
        return;
    }
    if (fd >= 0) {
        struct stat is {};
        const bool regular = fstat(fd, &is) == 0 && S_ISREG(is.st_mode);
        if (!regular) {
            close(fd);
            log_printf("WF3: %s/%s is not a file; left alone", image_dir.c_str(),
                       image_name.c_str());
            finish(-1, "Failed to validate disk image.");
            return;
        }
        // The cheap test comes first: a copy of the wrong size is not read through for its sum.
        // Either mismatch leads to a new download that replaces the copy.
        if (is.st_size != desc.compressed_size) {
            log_printf("WF3: file size doesn't match.");
        } else if (verify_fd(fd)) {
            close(fd);
            // No download is needed, so writing is the only step and fills the whole block. step
            // is still 0 here; write_image raises it to 1.
            progress.max_steps = 1;
            wf_update_status_block(&progress);
            write_image();
            return;
        }
        close(fd);
    } else {
        log_printf("WF3: file doesn't exist.");
    }
    start_image_download();
}

// Walks down from the home one component at a time, each opened relative to the one before, so
// that a link at any of them stops the walk. On success image_dir_fd stays open for the job's
// life.
int Job::open_image_dir() {
    const std::string home = be_user_home();
    // Set before anything can fail, as the caller's log line shows it.
    image_dir = home + "/" + kWf3ImageFolder;
    if (home.empty() || home[0] != '/') return -1;
    BeAsRealUser as_user;
    int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    const std::string rel = kWf3ImageFolder;
    size_t from = 0;
    while (fd >= 0 && from < rel.size()) {
        size_t slash = rel.find('/', from);
        // The last component has no slash after it; using the full length makes from pass the end
        // and closes the loop.
        if (slash == std::string::npos) slash = rel.size();
        const std::string comp = rel.substr(from, slash - from);
        const int sub = open_or_make_dir(fd, comp.c_str());
        // The parent is closed whether or not the child opened; a failed child leaves fd at -1,
        // which ends the loop.
        close(fd);
        fd = sub;
        from = slash + 1;
    }
    if (fd < 0) return -1;
    image_dir_fd = fd;
    return 0;
}

// True only if the whole file has the described length and MD5 sum. Works on an open descriptor,
// so what is checked is the file that was opened, whatever its name points to later.
bool Job::verify_fd(int fd) {
    log_printf("WF3: Verifying disk image...");
    // A freshly downloaded file's position is at its end, so reading must first go back to the
    // start.
    if (lseek(fd, 0, SEEK_SET) != 0) {
        log_printf("WF3: can't open file to verify.");
        return false;
    }
    Md5Context ctx{};
    md5_init(&ctx);
    static thread_local char buf[1 << 16];
    int64_t total = 0;
    for (;;) {
        const ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // Never equals the described size, which is positive, so a read error fails the length
            // test below.
            total = -1;
            break;
        }
        if (n == 0) break;
        md5_update(&ctx, buf, size_t(n));
        total += n;
    }
    uint8_t digest[16];
    md5_final(&ctx, digest);
    if (total != desc.compressed_size) {
        log_printf("WF3: failed to check entire file.");
        return false;
    }
    if (hex_digest(digest) != desc.compressed_md5) {
        log_printf("WF3: md5 mismatch.");
        return false;
    }
    log_printf("WF3: file matches.");
    return true;
}

void Job::start_image_download() {
    // The whole image must fit beside the user's files before it is asked for.
    struct statvfs vs {};
    // Counts the blocks open to ordinary users, not those reserved for root. With 1000000 blocks
    // of 4096 bytes, 4096000000 bytes are free and an image of 4200000000 is refused.
    if (fstatvfs(image_dir_fd, &vs) != 0 ||
        int64_t(vs.f_bavail) * int64_t(vs.f_frsize) < desc.compressed_size) {
        log_printf("WF3: %lld bytes free in %s, the image needs %lld",
                   (long long)(int64_t(vs.f_bavail) * int64_t(vs.f_frsize)), image_dir.c_str(),
                   (long long)desc.compressed_size);
        finish(-1, "Not enough free space for the disk image.");
        return;
    }
    log_printf("WF3: Downloading disk image...");
    bestatus_set_summary_fmt(loc_str("Downloading..."));
    // Downloading is step 1 of 2 and so fills the first half of the block; writing fills the
    // second.
    progress.step = 1;
    progress.max_steps = 2;
    progress.progress = 0;
    progress.max_progress = 0;
    wf_update_status_block(&progress);
    {
        BeAsRealUser as_user;
        for (int attempt = 0; attempt < 16 && temp_fd < 0; attempt++) {
            // For "disk.img" in process 4321 the first try is ".disk.img.part.4321.0". It lies in
            // the image's own folder, so the later rename stays within one file system.
            temp_name = "." + image_name + ".part." + std::to_string(getpid()) + "." +
                        std::to_string(g_temp_counter++);
            temp_fd = openat(image_dir_fd, temp_name.c_str(),
                             O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
            // Only a name already taken is worth another try; other errors would come back each
            // time.
            if (temp_fd < 0 && errno != EEXIST) break;
        }
    }
    if (temp_fd < 0) {
        // The last name tried may belong to some other file, so drop_temp must not remove it.
        temp_name.clear();
        log_printf("WF3: cannot create file in %s", image_dir.c_str());
        finish(-4, "Failed to create folder.");
        return;
    }
    // The described size is also the transfer's limit, so a server that sends more cannot fill the
    // disk.
    image_download =
        std::make_unique<Wf3Download>(desc.url, temp_fd, desc.compressed_size, events(true));
    if (!image_download->started()) {
        log_printf("WF3: Failed to download disk image");
        finish(-1, kDownloadImageFailed);
    }
}

void Job::image_data(int64_t received, int64_t total) {
    if (done) return;
    if (bestatus()->abort_flag) {
        // The transfer sees the flag too and ends; its end finishes with -5.
        if (image_download) image_download->cancel();
        return;
    }
    // Without a known total there is no fraction to show, so the record stays as it was.
    if (total == 0) return;
    // With 250 of 1000 bytes received in step 1 of 2, the block shows a quarter of its half,
    // 671088640.
    progress.progress = received;
    progress.max_progress = total;
    wf_update_status_block(&progress);
}

void Job::image_done(bool ok) {
    image_download.reset();
    if (bestatus()->abort_flag) {
        finish(-5, nullptr);
        return;
    }
    if (!ok) {
        log_printf("WF3: Failed to download disk image");
        finish(-1, kDownloadImageFailed);
        return;
    }
    // Checked before the rename, so a broken download never gets the image's final name; finish()
    // removes it through drop_temp.
    if (!verify_fd(temp_fd)) {
        finish(-1, "Failed to validate disk image.");
        return;
    }
    int renamed;
    {
        BeAsRealUser as_user;
        // Replaces an older copy under that name in one step, so the name never stands for a
        // half-written file.
        renamed = renameat(image_dir_fd, temp_name.c_str(), image_dir_fd, image_name.c_str());
    }
    if (renamed != 0) {
        log_printf("WF3: cannot keep the image as %s: %s", image_name.c_str(), strerror(errno));
        finish(-1, kDownloadImageFailed);
        return;
    }
    // The temporary name no longer exists after the rename, so there is nothing left for drop_temp
    // to remove.
    temp_name.clear();
    close(temp_fd);
    temp_fd = -1;
    // Flushes the folder's entry, so that the new name outlasts a sudden power loss.
    fsync(image_dir_fd);
    write_image();
}

// Both callers must have set max_steps, which is a divisor below: 1 for a kept copy, 2 after a
// download. Runs the tool to its end on the calling thread.
void Job::write_image() {
    log_printf("WF3: Writing disk image...");
    bestatus_set_summary_fmt(loc_str("Writing..."));
    progress.step++;
    progress.progress = 0;
    progress.max_progress = 100;
    bestatus()->max_progress = kWfBlockMax;
    // The block starts where the earlier steps ended: 0 for a kept copy, 2684354560 after a
    // download.
    bestatus()->progress = kWfBlockMax / int64_t(progress.max_steps) * (progress.step - 1);
    log_printf("WF3: writing is step %u of %u", progress.step, progress.max_steps);
    const std::string tool = wf_helper_path("vxdiskimager");
    // An empty path means the helpers folder could not be found; it ends the same way as a missing
    // or non-executable tool.
    if (tool.empty() || access(tool.c_str(), X_OK) != 0) {
        log_printf("WF3: vxdiskimager binary not found.");
        finish(-1, "Binary not found.");
        return;
    }
    const std::string workspace =
        std::string(be_workspace_location()) + "/" + be_workspace_name();
    WFToolState state{};
    state.mode = 0;
    // The tool's output lines update this record directly, on the monitor thread; wf_run_tool
    // returns only after the tool's exit, so the local state lives long enough.
    state.progress = &progress;
    int started = 0;
    const int r = wf_run_tool(tool,
                              {"imagedisk", "--file", image_dir + "/" + image_name, "--disk",
                               "/dev/" + name, "--workspace", workspace},
                              &state, "Writing...", &started);
    // Tested before r, because r alone cannot tell a failed start from a failed run: both can be
    // -1.
    if (started != 0) {
        log_printf("WF3: Failed to start vxdiskimager.");
        finish(started, "Failed to run binary.");
        return;
    }
    if (r == -5) {
        log_printf("WF3: vxdiskimager aborted by user");
        finish(-5, nullptr);
        return;
    }
    if (r != 0) {
        log_printf("WF3: vxdiskimager exit status: %d", r);
        finish(-1, nullptr);
        return;
    }
    finish(0, nullptr);
}

}  // namespace

int wf3_start(ScanEngine &engine, CmdFrame &frame, const std::string &name,
              const std::string &url) {
    // This local reference keeps the job alive when start() finishes at once and finish() resets
    // g_job.
    auto job = std::make_shared<Job>();
    job->engine = &engine;
    // The frame is moved into the job and stays open there after this function returns.
    job->frame.emplace(std::move(frame));
    job->name = name;
    job->url = url;
    // Must be set before start(): finish() clears it, and setting it afterwards would keep a job
    // that is already over.
    g_job = job;
    const int r = job->start();
    return r;
}
