#pragma once
// Shared by the process tests. This test program doubles as a child whose
// state the tests inspect: started as "<self> --list-fds <file>" it writes
// what it inherited to the file (or to standard output for "-") and ends
// before any test runs.
#include <string>

namespace process_test {

// The running test program, to start as such a child.
std::string selfPath();

std::string readFile(const std::string& path);

// A fresh folder under /tmp, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  std::string file(const char* name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace process_test
