#include "platform/log.hpp"

#include <mutex>
#include <spdlog/sinks/dist_sink.h>
#include <string>
#include <unordered_map>

namespace plimo::log {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks = std::make_shared<spdlog::sinks::dist_sink_mt>();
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
