#pragma once
// Output lines of the tools. A line is collected in an entry; when the entry
// ends, its text goes whole to one writer that owns the target streams, so
// lines never interleave and logging threads never block on the output.
// Nothing is added to the text: callers write complete lines.
#include <ostream>
#include <sstream>
#include <string>

#include "fslib/queue/queue.h"

namespace VX::sink {

class basic_sink {
 public:
  constexpr basic_sink() = default;
  virtual ~basic_sink() = default;
  virtual bool good() const = 0;
  virtual std::ostream& stream() const = 0;
};

// Writes to a stream it does not own.
class stream_sink : public basic_sink {
 public:
  constexpr explicit stream_sink(std::ostream* stream) : stream_(stream) {}
  bool good() const override { return !stream_->bad(); }
  std::ostream& stream() const override { return *stream_; }

 private:
  std::ostream* stream_;
};

// Standard output.
extern stream_sink stdoutSink;
// Never good: lines given to it are dropped (for what the verbosity hides).
extern stream_sink discardSink;

// The only writer of the target streams: a serial background queue.
class exlusive_entry_sink {
 public:
  static exlusive_entry_sink& instance();
  // Waits until every line already handed over is written.
  virtual ~exlusive_entry_sink();
  // Writes text to the sink's stream on the queue, unflushed.
  void write(const basic_sink& sink, std::string&& text);
  // Wait on it to have every finished line written.
  VX::async::queue& queue() { return queue_; }

 private:
  exlusive_entry_sink() = default;
  VX::async::queue queue_{"sink", true, -254};
};

class basic_entry {
 public:
  virtual ~basic_entry() = default;
  virtual std::ostream& stream() = 0;
};

// One line. Write into stream(); the line is handed on when the entry ends.
class entry : public basic_entry {
 public:
  explicit entry(const basic_sink& sink) : sink_(&sink) {}
  entry(entry&& other) noexcept;
  entry& operator=(entry&&) = delete;
  entry(const entry&) = delete;
  ~entry() override;
  std::ostream& stream() override { return text_; }

 private:
  const basic_sink* sink_;
  std::ostringstream text_;
};

}  // namespace VX::sink
