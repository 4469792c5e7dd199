#include "tools/vxdiskimager/package/package_info.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>

namespace VX {

namespace {

// The text of the element when its first child is text, else null.
const char *childText(const tinyxml2::XMLElement *parent, const char *name) {
    const tinyxml2::XMLElement *e = parent ? parent->FirstChildElement(name) : nullptr;
    if (!e || !e->FirstChild() || !e->FirstChild()->ToText()) return nullptr;
    return e->FirstChild()->Value();
}

// Leading decimal digits as an unsigned number (blanks before them skipped).
uint64_t parseSize(const char *text) {
    const char *p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v') ++p;
    if (*p == '+') ++p;
    if (*p < '0' || *p > '9') throw std::invalid_argument("stoull");
    uint64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, uint64_t(*p - '0'), &value))
            throw std::out_of_range("stoull");
    }
    return value;
}

}  // namespace

std::string PackageInfo::print() const {
    tinyxml2::XMLDocument doc;
    tinyxml2::XMLElement *root = doc.NewElement("info");
    doc.InsertEndChild(root);
    tinyxml2::XMLElement *img = doc.NewElement("img");
    root->InsertEndChild(img);
    img->InsertNewChildElement("uncompressed_size")->SetText(std::to_string(size).c_str());
    img->InsertNewChildElement("uncompressed_md5")->SetText(md5.c_str());
    if (configure) root->InsertNewChildElement("configskwf")->SetText("true");
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return std::string(printer.CStr(), size_t(printer.CStrSize() - 1));
}

PackageInfo PackageInfo::parse(const char *text, size_t length) {
    PackageInfo info;
    tinyxml2::XMLDocument doc;
    if (doc.Parse(text, length) != tinyxml2::XML_SUCCESS) return info;
    const tinyxml2::XMLElement *root = doc.FirstChildElement();
    if (!root) return info;
    const tinyxml2::XMLElement *img = root->FirstChildElement("img");
    if (const char *s = childText(img, "uncompressed_size")) info.size = parseSize(s);
    if (const char *s = childText(img, "uncompressed_md5")) info.md5 = s;
    if (const char *s = childText(root, "configskwf")) info.configure = std::string(s) == "true";
    return info;
}

}  // namespace VX
