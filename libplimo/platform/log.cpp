#include "platform/log.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/dist_sink.h>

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
    // C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
    const auto second = static_cast<unsigned char>(sequence[1]);
    if (byte == 0xC2 && second <= 0x9F) {
      out += fmt::format("\\u{{{:04x}}}", second);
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
