// RecordStream: reads or writes a file of fixed-size records through a
// buffer of a fixed number of records, opening the file only for each
// transfer, so that many streams can be open without holding descriptors.
// The same object reads a text file line by line and splits lines into
// tokens. One thread per stream.
#pragma once

#include <cstdint>

struct File;
struct MemBuf;

constexpr uint32_t kRecordStreamMagic = 0xCAFEBABE;

struct RecordStream {
    uint32_t magic;
    char path[1024];
    char mode;       // 'r' or 'w'
    File *file;      // only while a transfer runs
    MemBuf *buffer;  // element size = record size
    // Reading: records buffered not yet handed out (text: line length).
    // Writing: records buffered.
    int32_t count;
    // Reading: next buffered record to hand out (text: next character).
    int32_t index;
    int32_t capacity;       // records per buffer (text: longest line in bytes)
    int64_t position;       // reading: record number of the next refill
    int64_t line_position;  // text: byte offset of the next line
    int32_t has_line;       // the buffer holds the line rstream_read_line read
};

// mode begins with 'r' (an existing regular file) or 'w' (the file is
// removed first); exactly "r" fills the first buffer at once. Null on
// failure (394 object, 397 buffer).
RecordStream *rstream_open(const char *path, int32_t record_size, int32_t per_buffer,
                           const char *mode);
// Buffered records of a write stream are dropped: rstream_flush first.
void rstream_free(RecordStream **sp);
// The next records (at most n, as many as the buffer holds; their number in
// *got), or null at the end of the file.
void *rstream_next(RecordStream *s, int32_t n, int32_t *got);
// Read streams: the next refill starts at record; 0, or -1 when nothing
// could be read there.
int rstream_seek(RecordStream *s, int64_t record);
// Write streams: buffers n records, writing every full buffer; the buffered
// copy of the last part, or null (401 on a read stream, a failed flush).
void *rstream_write(RecordStream *s, const void *records, int32_t n);
// Appends the buffered records to the file. 0 or -1 (402, 400); a failed
// flush keeps the records and leaves the file as it was.
int rstream_flush(RecordStream *s);
// Empties the file and the buffer.
void rstream_truncate(RecordStream *s);
// 'w' to 'r' flushes and reads from the start; 'r' to 'w' empties the file.
// 0, or -1 (a bad mode; a failed flush, which keeps the stream writing with
// its records buffered).
int rstream_set_mode(RecordStream *s, char mode);
// The next line, trailing blanks, CR and LF cut, or null at the end.
char *rstream_read_line(RecordStream *s);
// The next token of the current line up to one of separators (lines read as
// needed), or null at the end of the file.
char *rstream_next_token(RecordStream *s, const char *separators);
