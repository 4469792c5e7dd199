// Samples of the mail, SQLite and document modules: SQLite databases made
// by the sqlite3 command, Apple Mail property lists by Python's plistlib,
// message text written here, and the application formats no Debian tool
// writes (Entourage, InDesign, ArchiCAD, PanoramaDB, QuickCeph, QuickBooks
// "MAUI") built with exactly what their modules check.
#pragma once

#include "tests/support/bytes.h"
#include "tests/support/program_run.h"
#include "tests/support/temp_files.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace sktest {

// Big-endian and little-endian stores into a byte image.
inline void put_be(Bytes &b, size_t at, uint64_t v, int n) {
    if (b.size() < at + size_t(n)) b.resize(at + size_t(n));
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * (n - 1 - i)));
}
inline void put_le(Bytes &b, size_t at, uint64_t v, int n) {
    if (b.size() < at + size_t(n)) b.resize(at + size_t(n));
    for (int i = 0; i < n; ++i) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}
inline void put_text(Bytes &b, size_t at, const std::string &s) {
    if (b.size() < at + s.size()) b.resize(at + s.size());
    std::memcpy(b.data() + at, s.data(), s.size());
}

class MailDocSamples {
  public:
    explicit MailDocSamples(const std::filesystem::path &dir) : dir_(dir) {}

    // A database made by the sqlite3 command from sql; empty on failure.
    Bytes sqlite(const std::string &name, const std::string &sql) {
        const std::filesystem::path p = dir_ / name;
        std::filesystem::remove(p);
        const ProgramRun r = run_program({"sqlite3", p.string(), sql});
        if (r.status != 0) return {};
        return read_bytes(p);
    }
    // "ok" when the sqlite3 command opens the file and its integrity check
    // passes, else what it said.
    static std::string integrity(const std::filesystem::path &p) {
        const ProgramRun r =
            run_program({"sqlite3", "-readonly", p.string(), "PRAGMA integrity_check;"});
        std::string out = r.out;
        while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
        return r.status == 0 ? out : "status " + std::to_string(r.status) + ": " + r.err;
    }
    // An Apple Mail message file: the length line, message, and a property
    // list written by plistlib; empty on failure.
    Bytes emlx(const std::string &message, const std::string &length_line = "") {
        const std::filesystem::path p = dir_ / "plist.xml";
        const ProgramRun r =
            run_program({"python3", "-c",
                         "import plistlib,sys\n"
                         "d={'date-received':1262304000,'flags':8590195713,'subject':'Hello',"
                         "'remote-id':'12','sender':'a@example.org'}\n"
                         "open(sys.argv[1],'wb').write(plistlib.dumps(d, fmt=plistlib.FMT_XML))\n",
                         p.string()});
        if (r.status != 0) return {};
        const Bytes plist = read_bytes(p);
        const std::string line =
            length_line.empty() ? std::to_string(message.size()) + "       \n" : length_line;
        return cat({text_bytes(line, false), text_bytes(message, false), plist});
    }

  private:
    std::filesystem::path dir_;
};

// A message as mail programs write it.
inline std::string mail_message(const std::string &subject, const std::string &body,
                                const std::string &eol = "\n") {
    std::string m = "Received: from mx.example.org by mail.example.org" + eol +
                    "Date: Mon, 4 Jan 2010 10:00:00 +0000" + eol + "From: Ann <ann@example.org>" +
                    eol + "To: bob@example.org" + eol;
    if (!subject.empty()) m += "Subject: " + subject + eol;
    m += "Message-Id: <1@example.org>" + eol + eol;
    for (size_t i = 0; i < body.size(); ++i) {
        m += body[i];
        if (body[i] == '\n' && eol == "\r\n") m.insert(m.size() - 1, "\r");
    }
    return m;
}

// ---- Entourage ----

// A kind-0 database of size bytes (value 0: 7 gives Database, 3 Signatures,
// 4 Rules) whose record table lists the tags at offsets 1024, 1536, ...
inline Bytes entourage_db(uint32_t value0, uint32_t size, const std::vector<std::string> &tags) {
    Bytes b(size, 0x20);
    put_be(b, 0, value0, 4);
    put_be(b, 4, 0, 4);
    put_be(b, 124, size, 4);
    put_text(b, 256, "TOC ");
    for (size_t i = 0; i < tags.size(); ++i) {
        put_be(b, 272 + 4 * i, 1024 + 512 * i, 4);
        put_text(b, 1024 + 512 * i, tags[i]);
        put_be(b, 1028 + 512 * i, 0, 4);
    }
    put_be(b, 272 + 4 * tags.size(), 0, 4);
    return b;
}
// A kind-1 database: 64-bit size at 40 (its byte 44 is the 1 the test
// looks for, so sizes lie in [2^24, 2^25)) and 64-bit record offsets at 520.
inline Bytes entourage_db1(uint64_t size, const std::vector<std::string> &tags) {
    Bytes b(size_t(size), 0x41);
    put_be(b, 0, 3, 4);
    put_be(b, 4, 1, 4);
    put_be(b, 40, size, 8);
    put_be(b, 48, 1, 4);
    put_be(b, 52, 2, 4);
    put_be(b, 56, 24, 4);
    for (size_t i = 0; i < tags.size(); ++i) {
        put_be(b, 520 + 8 * i, 2048 + 512 * i, 8);
        put_text(b, 2048 + 512 * i, tags[i]);
    }
    put_be(b, 520 + 8 * tags.size(), 0, 8);
    return b;
}
// An "MSrc" record of record length rec holding a message of msg bytes.
inline Bytes entourage_msg(uint32_t rec, uint32_t msg, bool zero_in_last16 = false) {
    Bytes b(std::max(rec, msg) + 0, 'x');
    put_text(b, 0, "MSrc");
    put_be(b, 4, rec, 4);
    b[16] = 0;
    put_text(b, 20, "20100104");
    put_be(b, 28, msg, 4);
    if (zero_in_last16) b[msg - 5] = 0;
    return b;
}

// ---- InDesign ----

inline const Bytes &indd_prefix() {
    static const Bytes p = {0x06, 0x06, 0xED, 0xF5, 0xD8, 0x1D, 0x46, 0xE5, 0xBD, 0x31, 0xEF, 0xE7};
    return p;
}
// Kind 1: pages 4096-byte pages, then a 32-byte header whose length field
// (little-endian) gives the metadata, ending in the XMP trailer.
inline Bytes indd_kind1(uint32_t pages, uint32_t meta, bool trailer = true) {
    Bytes b(size_t(pages) * 4096 + 32 + meta + 4, 0x55);
    std::memcpy(b.data(), indd_prefix().data(), 12);
    b[24] = 1;
    put_le(b, 280, pages, 4);
    put_le(b, size_t(pages) * 4096 + 32, meta, 4);
    put_text(b, size_t(pages) * 4096 + meta,
             trailer ? "<?xpacket end=\"w\"?>" : "<?xpacket begin?>....");
    b.resize((b.size() + 4095) / 4096 * 4096, 0);
    return b;
}
// Kind 0: c pages after the 1024-byte header, the first d of them used.
inline Bytes indd_kind0(uint32_t c, uint32_t d, bool zero_page = false) {
    Bytes b(1024 + size_t(c) * 4096, 0);
    b[7] = 'V';
    put_text(b, 92, "DOCUMENT");
    put_be(b, 36, d, 4);
    put_be(b, 52, c, 4);
    for (uint32_t i = 0; i < d; ++i) std::memset(b.data() + 1024 + 4096 * i, 0x33, 4096);
    if (zero_page && d > 1) std::memset(b.data() + 1024 + 4096, 0, 16);
    return b;
}

// ---- ArchiCAD ----

// Header form: the name at 16, "MlTl", a table with an "EOPF" entry, and
// the end block "MlBgEOPF" of m bytes at d.
inline Bytes acad_header(const std::string &name, uint32_t d, uint32_t m, bool end_block = true) {
    Bytes b(size_t(d + m), 0x61);
    put_text(b, 0, std::string("MM\0\x60\0\0", 6));
    put_text(b, 16, name);
    b[16 + name.size()] = 0;
    put_text(b, 256, "MlTl");
    put_be(b, 268, 32, 4);
    put_text(b, 272, "xxxxHEADxxxxxxxx");
    put_text(b, 288, "0000EOPF");
    put_be(b, 296, d, 4);
    put_be(b, 300, m, 4);
    if (end_block) put_text(b, d, "MlBgEOPF");
    return b;
}
// Record-stream form: 01D5, a 01C7 name table naming the file, a container
// mark, then FFFE; first_type replaces 01D5.
inline Bytes acad_stream(const std::string &name, uint16_t first_type = 0x01D5) {
    Bytes b(352, 0x00);
    b[0] = 0x01;
    b[1] = 0x33;
    b[2] = 0xBE;
    size_t p = 88;
    put_be(b, p, first_type, 2);
    put_be(b, p + 2, 300, 4);  // its data cover 350-351
    b[350] = 0xFF;
    b[351] = 0xEB;
    p += 6 + 300;
    b.resize(p, 0);
    // The name table record: T, n, two spare bytes, then the entries.
    Bytes table;
    auto entry = [&](const std::string &text) {
        const size_t at = table.size();
        put_be(table, at, text.size() + 6, 4);  // o: the check bytes follow the text
        put_be(table, at + 4, text.size(), 4);
        put_text(table, at + 8, text);
        put_text(table, at + 8 + text.size(), "MM\x01\x01");
    };
    entry("Plan");
    entry(name);
    Bytes rec(128, 0x07);
    put_be(rec, 128, table.size(), 4);
    put_be(rec, 132, 2, 4);
    rec.resize(138, 0);
    rec.insert(rec.end(), table.begin(), table.end());
    put_be(rec, 0, 0x01C7, 2);
    put_be(rec, 2, rec.size() - 6, 4);
    b.insert(b.end(), rec.begin(), rec.end());
    p += rec.size();
    put_be(b, p, 0x8001, 2);
    put_be(b, p + 2, 0, 4);
    p += 6;
    put_be(b, p, 0x0100, 2);
    put_be(b, p + 2, 1000, 4);
    b.resize(p + 6 + 1000, 0x42);
    p += 1006;
    put_be(b, p, 0xFFFE, 2);
    put_be(b, p + 2, 0, 4);
    return b;
}

// ---- PanoramaDB ----

// The length field L (the file is L + 4 bytes) and the name at 6; the
// trailer "XTABS" (or "UNDO", or none) at the field's end.
inline Bytes pano(const std::string &name, uint32_t length, const std::string &trailer = "XTABS") {
    Bytes b(size_t(length) + 4, 0x70);
    put_be(b, 0, length, 4);
    b[4] = 0;
    b[5] = uint8_t(name.size());
    put_text(b, 6, name);
    const size_t at = name.size() + (name.size() & 1) + 10;
    b[at] = 0x01;
    b[at + 1] = 0x06;
    put_text(b, at + 2, "DESIGN");
    if (trailer == "XTABS") put_text(b, length - 6, std::string("XTABS\0\0\0\0\0", 10));
    if (trailer == "UNDO") put_text(b, length - 8, std::string("UNDO\0\0\0\0\0\0\0\0", 12));
    return b;
}

// ---- QuickCeph ----

// Kind 0 (A = B = 0) or 1 (110, 111): a CR-separated header of the fields,
// then for kind 1 a table of 125 sizes at 512 whose sum puts the data after
// 1024, ending in 00 00 00 FF.
inline Bytes qcph(int kind, const std::vector<std::string> &fields, uint32_t data = 3000) {
    Bytes b(1024, 0);
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i) text += (i ? "\r" : "") + fields[i];
    put_text(b, 0, text);
    put_be(b, 440, kind == 1 ? 110 : 0, 4);
    put_be(b, 444, kind == 1 ? 111 : 0, 4);
    if (kind == 1) {
        for (int i = 0; i < 125; ++i) put_be(b, 512 + 4 * size_t(i), uint32_t(128 + i), 4);
        put_be(b, 512, data, 4);  // number 128: counted
        Bytes body(data, 0x11);
        body.insert(body.end(), {0x20, 0x30, 0x00, 0x00, 0x00, 0xFF});
        b.insert(b.end(), body.begin(), body.end());
    } else {
        b.resize(6000, 0x22);
    }
    return b;
}
inline std::vector<std::string> qcph_fields(const std::string &f0, const std::string &f9,
                                            const std::string &f11) {
    std::vector<std::string> f(14, "field");
    f[0] = f0;
    f[9] = f9;
    f[11] = f11;
    return f;
}

// ---- QuickBooks "MAUI" ----
inline Bytes qbw_file() {
    Bytes b(4096, 0x01);
    b[4] = 'V';
    b[5] = b[6] = b[7] = 0;
    b[16] = 'A';
    b[20] = 'L';
    b[24] = 'I';
    b[32] = 'D';
    put_text(b, 96, "MAUI");
    return b;
}

}  // namespace sktest
