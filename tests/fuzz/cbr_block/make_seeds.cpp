// Writes the seeds of fuzz_cbr_block into the folder given: the project's
// own writers make the workspace files and the archive block.
#include "tests/fuzz/cbr_driver.h"
#include "tests/support/temp_files.h"
#include "tests/support/toy_modules.h"

#include <cstring>
#include <fstream>
#include <string>

namespace {

// The mode goes out as a raw byte, not a digit, because the target picks its run from the first
// byte modulo 4.
void seed(const std::string &dir, const char *name, char mode, const std::string &body) {
    std::ofstream(dir + "/" + name, std::ios::binary) << mode << body;
}

// Each replacement swaps equal lengths, so the medium stays 32 KiB and later offsets do not shift.
std::string medium() {
    std::string m(32 * 1024, '\0');
    const std::string a = sktest::toy_file("TOYA", 3000, "first");
    const std::string n = sktest::toy_file("TOYN", 64, "");
    m.replace(0, a.size(), a);
    m.replace(8192, n.size(), n);
    m.replace(16384, a.size(), a);
    m.replace(24576, 4, "junk");
    return m;
}

void register_toys() {
    sktest::toy_register({.code = "toya", .magic = "TOYA"});
    sktest::toy_register({.code = "toyn", .magic = "TOYN", .parse = sktest::TOY_NEXT, .max_size = 1 << 16});
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    const std::string dir = argv[1];
    // Comes before any pass: its constructor sets the workspace that tf_workspace() is asked for
    // below and registers the toy modules.
    skfuzz::CbrDriver driver(register_toys);
    const std::string m = medium();
    seed(dir, "0-medium", 0, m);
    seed(dir, "1-zero-runs", 1, m);

    // Two big-endian counts of 8-byte units, as run_files reads them. Only the low bytes are
    // filled, so each part must stay within 255 * 8 = 2040 bytes.
    std::string files = {0, 0, 0, 0};
    SpanRecord spans[3] = {};
    const int64_t starts[3] = {0, 4096, 8192};
    for (int i = 0; i < 3; ++i) {
        // Empty spans, placed on the first three headers of the driver's fixed medium, which
        // repeat every 4096 bytes.
        spans[i].start = spans[i].end = starts[i];
        spans[i].fm_id = fm_code("toya");
        spans[i].flags = SPAN_KEEP;
        spans[i].achieved = spans[i].strength = 0x20;
    }
    const CbrZeroSpan z[1] = {{12288, 65536, 0}};
    files[1] = char(sizeof spans / 8);
    files[3] = char(sizeof z / 8);
    files.append(reinterpret_cast<const char *>(spans), sizeof spans);
    files.append(reinterpret_cast<const char *>(z), sizeof z);
    // The explicit length keeps the inner NUL: nine characters plus the literal's own terminator
    // make 10.
    files.append("xx\0first\0", 10);
    seed(dir, "2-files", 2, files);

    // A block as a suspended scan leaves it.
    const std::string img = driver.base() + "/seed.img";
    skfuzz::CbrDriver::put(img, reinterpret_cast<const uint8_t *>(m.data()), m.size());
    TempFiles *ws = tf_workspace();
    sktest::CbrPass pass(ws, img);
    // Only the block scan runs before saving, since run_archive does the post-processing itself
    // after loading.
    if (!pass.ok() || pass.scan_blocks() != 0) return 1;
    pass.delete_on_exit();
    const std::string arch = driver.base() + "/seed.arch";
    if (pass.archive_save(arch) != 0) return 1;
    seed(dir, "3-archive", 3, sktest::read_file(arch));
    return 0;
}
