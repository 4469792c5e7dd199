// The mail formats' tests and walks: the RFC 822 header test the text module
// shares, Apple Mail message files (a byte-count line, the message, an XML
// property list), plain RFC 822 messages named after their Subject line, and
// Entourage databases with the single messages stored inside them. Reads go
// only through an FmReader; every length and offset read from the medium is
// checked against its limit before it is used.
#pragma once

#include "engine/filemodules/builtin/fm_reader.h"

#include <cstdint>

constexpr uint32_t kMailHeaderScore = 0x300030;
constexpr uint32_t kMailHeaderRefused = 0x300000;

// 0x300030 when text (length bytes) begins, ignoring letter case, with one
// of the header names the mail and text modules know (each with ": "), else
// 0x300000.
uint32_t mail_header_score(const uint8_t *text, int64_t length);
// The first bytes mail_header_score can take, for the block pass's table.
void mail_start_bytes(int position, uint8_t *flags);

// What a mail walk measured.
struct MailWalk {
    int64_t end;     // just past the file
    int64_t fence;   // where the reconstruction fence goes
    uint32_t flags;  // SPAN_END_FOUND
    int32_t subtype;
    char name[256];  // "" when the file keeps none
};

// ---- "emlx" ----
constexpr uint32_t kEmlxScore = 0x300030;
constexpr uint32_t kEmlxRefused = 0x300000;
// The header test on a block: the score, with the message length and the
// header offset (after the length line) when accepted.
uint32_t emlx_head_score(const uint8_t *head, int64_t length, int64_t max_file_size,
                         int32_t *message_length, int32_t *header_offset);
void emlx_start_bytes(int position, uint8_t *flags);
// 0 when the property list's end tag was found, 2 when the file is refused,
// or a read error.
int emlx_walk(const FmReader *r, int64_t start, int64_t max_file_size, MailWalk *w);

// ---- "eml " ----
constexpr uint32_t kEmlScore = 0x300030;
// The message from start, at most up to limit (the next found start or the
// size limit): 0 with the end and the Subject name ("Subject.eml", or ""),
// 2 when refused, or a read error.
int eml_walk(const FmReader *r, int64_t start, int64_t limit, MailWalk *w);

// ---- "endb" ----
enum : int32_t {
    kEndbDatabase = 0,
    kEndbSignatures = 3,
    kEndbRules = 4,
    kEndbMessage = 16,
};
constexpr uint32_t kEndbDbScore = 0x400040;
constexpr uint32_t kEndbMsgScore = 0x280028;
// The database test: the score, with *kind 0 or 1 when accepted (length at
// least 260 bytes, else refused).
uint32_t endb_db_score(const uint8_t *head, int64_t length, int32_t *kind);
// The single-message test ("MSrc" record).
uint32_t endb_msg_score(const uint8_t *head, int64_t length);
// The start test's choice: the database test, else the message test; the
// accepted score with *subtype (0 or 16), else 0.
uint32_t endb_head_score(const uint8_t *head, int64_t length, int32_t *subtype);
// subtype 16 walks a message, any other a database: 0, 2 refused, -1 bad
// record offsets, or a read error.
int endb_walk(const FmReader *r, int64_t start, int32_t subtype, int64_t max_file_size,
              MailWalk *w);
