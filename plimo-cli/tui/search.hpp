#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/filter.hpp"
#include "store/database.hpp"
#include "store/duplicates.hpp"
#include "tui/utils.hpp"
#include "tui/view.hpp"
#include "widgets/list.hpp"
#include "widgets/scrollbar.hpp"
#include "widgets/table.hpp"

namespace plimo::cli::tui {

// A text being edited, with its cursor counted in characters.
struct TextInput {
  std::string text;
  std::size_t cursor = 0;

  void insert(char32_t c);
  // Removes the character before the cursor (Backspace) or at it (Delete), if there is one.
  void remove_before();
  void remove_at();
  void move_left();
  void move_right();

  [[nodiscard]] std::size_t length() const;
};

// The fifteen filter fields in row order, and the filter table's state.
struct Filter {
  static constexpr std::size_t kRows = 15;

  std::array<TextInput, kRows> fields;
  term::TableState state;

  Filter() { state.selected = 0; }

  [[nodiscard]] TextInput& current_text_mut();

  [[nodiscard]] std::size_t selected() const { return state.selected.value_or(0); }

  // The criteria the fields set.
  [[nodiscard]] FileFilterOption option() const;

  // The duplicates the last field asks for, if any.
  [[nodiscard]] std::optional<Likeness> duplicates() const;
};

// The groups of duplicates of the whole catalogue, as `duplicates` finds them.
using DuplicateSource = std::function<Result<std::vector<DuplicateGroup>>(Likeness)>;

// The source that asks the catalogue at `location`.
[[nodiscard]] DuplicateSource catalogue_duplicates(CatalogueLocation location);

// The search tab: a collection, fifteen filter fields, and the files of the collection that
// meet them all, with a counter, a preview and the details of the selected file. With the
// Duplicates criterion the list shows the groups of duplicates that hold a file that meets the
// others, one group after another, the file to keep first; the details of a file in a group
// name how many copies it has and where the first other one lies.
class SearchView final : public View {
 public:
  enum class Focus : std::uint8_t { Collections = 0, Filters = 1, Results = 2 };

  // The groups of duplicates come from `duplicates`, asked once per likeness when the criterion
  // first needs them; by default from the catalogue the database was opened from.
  SearchView(const Database& database, const Previewer& previewer, DuplicateSource duplicates = {});

  // Rebuilds the result list from the current collection and the filter fields, reading the
  // collection's files anew.
  void update_files();

  // Lets go of the index and the result list, which prepare() makes again from the current
  // collection's files.
  void forget_files();

  // Makes the index and the result list, as update_files() does, unless they are made. The
  // browser makes them when the tab is first on show, so one that never searches holds neither.
  void prepare();

  // Rebuilds the result list from the filter fields, over the files the last update_files()
  // read.
  void filter_files();

  [[nodiscard]] std::vector<HelpEntry> help() const override;
  void on_tab(Direction direction) override;

  void on_toggle_res() override { full_resolution_ = !full_resolution_; }

  void on_char(char32_t c) override;
  void on_begin() override;
  void on_end() override;
  void on_page_up() override;
  void on_page_down() override;
  void on_up() override;
  void on_down() override;
  void on_left() override;
  void on_right() override;
  void on_delete(Direction direction) override;
  void on_toggle_select() override;
  [[nodiscard]] std::optional<std::string> on_copy() override;
  void on_open() override;
  void draw(term::Frame& frame, term::Rect area) override;

  [[nodiscard]] const std::vector<const File*>& results() const noexcept { return results_; }

  [[nodiscard]] std::optional<std::size_t> selected_row() const noexcept {
    return result_state_.selected;
  }

  [[nodiscard]] const term::ScrollbarState& scrollbar() const noexcept { return scrollbar_; }

  [[nodiscard]] std::size_t scale() const noexcept { return scale_; }

  [[nodiscard]] Focus focus() const noexcept { return focus_; }

  [[nodiscard]] const Filter& filter() const noexcept { return filter_; }

 private:
  [[nodiscard]] std::size_t current_collection() const {
    return collection_state_.selected.value_or(0);
  }

  void select_collection(std::size_t index);
  void select_row(std::size_t row);

  // The groups of a likeness by the paths of their files; asked for on first use.
  struct KnownGroups {
    std::vector<std::vector<const File*>> groups;  // the files of the loaded tree
    std::unordered_map<const File*, std::uint32_t> group_of;
  };

  const KnownGroups& known_groups(Likeness likeness);
  // Replaces the results by the groups that hold one of them.
  void show_groups(Likeness likeness);
  // The facts the details panel adds for a file with copies.
  [[nodiscard]] std::vector<std::pair<std::string, std::string>> copies_of(const File& file) const;

  term::ListState collection_state_;
  term::ListState result_state_;
  Filter filter_;
  std::optional<FileIndex> index_;  // of the current collection
  FileFilterOption place_option_;   // the last criteria with a place text, with their answers
  std::vector<const File*> results_;
  const Database& database_;
  const Previewer& previewer_;
  DuplicateSource duplicates_;
  std::array<std::optional<KnownGroups>, 2> known_;  // by likeness
  std::optional<Likeness> showing_;                  // the groups the results show
  // Marks belong to files, by their path on disk, so a new result list never shifts them.
  std::set<std::string> marked_;
  term::ScrollbarState scrollbar_;
  std::size_t scale_ = 1;
  bool full_resolution_ = false;
  Focus focus_ = Focus::Collections;
};

// A file's name without its folder and its last extension.
[[nodiscard]] std::string_view file_stem(std::string_view path);

}  // namespace plimo::cli::tui
