// Writes status blocks with a display variable of every type and a few
// formats, the way the backend registers them.
#include "engine/include/be_status.h"

#include <cstdio>
#include <cstring>
#include <string>

// Fills one static block twice and dumps its raw bytes as block0 and block1 into the folder named
// by the first argument, which must already exist. Exits with 2 without an argument and 1 if a
// file cannot be opened.
int main(int argc, char **argv) {
    if (argc < 2) return 2;
    static BeStatus s;
    const char *formats[] = {"%lu", "%d", "%5.1f", "%s", "%llx", "%s%n"};
    for (int seed = 0; seed < 2; seed++) {
        memset(&s, 0, sizeof s);
        strcpy(s.display_group[0], "Scan");
        strcpy(s.display_group[1], "DEBUG");
        for (int i = 0; i < 6; i++) strcpy(s.display_format[i], formats[i]);
        strcpy(s.display_string_table, "text");
        int n = 0;
        for (int16_t type = -5; type <= 12; type++, n++) {
            DisplayVar &v = s.display_var[n];
            snprintf(v.name, sizeof v.name, "var %d", type);
            v.type_code = type;
            v.group_index = uint8_t((n + seed) % 2);
            // Seed 0 steps through all six formats, so type 0 (n = 5) gets "%s%n"; seed 1 doubles
            // n and reaches only indexes 0, 2 and 4, pairing the types differently.
            v.fmt_index = uint8_t((n * (seed + 1)) % 6);
            v.u.s8 = type < 0 ? 0 : 1234567 * (type + 1);
        }
        // Types -5 to 12 leave n at 18, the number of entries filled.
        s.max_display_vars = n;
        const std::string path = std::string(argv[1]) + "/block" + std::to_string(seed);
        FILE *f = fopen(path.c_str(), "wb");
        if (!f) return 1;
        fwrite(&s, sizeof s, 1, f);
        fclose(f);
    }
    return 0;
}
