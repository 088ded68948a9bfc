#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "cli/args.hpp"
#include "cli/progress.hpp"
#include "cli/report.hpp"
#include "model/progress.hpp"
#include "store/database.hpp"

namespace plimo::cli {

using Outcome = tl::expected<void, Failure>;

// "{spinner} Elapsed {elapsed_precise:10} Files found {pos:10} Speed {per_sec:10}".
[[nodiscard]] std::shared_ptr<ProgressBar> create_spinner_progress_bar();
// "Elapsed {elapsed_precise} {wide_bar}  {pos:>7}/{len:7} Remaining {eta_precise:12} Speed
// {per_sec:10}".
[[nodiscard]] std::shared_ptr<ProgressBar> create_len_progress_bar(std::uint64_t length);

// A spinner for uncounted stages and a counted bar for RemoveFiles and AddFiles.
[[nodiscard]] ProgressCallback staged_callback(std::shared_ptr<ProgressDisplay> display);
// A counted bar whatever the stage.
[[nodiscard]] ProgressCallback counted_callback(std::shared_ptr<ProgressDisplay> display);

Outcome update_collection(Database& database, const std::optional<std::filesystem::path>& subfolder,
                          std::size_t index, const std::shared_ptr<ProgressDisplay>& display);
Outcome update_metadatas(Database& database, const std::optional<std::filesystem::path>& subfolder,
                         std::size_t index, const std::shared_ptr<ProgressDisplay>& display);
Outcome generate_thumbnails(Database& database, std::size_t index,
                            const std::shared_ptr<ProgressDisplay>& display,
                            ThumbnailSelection selection = ThumbnailSelection::Every);

// Runs one parsed command against the per-user catalogue.
Outcome run_command(const Command& command, const std::shared_ptr<ProgressDisplay>& display);

}  // namespace plimo::cli
