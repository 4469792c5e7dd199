#include "fslib/log/sink.h"

#include <atomic>
#include <future>
#include <iostream>

namespace VX::sink {

namespace {
// A stream without a buffer is bad from the start. Kept alive past every
// static destructor so late lines still find it.
std::ostream& discard_stream() {
  static std::ostream* stream = new std::ostream(nullptr);
  return *stream;
}
std::ostream& discard_stream_at_start = discard_stream();

// Set once the writer has gone at exit; later lines are dropped.
std::atomic<bool> writer_gone{false};
}  // namespace

stream_sink stdoutSink(&std::cout);
stream_sink discardSink(&discard_stream_at_start);

exlusive_entry_sink& exlusive_entry_sink::instance() {
  static exlusive_entry_sink sink;
  return sink;
}

exlusive_entry_sink::~exlusive_entry_sink() { writer_gone.store(true); }

void exlusive_entry_sink::write(const basic_sink& sink, std::string&& text) {
  queue_.submit(std::packaged_task<void()>([&sink, text = std::move(text)] { sink.stream() << text; }));
}

entry::entry(entry&& other) noexcept : sink_(other.sink_), text_(std::move(other.text_)) {
  other.text_.str(std::string());
}

entry::~entry() {
  try {
    std::string text = text_.str();
    if (!text.empty() && sink_->good() && !writer_gone.load()) exlusive_entry_sink::instance().write(*sink_, std::move(text));
  } catch (...) {
    // A line refused while the writer ends is lost without a report.
  }
}

}  // namespace VX::sink
