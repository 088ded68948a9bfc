/*
 * Formats log records and writes them to a terminal descriptor without tearing the progress bars.
 * The sink turns each spdlog record into a LogLine of views, has it formatted, and passes the
 * finished text to the display, which takes its bars away for the write. Colour is decided once,
 * when the logger is installed.
 */
#include "cli/logging.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/base_sink.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "cli/progress.hpp"
#include "platform/log.hpp"
#include "terminal.hpp"

namespace plimo::cli {
namespace {

// Both views refer to string literals in style_of(), so they stay valid after it returns.
struct LevelStyle {
  std::string_view name;
  std::string_view colour;
};

LevelStyle style_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
      return {"TRACE", "\x1b[37m"};
    case spdlog::level::debug:
      return {"DEBUG", "\x1b[36m"};
    case spdlog::level::info:
      return {"INFO", "\x1b[34m"};
    case spdlog::level::warn:
      return {"WARN", "\x1b[33m"};
    // Also takes the critical level, which is therefore shown as ERROR.
    default:
      return {"ERROR", "\x1b[31m"};
  }
}

std::string_view base_name(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// The base class holds its mutex while it calls sink_it_ and flush_, so records from several
// threads are written one at a time.
class TerminalSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  TerminalSink(std::shared_ptr<ProgressDisplay> display, Colour colour, int fd)
      : display_(std::move(display)), colour_(colour), fd_(fd) {}

 protected:
  void sink_it_(const spdlog::details::log_msg& message) override {
    LogLine line;
    const std::time_t seconds = std::chrono::system_clock::to_time_t(message.time);
    localtime_r(&seconds, &line.local_time);
    line.level = message.level;
    // On Linux the first thread's id equals the process id, which is how it is told from the
    // others.
    const std::string thread = static_cast<pid_t>(message.thread_id) == getpid()
                                   ? "main"
                                   : std::to_string(message.thread_id);
    // LogLine only holds views, so `thread` and `safe` are named variables that live until the
    // line is formatted; a view of a temporary would dangle.
    line.thread = thread;
    line.target = {message.logger_name.data(), message.logger_name.size()};
    if (message.source.filename != nullptr) {
      line.file = base_name(message.source.filename);
      line.line = message.source.line;
    }
    // Names of collections, catalogues and files reach the log from users and from disk: their
    // control characters are written as escapes, so none can move the cursor, colour the
    // terminal or fake another line. Text escaped before stays as it is.
    const std::string safe = log::escaped({message.payload.data(), message.payload.size()});
    line.message = safe;
    // The newline joins the text before the write, so line and ending go out in one call.
    const std::string text = format_log_line(line, colour_) + "\n";
    const auto write = [this, &text] { term::write_all(fd_, text); };
    // Without a display there are no bars to protect, and the line is written directly.
    if (display_) {
      display_->suspend(write);
    } else {
      write();
    }
  }

  // The sink keeps no buffer: each record has been handed to the descriptor when sink_it_ returns.
  void flush_() override {}

 private:
  std::shared_ptr<ProgressDisplay> display_;
  Colour colour_;
  int fd_;
};

}  // namespace

std::string format_log_line(const LogLine& line, Colour colour) {
  const LevelStyle style = style_of(line.level);
  const std::string level = colour == Colour::Always
                                ? fmt::format("{}{}\x1b[0m", style.colour, style.name)
                                : std::string(style.name);
  std::string text = fmt::format("{:02}:{:02}:{:02} [{}] ", line.local_time.tm_hour,
                                 line.local_time.tm_min, line.local_time.tm_sec, level);
  // spdlog orders its levels from trace upward, so this comparison covers trace and debug.
  if (line.level <= spdlog::level::debug) {
    text += fmt::format("({}) {}", line.thread, line.target);
    if (line.level == spdlog::level::trace && !line.file.empty()) {
      text += fmt::format(" {}:{}", line.file, line.line);
    }
    text += ": ";
  }
  text += line.message;
  return text;
}

// Any count from 2 upward gives trace, so repeating the flag further changes nothing.
spdlog::level::level_enum level_for_verbosity(std::uint8_t verbose) noexcept {
  if (verbose == 0) return spdlog::level::info;
  if (verbose == 1) return spdlog::level::debug;
  return spdlog::level::trace;
}

void install_terminal_logger(std::shared_ptr<ProgressDisplay> display,
                             spdlog::level::level_enum level, int fd) {
  // Colour depends on the descriptor written to, so redirecting another stream has no influence on
  // it.
  const Colour colour = term::colour_allowed(fd) ? Colour::Always : Colour::Never;
  log::install_sink(std::make_shared<TerminalSink>(std::move(display), colour, fd));
  log::set_level(level);
}

}  // namespace plimo::cli
