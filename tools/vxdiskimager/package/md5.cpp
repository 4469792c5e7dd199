#include "tools/vxdiskimager/package/md5.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace VX {

Md5::Md5() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_) throw std::runtime_error("EVP_MD_CTX_new failed");
    reset();
}

Md5::~Md5() {
    EVP_MD_CTX_free(ctx_);
}

void Md5::reset() {
    if (EVP_DigestInit_ex(ctx_, EVP_md5(), nullptr) != 1)
        throw std::runtime_error("MD5 is not available");
}

void Md5::update(const void *data, size_t count) {
    if (count) EVP_DigestUpdate(ctx_, data, count);
}

std::string Md5::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(ctx_, digest, &length);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    reset();
    return out;
}

std::string md5HexDigest(const void *data, size_t count) {
    Md5 md5;
    md5.update(data, count);
    return md5.hexDigest();
}

}  // namespace VX
