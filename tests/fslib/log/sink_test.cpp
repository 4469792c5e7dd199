#include "fslib/log/sink.h"

#include <gtest/gtest.h>

#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using VX::sink::entry;
using VX::sink::stream_sink;

void wait_for_lines() { VX::sink::exlusive_entry_sink::instance().queue().wait(); }

// Everything written to std::cout while it lives.
class CoutCapture {
 public:
  CoutCapture() : old_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CoutCapture() { std::cout.rdbuf(old_); }
  std::string text() const { return text_.str(); }

 private:
  std::ostringstream text_;
  std::streambuf* old_;
};

TEST(LogSink, LinesFromManyThreadsKeepTheirOrderAndNeverInterleave) {
  std::ostringstream out;
  stream_sink sink(&out);
  constexpr int kThreads = 8, kLines = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&sink, t] {
      for (int n = 0; n < kLines; ++n) {
        entry line(sink);
        // Built in several parts, as the tools build their lines.
        line.stream() << "PROGRESS," << t;
        line.stream() << ',' << n;
        line.stream() << ",end\n";
      }
    });
  }
  for (auto& th : threads) th.join();
  wait_for_lines();

  std::istringstream in(out.str());
  std::vector<int> next(kThreads, 0);
  std::string text;
  int count = 0;
  while (std::getline(in, text)) {
    int t = -1, n = -1;
    char tail[8] = {};
    ASSERT_EQ(std::sscanf(text.c_str(), "PROGRESS,%d,%d,%3s", &t, &n, tail), 3) << "mangled line: " << text;
    ASSERT_STREQ(tail, "end") << text;
    ASSERT_TRUE(t >= 0 && t < kThreads) << text;
    ASSERT_EQ(n, next[t]) << "thread " << t << " out of order";
    ++next[t];
    ++count;
  }
  EXPECT_EQ(count, kThreads * kLines);
}

TEST(LogSink, WhatReachesTheStream) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;  // one entry each
    bool badStream;
    std::string expected;
  };
  const Case cases[] = {
      {"empty entry", {""}, false, ""},
      {"line without newline runs on", {"partial", "next\n"}, false, "partialnext\n"},
      {"text kept as given", {"WARN,1,a b\n", "FIN\n"}, false, "WARN,1,a b\nFIN\n"},
      {"bad stream takes nothing", {"lost\n"}, true, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ostringstream out;
    if (c.badStream) out.setstate(std::ios::badbit);
    stream_sink sink(&out);
    for (const auto& text : c.lines) {
      entry line(sink);
      line.stream() << text;
    }
    wait_for_lines();
    out.clear();
    EXPECT_EQ(out.str(), c.expected);
  }
}

TEST(LogSink, StandardOutputAndDiscardSinks) {
  EXPECT_TRUE(VX::sink::stdoutSink.good());
  EXPECT_FALSE(VX::sink::discardSink.good());
  CoutCapture capture;
  {
    entry hidden(VX::sink::discardSink);
    hidden.stream() << "suppressed by the verbosity\n";
  }
  {
    entry shown(VX::sink::stdoutSink);
    shown.stream() << "MSG,shown\n";
  }
  wait_for_lines();
  EXPECT_EQ(capture.text(), "MSG,shown\n");
}

TEST(LogSink, AMovedEntryWritesItsLineOnce) {
  std::ostringstream out;
  stream_sink sink(&out);
  auto add = [](entry e, const char* part) {
    e.stream() << part;
    return e;
  };
  {
    entry first(sink);
    first.stream() << "a";
    entry last = add(add(std::move(first), "b"), "c\n");
    // The moved-from entry is empty and writes nothing when it ends.
    first.stream() << "";
  }
  wait_for_lines();
  EXPECT_EQ(out.str(), "abc\n");
}

}  // namespace
