#include "platform/log.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/dist_sink.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/dirs.hpp"

namespace plimo::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks =
      std::make_shared<spdlog::sinks::dist_sink_mt>();
  spdlog::level::level_enum level = spdlog::level::info;
  std::unordered_map<std::string, std::shared_ptr<spdlog::logger>> loggers;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// The code point of a well-formed UTF-8 sequence.
char32_t code_point(std::string_view sequence) noexcept {
  const auto byte = [&sequence](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(sequence[i]));
  };
  switch (sequence.size()) {
    case 2:
      return ((byte(0) & 0x1FU) << 6U) | (byte(1) & 0x3FU);
    case 3:
      return ((byte(0) & 0x0FU) << 12U) | ((byte(1) & 0x3FU) << 6U) | (byte(2) & 0x3FU);
    default:
      return ((byte(0) & 0x07U) << 18U) | ((byte(1) & 0x3FU) << 12U) | ((byte(2) & 0x3FU) << 6U) |
             (byte(3) & 0x3FU);
  }
}

// C1 controls, and the invisible marks and embeddings that make a terminal draw the rest of a
// line in another order (a name "invoice<U+202E>fdp.jpg" shows as "invoicegpj.pdf").
bool is_hidden_control(char32_t code) noexcept {
  return (code >= 0x80 && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
         (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

}  // namespace

spdlog::logger& get(std::string_view target) {
  Registry& reg = registry();
  const std::lock_guard lock(reg.mutex);
  auto [it, inserted] = reg.loggers.try_emplace(std::string(target));
  if (inserted) {
    it->second = std::make_shared<spdlog::logger>(it->first, reg.sinks);
    it->second->set_level(reg.level);
  }
  return *it->second;
}

std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
      continue;
    }
    if (byte < 0x80) {
      out += text[i];
      continue;
    }
    // A byte outside a whole UTF-8 sequence is written as an escape too: a terminal that reads
    // 8-bit controls takes a lone 9B for CSI.
    const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
    const std::string_view sequence = text.substr(i, length);
    if (sequence.size() < length || !is_valid_utf8(sequence)) {
      out += fmt::format("\\x{:02x}", byte);
      continue;
    }
    const char32_t code = code_point(sequence);
    if (is_hidden_control(code)) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<std::uint32_t>(code));
    } else {
      out += sequence;
    }
    i += length - 1;
  }
  return out;
}

void install_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
  registry().sinks->add_sink(std::move(sink));
}

void set_level(spdlog::level::level_enum level) {
  Registry& reg = registry();
  const std::lock_guard lock(reg.mutex);
  reg.level = level;
  for (auto& [name, logger] : reg.loggers) logger->set_level(level);
}

}  // namespace plimo::log
