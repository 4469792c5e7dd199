#include "tools/vxdiskimager/cli/options.h"

#include <array>

namespace VX::diskimager {

namespace {

// "workspace" and "allow-scripts" keep a caller that omits them working: a
// caller that passes them to an older tool has them ignored as unknown.
constexpr std::array<const char *, 7> kValueOptions = {"disk", "file",   "pre",      "post",
                                                       "img",  "output", "workspace"};
constexpr std::array<const char *, 2> kFlagOptions = {"configskwf", "allow-scripts"};

}  // namespace

bool Options::takesValue(const std::string &name) {
    for (const char *o : kValueOptions)
        if (name == o) return true;
    return false;
}

bool Options::isFlag(const std::string &name) {
    for (const char *o : kFlagOptions)
        if (name == o) return true;
    return false;
}

std::string Options::value(const std::string &name) const {
    auto it = values_.find(name);
    return it == values_.end() ? std::string() : it->second;
}

bool Options::parse(const std::vector<std::string> &args, FILE *err) {
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') return true;  // an operand or a lone "-"
        if (arg[1] != '-') continue;                       // one-letter group: none exist
        if (arg.size() == 2) return true;                  // "--"
        const size_t eq = arg.find('=');
        const std::string name =
            arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
        if (isFlag(name)) {
            values_.emplace(name, std::string());
            continue;
        }
        if (!takesValue(name)) continue;
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            if (err) fprintf(err, "Option '%s' requires an argument.\n", arg.c_str());
            return false;
        }
        values_.emplace(name, std::move(value));  // the first value counts
    }
    return true;
}

}  // namespace VX::diskimager
