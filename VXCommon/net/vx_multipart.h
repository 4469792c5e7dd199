// The uploader's wire form: a dictionary sent as one multipart/form-data
// POST with the fixed boundary "0xKhTmLbOuNdArY", no Content-Type per part,
// and a 10-second time-out. Plain C++ so the body can be checked byte by
// byte.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "VXCommon/net/vx_transfer.h"

extern const char *const VXUploaderPostFileName;  // "VXUploaderPostFileName"
extern const char *const VXUploaderPostFileData;  // "VXUploaderPostFileData"

// One value of an upload dictionary; its kind chooses the part.
struct VXUploadValue {
    enum Kind {
        Text,      // a text part: the UTF-8 bytes
        Number,    // a text part: the number's text
        Data,      // raw bytes, no file name
        FileURL,   // a file part: the file's bytes, named after its last component
        WebURL,    // no part
        FileNamed, // a file part with the given name and bytes
        Other,     // no part
    };
    Kind kind = Other;
    std::string bytes;  // Text, Data, FileNamed: the bytes; FileURL, WebURL: the path or URL
    std::string fileName;
    double number = 0;
    bool integral = true;

    static VXUploadValue text(std::string s) { return {Text, std::move(s), {}, 0, true}; }
    static VXUploadValue integer(int64_t n) { return {Number, {}, {}, double(n), true}; }
    static VXUploadValue real(double n) { return {Number, {}, {}, n, false}; }
    static VXUploadValue data(std::string b) { return {Data, std::move(b), {}, 0, true}; }
    static VXUploadValue file(std::string path) { return {FileURL, std::move(path), {}, 0, true}; }
    static VXUploadValue web(std::string url) { return {WebURL, std::move(url), {}, 0, true}; }
    static VXUploadValue named(std::string name, std::string b) {
        return {FileNamed, std::move(b), std::move(name), 0, true};
    }
};

// The fields in the order they are sent.
using VXUploadDictionary = std::vector<std::pair<std::string, VXUploadValue>>;

struct VXUploaderBody {
    static const char *boundary() { return "0xKhTmLbOuNdArY"; }
    // The body of the dictionary. False with a reason when a field or file
    // name holds a quote, CR, LF or NUL (it would forge headers), a part's
    // bytes hold the delimiter line (the body would end early), or a file
    // cannot be read.
    static bool bodyForPostData(const VXUploadDictionary &fields, std::string *body,
                                std::string *error);
    // A POST of the body to url with its header and the 10-s time-out.
    static bool requestWithURL(const std::string &url, const VXUploadDictionary &fields,
                               VX::net::transfer_request &request, std::string *error);
};
