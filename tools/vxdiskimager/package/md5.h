// MD5 of data fed in pieces, answered as 32 lower-case hexadecimal digits.
#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace VX {

class Md5 {
  public:
    Md5();
    ~Md5();
    Md5(const Md5 &) = delete;
    Md5 &operator=(const Md5 &) = delete;

    // Starts over.
    void reset();
    void update(const void *data, size_t count);
    // The digest of everything fed since the start; the computation then
    // starts over.
    std::string hexDigest();

  private:
    evp_md_ctx_st *ctx_;
};

// The digest of one block of bytes.
std::string md5HexDigest(const void *data, size_t count);

}  // namespace VX
