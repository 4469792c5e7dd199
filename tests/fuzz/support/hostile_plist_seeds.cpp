// Writes the hostile property list table as seeds: hostile_plist_seeds FOLDER.
// The large cases (megabytes of nesting or keys) are made here at build time
// rather than kept in the tree.
#include "tests/support/hostile_plists.h"

#include <cctype>
#include <cstdio>
#include <string>

int main(int argc, char **argv) {
    if (argc != 2) return 2;
    for (const sktest::HostilePlist &c : sktest::hostile_plists()) {
        std::string name;
        for (const char *p = c.name; *p; p++)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        FILE *f = std::fopen((std::string(argv[1]) + "/" + name).c_str(), "wb");
        if (!f) return 1;
        const bool ok = std::fwrite(c.bytes.data(), 1, c.bytes.size(), f) == c.bytes.size();
        if (std::fclose(f) != 0 || !ok) return 1;
    }
    return 0;
}
