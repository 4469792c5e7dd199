#include "engine/foundation/misc/sysinfo.h"

#include "engine/foundation/globals/be_globals.h"
#include "engine/foundation/misc/sizes.h"

#include <sys/utsname.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// The first line of a small text file, trimmed; false when unreadable or empty.
bool read_line(const char *path, char *out, size_t size) {
    FILE *f = fopen(path, "re");
    if (!f) return false;
    bool ok = fgets(out, int(size), f) != nullptr;
    fclose(f);
    if (!ok) return false;
    out[strcspn(out, "\n")] = 0;
    return out[0] != 0;
}

// The value of the first "key : value" line of /proc/cpuinfo.
bool cpuinfo_value(const char *key, char *out, size_t size) {
    FILE *f = fopen("/proc/cpuinfo", "re");
    if (!f) return false;
    char line[512];
    bool found = false;
    const size_t klen = strlen(key);
    while (!found && fgets(line, sizeof line, f)) {
        if (strncmp(line, key, klen) != 0) continue;
        const char *colon = strchr(line + klen, ':');
        if (!colon) continue;
        const char *v = colon + 1;
        while (*v == ' ' || *v == '\t') ++v;
        snprintf(out, size, "%s", v);
        out[strcspn(out, "\n")] = 0;
        found = out[0] != 0;
    }
    fclose(f);
    return found;
}

int cpu_type_code() {
    struct utsname u;
    if (uname(&u) != 0) return 0;
    const char *m = u.machine;
    if (!strcmp(m, "x86_64") || (m[0] == 'i' && !strcmp(m + 2, "86"))) return CPU_TYPE_CODE_X86;
    if (!strcmp(m, "ppc64") || !strcmp(m, "ppc64le")) return CPU_TYPE_CODE_PPC64;
    if (!strcmp(m, "ppc")) return CPU_TYPE_CODE_PPC;
    return 0;
}

double cpu_ghz() {
    char text[64];
    if (read_line("/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", text, sizeof text))
        return atof(text) / 1e6;  // kHz
    if (cpuinfo_value("cpu MHz", text, sizeof text)) return atof(text) / 1e3;
    return 0;
}

}  // namespace

const char *cpu_type_name(int cpu_type) {
    switch (cpu_type) {
        case CPU_TYPE_CODE_X86:
            return "x86";
        case CPU_TYPE_CODE_PPC:
            return "ppc";
        case CPU_TYPE_CODE_PPC64:
            return "ppc64";
        default:
            return "unknown";
    }
}

const char *hw_info_text() {
    static char text[128];
    char model[64];
    if (!read_line("/sys/devices/virtual/dmi/id/product_name", model, sizeof model) &&
        !cpuinfo_value("model name", model, sizeof model))
        snprintf(model, sizeof model, "unknown");
    long pages = sysconf(_SC_PHYS_PAGES), page = sysconf(_SC_PAGESIZE);
    char mem[32];
    size_string(pages > 0 && page > 0 ? int64_t(pages) * page : 0, 0, mem, sizeof mem);
    snprintf(text, sizeof text, "%s %s %5.2lfGHz %s RAM", model, cpu_type_name(cpu_type_code()),
             cpu_ghz(), mem);
    return text;
}

const char *os_release_text() {
    static char release[sizeof(utsname::release)];
    struct utsname u;
    if (uname(&u) != 0 || !u.release[0])
        snprintf(release, sizeof release, "0.0.0");
    else
        snprintf(release, sizeof release, "%s", u.release);
    return release;
}

void os_version_numbers(int *major, int *minor, int *patch) {
    int v[3] = {0, 0, 0};
    sscanf(os_release_text(), "%d.%d.%d", &v[0], &v[1], &v[2]);
    if (major) *major = v[0];
    if (minor) *minor = v[1];
    if (patch) *patch = v[2];
}

void darwin_to_osx_version(int *index, int *minor) {
    int major = 0, kminor = 0;
    os_version_numbers(&major, &kminor, nullptr);
    int i = -1;
    switch (major) {
        case 1:
            i = 1;
            break;
        case 6:
            i = 2;
            break;
        case 7:
            i = 3;
            break;
        case 8:
            i = 4;
            break;
        case 9:
            i = 5;
            break;
        case 10:
            i = 6;
            break;
        case 11:
            i = 7;
            break;
        default:
            break;
    }
    if (index) *index = i;
    if (minor) *minor = i < 0 ? -1 : kminor;
}

const char *home_folder() {
    const char *home = be_real_home();
    if (home && *home) return home;
    home = getenv("HOME");
    if (home && *home) return home;
    return ".";
}

int64_t process_vm_size(pid_t pid) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/status", int(pid));
    FILE *f = fopen(path, "re");
    if (!f) return -1;
    char line[256];
    int64_t bytes = -1;
    while (fgets(line, sizeof line, f)) {
        long long kb;
        if (sscanf(line, "VmSize: %lld kB", &kb) == 1) {
            bytes = kb * 1024;
            break;
        }
    }
    fclose(f);
    return bytes;
}
