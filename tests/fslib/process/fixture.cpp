/*
 * Gives the process tests their helpers and, through a static initializer that runs before main,
 * the child mode that the tests start. In that mode the arguments read from /proc select the
 * report, inherited() describes the open descriptors and the terminal, and _exit ends the process.
 * The tests compare the report literally, so its format has to change together with them.
 */
#include "fixture.h"

#include <dirent.h>
#include <stdlib.h>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace process_test {

namespace {

std::vector<std::string> ownArguments() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  std::string one;
  for (char c : all) {
    if (c) {
      one += c;
    } else {
      args.push_back(one);
      one.clear();
    }
  }
  return args;
}

// "fds 0 1 2\ntty 1 echo 0 icanon 0\n"
std::string inherited() {
  std::set<int> fds;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      int fd = atoi(e->d_name);
      // The directory stream's own descriptor is left out, since only this scan opened it.
      if (fd != dirfd(dir)) fds.insert(fd);
    }
    closedir(dir);
  }
  std::ostringstream out;
  out << "fds";
  for (int fd : fds) out << ' ' << fd;
  struct termios t {};
  bool tty = tcgetattr(0, &t) == 0;
  out << "\ntty " << tty << " echo " << (tty && (t.c_lflag & ECHO) != 0) << " icanon "
      << (tty && (t.c_lflag & ICANON) != 0) << "\n";
  return out.str();
}

const bool kChildRan = [] {
  std::vector<std::string> args = ownArguments();
  if (args.size() != 3 || args[1] != "--list-fds") return false;
  std::string text = inherited();
  if (args[2] == "-") {
    fputs(text.c_str(), stdout);
    fflush(stdout);
  } else {
    std::ofstream(args[2]) << text;
  }
  // _exit skips the stdio flush done at a normal exit, so the text must already be written out
  // here.
  _exit(0);
}();

}  // namespace

std::string selfPath() {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
  char tmpl[] = "/tmp/skarvel-process-XXXXXX";
  // A failed mkdtemp leaves path_ empty, which keeps the destructor from removing anything.
  if (mkdtemp(tmpl)) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

}  // namespace process_test
