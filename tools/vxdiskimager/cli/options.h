// The command line of vxdiskimager: long options only, the first non-option
// argument ends them, unknown options and one-letter groups are ignored.
#pragma once

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace VX::diskimager {

class Options {
  public:
    // Parses the arguments after the command. A value option given last
    // without "=" writes "Option '<argument>' requires an argument." to err
    // and fails.
    bool parse(const std::vector<std::string> &args, FILE *err = stderr);

    bool has(const std::string &name) const { return values_.count(name) != 0; }
    // The first value given, or empty.
    std::string value(const std::string &name) const;

    // Options that take a value, and those that take none.
    static bool takesValue(const std::string &name);
    static bool isFlag(const std::string &name);

  private:
    std::map<std::string, std::string> values_;
};

}  // namespace VX::diskimager
