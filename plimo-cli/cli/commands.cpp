#include "cli/commands.hpp"

#include <cstdio>

#include "cli/duplicates_output.hpp"
#include "cli/find_output.hpp"
#include "cli/names.hpp"
#include "platform/log.hpp"
#include "store/duplicates.hpp"
#include "store/find.hpp"
#include "tui/app.hpp"

namespace plimo::cli {

namespace fs = std::filesystem;

namespace {

spdlog::logger& cli_log() { return log::get("plimo_cli"); }

tl::unexpected<Failure> failed(const Error& error) {
  return tl::unexpected<Failure>(Failure::from(error));
}

// The first collection, in catalogue order, whose name is exactly `name`.
std::optional<std::size_t> find_collection(const Database& database, std::string_view name) {
  const auto collections = database.collections();
  for (std::size_t i = 0; i < collections.size(); ++i) {
    if (collections[i].name == name) return i;
  }
  return std::nullopt;
}

// `list --names`: the names on standard output, for scripts and the shell completions.
Outcome print_names() {
  auto names = Database::collection_names_default();
  if (!names) return failed(names.error());
  std::string text;
  for (const std::string& name : *names) {
    text += name_line(name);
    text += '\n';
  }
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return tl::unexpected<Failure>(Failure{"Cannot write to standard output", {}});
  }
  return {};
}

// The ids of the collections of a finder named `names` (-n), in their order; a name that no
// collection has is an error.
template <class Finder>
tl::expected<std::vector<std::int64_t>, Failure> named_collections(
    const Finder& finder, const std::vector<std::string>& names) {
  std::vector<std::int64_t> ids;
  for (const std::string& name : names) {
    const auto id = finder.collection_id(name);
    if (!id) {
      cli_log().error("Invalid collection name");
      return tl::unexpected<Failure>(Failure{"Invalid collection name", {}, true});
    }
    ids.push_back(*id);
  }
  return ids;
}

// Gathers output and writes it to standard output in large pieces.
class OutputBuffer {
 public:
  [[nodiscard]] std::string& text() noexcept { return text_; }

  // Writes what is gathered once there is enough of it, or always when `force`.
  [[nodiscard]] Status flush(bool force = false) {
    if (!force && text_.size() < kChunk) return {};
    if (!text_.empty() && std::fwrite(text_.data(), 1, text_.size(), stdout) != text_.size()) {
      return fail(Error::io(std::error_code(errno, std::generic_category()), "standard output"));
    }
    text_.clear();
    if (force && std::fflush(stdout) != 0) {
      return fail(Error::io(std::error_code(errno, std::generic_category()), "standard output"));
    }
    return {};
  }

 private:
  static constexpr std::size_t kChunk = 1 << 16;
  std::string text_;
};

// `find`: the files that meet the criteria, on standard output in the form asked for.
Outcome find_files(const FindArguments& arguments) {
  auto location = get_default_dirs();
  if (!location) return failed(location.error());
  auto finder = FileFinder::open(*location);
  if (!finder) return failed(finder.error());

  auto collections = named_collections(*finder, arguments.collections);
  if (!collections) return tl::unexpected<Failure>(std::move(collections.error()));
  const FindCriteria criteria{std::move(*collections), arguments.filter, arguments.from,
                              arguments.to};

  const FoundDetail detail =
      arguments.output == FindOutput::Json ? FoundDetail::Everything : FoundDetail::Row;
  OutputBuffer output;
  auto found = finder->find(criteria, detail, [&](const FoundFile& file) -> Status {
    append_found(output.text(), file, arguments.output);
    return output.flush();
  });
  if (!found) return failed(found.error());
  if (auto ok = output.flush(true); !ok) {
    return tl::unexpected<Failure>(Failure{"Cannot write to standard output", {}});
  }
  return {};
}

// `duplicates`: the groups of duplicates on standard output in the form asked for. The files
// are only read.
Outcome print_duplicates(const Command& command, const std::shared_ptr<ProgressDisplay>& display) {
  auto location = get_default_dirs();
  if (!location) return failed(location.error());
  auto finder = DuplicateFinder::open(*location);
  if (!finder) return failed(finder.error());
  const auto collections = named_collections(*finder, command.find.collections);
  if (!collections) return tl::unexpected<Failure>(collections.error());
  auto groups = finder->find(*collections, command.similar ? Likeness::Similar : Likeness::Exact,
                             counted_callback(display));
  if (!groups) return failed(groups.error());
  OutputBuffer output;
  for (std::size_t i = 0; i < groups->size(); ++i) {
    append_group(output.text(), (*groups)[i], finder->collections(), command.find.output, i == 0);
    if (auto ok = output.flush(); !ok) {
      return tl::unexpected<Failure>(Failure{"Cannot write to standard output", {}});
    }
  }
  if (auto ok = output.flush(true); !ok) {
    return tl::unexpected<Failure>(Failure{"Cannot write to standard output", {}});
  }
  return {};
}

// Holds the bar of the current stage; the bar goes with the callback when the call returns.
struct BarHolder {
  std::shared_ptr<ProgressDisplay> display;
  std::shared_ptr<ProgressBar> bar;

  void replace(std::shared_ptr<ProgressBar> next) {
    if (bar) display->remove(bar);
    bar = display->add(std::move(next));
  }

  void finish() {
    if (!bar) return;
    bar->finish_and_clear();
    display->remove(bar);
    bar.reset();
  }

  ~BarHolder() {
    if (bar) display->remove(bar);
  }
};

}  // namespace

std::shared_ptr<ProgressBar> create_spinner_progress_bar() {
  return std::make_shared<ProgressBar>(
      std::nullopt,
      "{spinner} Elapsed {elapsed_precise:10} Files found {pos:10} Speed {per_sec:10}");
}

std::shared_ptr<ProgressBar> create_len_progress_bar(std::uint64_t length) {
  return std::make_shared<ProgressBar>(
      length,
      "Elapsed {elapsed_precise} {wide_bar}  {pos:>7}/{len:7} Remaining {eta_precise:12} Speed "
      "{per_sec:10}");
}

namespace {

enum class BarKind { ByStage, AlwaysCounted };

// One bar at a time: a stage's Start replaces it, Increment advances it, Finish clears it.
ProgressCallback bar_callback(std::shared_ptr<ProgressDisplay> display, BarKind kind) {
  auto holder = std::make_shared<BarHolder>(BarHolder{std::move(display), nullptr});
  return [holder, kind](const ProgressEvent& event) {
    switch (event.kind) {
      case ProgressEvent::Kind::Start: {
        const bool counted = kind == BarKind::AlwaysCounted ||
                             event.stage == ProgressStage::RemoveFiles ||
                             event.stage == ProgressStage::AddFiles;
        holder->replace(counted ? create_len_progress_bar(event.total)
                                : create_spinner_progress_bar());
        break;
      }
      case ProgressEvent::Kind::Increment:
        if (holder->bar) holder->bar->inc(1);
        break;
      case ProgressEvent::Kind::Finish:
        holder->finish();
        break;
    }
  };
}

}  // namespace

ProgressCallback staged_callback(std::shared_ptr<ProgressDisplay> display) {
  return bar_callback(std::move(display), BarKind::ByStage);
}

ProgressCallback counted_callback(std::shared_ptr<ProgressDisplay> display) {
  return bar_callback(std::move(display), BarKind::AlwaysCounted);
}

Outcome update_collection(Database& database, const std::optional<fs::path>& subfolder,
                          std::size_t index, const std::shared_ptr<ProgressDisplay>& display) {
  if (auto ok = database.update(index, subfolder, staged_callback(display)); !ok) {
    return failed(ok.error());
  }
  return {};
}

Outcome update_metadatas(Database& database, const std::optional<fs::path>& subfolder,
                         std::size_t index, const std::shared_ptr<ProgressDisplay>& display) {
  if (auto ok = database.update_metadatas(index, subfolder, counted_callback(display)); !ok) {
    return failed(ok.error());
  }
  return {};
}

Outcome generate_thumbnails(Database& database, std::size_t index,
                            const std::shared_ptr<ProgressDisplay>& display,
                            ThumbnailSelection selection) {
  if (auto ok = database.generate_thumbnail(index, counted_callback(display), selection); !ok) {
    return failed(ok.error());
  }
  return {};
}

namespace {

// The browser takes the catalogue over until the user quits.
Outcome open_browser(Database database) {
  if (auto ran = tui::run(std::move(database)); !ran) {
    return tl::unexpected<Failure>(Failure{ran.error(), {}});
  }
  return {};
}

}  // namespace

Outcome run_command(const Command& command, const std::shared_ptr<ProgressDisplay>& display) {
  if (command.kind == CommandKind::Init) {
    auto database = Database::new_default(command.name);
    if (!database) return failed(database.error());
    return {};
  }

  if (command.kind == CommandKind::List && command.names_only) return print_names();
  if (command.kind == CommandKind::Find) return find_files(command.find);
  if (command.kind == CommandKind::Duplicates) return print_duplicates(command, display);

  // `list` shows the collections alone: the files are checked, not kept. The browser's first
  // frame needs the folders and the collections' own files; it reads the others meanwhile. An
  // update needs no thumbnail but those of the files it deletes, which it looks for itself.
  const FileLoading loading = command.kind == CommandKind::List     ? FileLoading::None
                              : command.kind == CommandKind::Open   ? FileLoading::Later
                              : command.kind == CommandKind::Update ? FileLoading::Unlisted
                                                                    : FileLoading::Every;
  // An update's walk reads the collection's directory on the pool while the rows load.
  const auto subfolder =
      command.path ? std::optional<fs::path>(fs::path(*command.path)) : std::nullopt;
  const UpdateAhead ahead{command.name, subfolder};
  auto opened =
      Database::open_default(loading, command.kind == CommandKind::Update ? &ahead : nullptr);
  if (!opened) return failed(opened.error());
  Database& database = *opened;
  auto& log = cli_log();

  switch (command.kind) {
    case CommandKind::List:
      log.info("Collection list:");
      for (const Collection& collection : database.collections()) {
        log.info(" - {} in `{}`", collection.name, collection.folder.path().native());
      }
      return {};
    case CommandKind::Add: {
      auto added = database.add_collection(command.name, fs::path(command.path.value_or("")));
      if (!added) return failed(added.error());
      return {};
    }
    case CommandKind::Open:
      if (database.collections().empty()) {
        log.info("No collections");
        return {};
      }
      return open_browser(std::move(database));
    default:
      break;
  }

  const auto index = find_collection(database, command.name);
  if (!index) {
    // A script must be able to tell that nothing was done.
    log.error("Invalid collection name");
    return tl::unexpected<Failure>(Failure{"Invalid collection name", {}, true});
  }
  switch (command.kind) {
    case CommandKind::Update:
      return update_collection(database, subfolder, *index, display);
    case CommandKind::Metadata:
      return update_metadatas(database, subfolder, *index, display);
    case CommandKind::Thumbnails:
      return generate_thumbnails(
          database, *index, display,
          command.missing ? ThumbnailSelection::Missing : ThumbnailSelection::Every);
    case CommandKind::Remove:
      if (auto ok = database.remove_collection(*index); !ok) return failed(ok.error());
      return {};
    default:
      return {};
  }
}

}  // namespace plimo::cli
