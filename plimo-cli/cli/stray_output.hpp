#pragma once

// Libraries write to standard error on their own (libjxl's "decode.cc:...: missing input"),
// which would tear the progress bars and the browser's screen. While a terminal is there, the
// program keeps it for itself: standard error becomes a pipe whose lines go to the log at debug
// level, and the program's own output (log lines, bars, the final error) goes to the terminal
// through a descriptor of its own.

namespace plimo::cli {

class StrayOutput {
 public:
  // Diverts standard error when it is a terminal; otherwise leaves it as it is.
  StrayOutput();
  // Gives standard error back, after the last diverted line was logged.
  ~StrayOutput();
  StrayOutput(const StrayOutput&) = delete;
  StrayOutput& operator=(const StrayOutput&) = delete;

  // Where the program's own messages go: the terminal, or standard error when not diverted.
  [[nodiscard]] int terminal() const noexcept { return terminal_; }

 private:
  int terminal_;
  int pipe_ = -1;
  struct Reader;
  Reader* reader_ = nullptr;
};

// Points standard error at the terminal again, from a crash handler: async-signal-safe.
void restore_terminal_output() noexcept;

}  // namespace plimo::cli
