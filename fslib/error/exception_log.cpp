#include "fslib/error/exception_log.h"

#include <iostream>

namespace VX {

void logException(const std::exception& e, int line) {
  std::cout << "Exception @ " << line << ": " << e.what() << '\n';
  std::cout.flush();
}

void logUnknownException(int line) {
  std::cout << "Unknown exception @ " << line << '\n';
  std::cout.flush();
}

}  // namespace VX
