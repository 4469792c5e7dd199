// Property lists written at test time by Python's plistlib (binary and XML)
// and by plistutil (a second binary writer).
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_files.h"

#include <string>

namespace sktest {

// The binary list plistlib writes for the Python expression value.
inline Bytes plistlib_bytes(const std::string &value, bool binary = true) {
    TempDir dir("skplist");
    const std::string out = (dir.path() / "p").string();
    const ProgramRun r =
        run_program({"python3", "-c",
                     "import plistlib,sys\nv=" + value +
                         "\nopen(sys.argv[1],'wb').write(plistlib.dumps(v, fmt=plistlib." +
                         (binary ? "FMT_BINARY" : "FMT_XML") + "))\n",
                     out});
    if (r.status != 0) return {};
    const std::string s = read_file(out);
    return Bytes(s.begin(), s.end());
}

// The same value converted to binary by plistutil from plistlib's XML.
inline Bytes plistutil_bytes(const std::string &value) {
    TempDir dir("skplist");
    const Bytes xml = plistlib_bytes(value, false);
    const std::string in = (dir.path() / "x.plist").string(), out = (dir.path() / "b").string();
    {
        std::ofstream f(in, std::ios::binary);
        f.write(reinterpret_cast<const char *>(xml.data()), std::streamsize(xml.size()));
    }
    if (run_program({"plistutil", "-i", in, "-o", out, "-f", "bin"}).status != 0) return {};
    const std::string s = read_file(out);
    return Bytes(s.begin(), s.end());
}

}  // namespace sktest
