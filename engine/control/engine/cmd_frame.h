// The frame around every engine command: depth count, log prefix with the
// command's name, enter and exit lines, and the stop flags cleared when the
// outermost command ends. Engine thread only.
#pragma once

#include <cstdint>

// Commands open now (0 between commands).
int32_t fe_cmd_depth();

class CmdFrame {
  public:
    // tag: the command's full name, e.g. "-[ScanEngine recover_scan:]"; it
    // must outlive the frame (a literal).
    explicit CmdFrame(const char *tag);
    // Closes the frame without a status if no exit was given.
    ~CmdFrame();
    // A frame may be handed on (a scan start leaves its frame to the scan).
    CmdFrame(CmdFrame &&other) noexcept;
    CmdFrame(const CmdFrame &) = delete;
    CmdFrame &operator=(const CmdFrame &) = delete;
    CmdFrame &operator=(CmdFrame &&) = delete;

    // Closes with a status (negative logs the failure and the line); answers
    // the status so that `return frame.exit(st);` reads naturally.
    int exit(int status, int line = __builtin_LINE());
    // Closes logging a failure whatever the sign of the status (a failure
    // that answers a positive code).
    int exit_failed(int status, int line = __builtin_LINE());
    // Closes for a command that answers a pointer: null is a failure (-1).
    template <class T>
    T *exit_ptr(T *value, int line = __builtin_LINE()) {
        close(value ? 0 : -1, line);
        return value;
    }
    // Closes for a command without a status.
    void exit_void() { close(0, 0); }
    const char *tag() const { return tag_; }
    bool open() const { return open_; }

  private:
    void close(int status, int line, bool failed = false);
    const char *tag_;
    bool open_ = true;
};
