#include "platform/log.hpp"

#include <fmt/format.h>
#include <spdlog/sinks/dist_sink.h>

#include <mutex>
#include <string>
#include <unordered_map>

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
    // C1 controls are two bytes in UTF-8: C2 80 to C2 9F.
    const bool c1 = byte == 0xC2 && i + 1 < text.size() &&
                    static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(text[i + 1]) <= 0x9F;
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (c1) {
      out += fmt::format("\\u{{{:04x}}}", static_cast<unsigned char>(text[++i]));
    } else {
      out += text[i];
    }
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
