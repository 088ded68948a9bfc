/*
 * Turns typed filter fields into a list of matching files and draws it with a preview and details.
 * Edits and collection changes lead to filter_files(), which parses the fields into a
 * FileFilterOption, searches the index of the current collection and, when the last field names a
 * likeness, swaps the matches for their whole groups of duplicates. results_ holds pointers into
 * the tree that database_ loaded, so that tree has to stay in place while they are used. The index
 * comes first: prepare() and filter_files() call update_files() when it is missing. The selected
 * row indexes results_, so a new list clears it.
 */
#include "tui/search.hpp"

#include <fmt/format.h>

#include "layout.hpp"
#include "platform/log.hpp"
#include "text.hpp"
#include "tui/clipboard.hpp"
#include "widgets/paragraph.hpp"

namespace plimo::cli::tui {

using term::Constraint;
using term::Style;
namespace colors = term::colors;

namespace {

spdlog::logger& search_log() { return log::get("plimo_cli::tui::search"); }

// The byte offset of a character position.
std::size_t byte_offset(std::string_view text, std::size_t characters) {
  // Steps by code points, because the cursor counts characters while std::string counts bytes. In
  // "né" two characters give offset 3, since é takes two bytes in UTF-8; a count past the end
  // gives the text's size.
  std::size_t at = 0;
  for (std::size_t i = 0; i < characters && at < text.size(); ++i) {
    (void)term::next_code_point(text, at);
  }
  return at;
}

// One row of the filter table. A field with a kind is drawn through create_cell(), which gets the
// kind along with the text; one without is shown as typed.
struct FilterField {
  const char* label;
  std::optional<ValueKind> kind;  // none: a plain text
};

// The order is a contract: Filter::option() and Filter::duplicates() read the fields by these row
// numbers, from 0 for the year to 14 for the duplicates. Moving a row here means changing the
// indices there too.
constexpr FilterField kFields[Filter::kRows] = {
    {"Year", ValueKind::Signed},
    {"Month", ValueKind::Unsigned},
    {"Day", ValueKind::Unsigned},
    {"Country", std::nullopt},
    {"Region", std::nullopt},
    {"Department", std::nullopt},
    {"City", std::nullopt},
    {"Filename", std::nullopt},
    {"Type", ValueKind::Type},
    {"Folder", std::nullopt},
    {"Min res (MP)", ValueKind::Float},
    {"Rating", ValueKind::Unsigned},
    {"Label", std::nullopt},
    {"Keyword", std::nullopt},
    {"Duplicates", ValueKind::Likeness},
};

const Style kSelected = palette::kSelected;

}  // namespace

std::size_t TextInput::length() const {
  std::size_t count = 0;
  for (std::size_t at = 0; at < text.size(); ++count) (void)term::next_code_point(text, at);
  return count;
}

// The cursor moves by one character however many bytes were inserted, so it ends up just after the
// new one.
void TextInput::insert(char32_t c) {
  std::string encoded;
  term::append_utf8(encoded, c);
  text.insert(byte_offset(text, cursor), encoded);
  ++cursor;
}

// The bytes to erase lie between the offsets of two neighbouring cursor positions. With the cursor
// at 2 in "né" they are 1 and 3, so both bytes of é go and the text stays valid UTF-8.
void TextInput::remove_before() {
  if (cursor == 0) return;
  const std::size_t start = byte_offset(text, cursor - 1);
  text.erase(start, byte_offset(text, cursor) - start);
  --cursor;
}

// The cursor stays where it is, as the next character moves under it. At the end of the text there
// is nothing to remove.
void TextInput::remove_at() {
  if (cursor >= length()) return;
  const std::size_t start = byte_offset(text, cursor);
  text.erase(start, byte_offset(text, cursor + 1) - start);
}

void TextInput::move_left() {
  if (cursor > 0) --cursor;
}

void TextInput::move_right() {
  if (cursor < length()) ++cursor;
}

TextInput& Filter::current_text_mut() {
  const std::size_t row = selected();
  if (row >= kRows) throw std::logic_error("No such filter");
  return fields[row];
}

// Reads the fields by their row in kFields and parses them anew on each call, so the option keeps
// nothing of an earlier search. Row 14 is left out: it is no criterion of a single file, and
// duplicates() reads it.
FileFilterOption Filter::option() const {
  FileFilterOption option;
  option.year = parse_signed(fields[0].text);
  option.month = parse_unsigned(fields[1].text);
  option.day = parse_unsigned(fields[2].text);
  option.with_country(fields[3].text);
  option.with_region(fields[4].text);
  option.with_department(fields[5].text);
  option.with_city(fields[6].text);
  option.with_filename(fields[7].text);
  option.typ = parse_type(fields[8].text);
  option.with_folder(fields[9].text);
  option.min_megapixels = parse_float(fields[10].text);
  if (const auto stars = parse_unsigned(fields[11].text)) {
    // Capped before the cast so that a huge number cannot turn negative: 3000000000 becomes
    // 2147483647.
    option.min_rating = static_cast<std::int32_t>(std::min<std::uint32_t>(*stars, INT32_MAX));
  }
  option.with_label(fields[12].text);
  option.with_keyword(fields[13].text);
  return option;
}

std::optional<Likeness> Filter::duplicates() const { return parse_likeness(fields[14].text); }

// The returned function owns the location and opens a finder at each call, so nothing stays open
// between two questions. A failure to open is passed on as the result's error.
DuplicateSource catalogue_duplicates(CatalogueLocation location) {
  return
      [location = std::move(location)](Likeness likeness) -> Result<std::vector<DuplicateGroup>> {
        auto finder = DuplicateFinder::open(location);
        if (!finder) return fail(finder.error());
        return finder->find({}, likeness, [](const ProgressEvent&) {});
      };
}

// "trip/photo.tar.gz" gives "photo.tar", and ".hidden" stays whole. The view points into `path`,
// so it must not outlive that text.
std::string_view file_stem(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const std::size_t dot = name.rfind('.');
  // A leading dot starts a hidden name, not an extension.
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  return name;
}

SearchView::SearchView(const Database& database, const Previewer& previewer,
                       DuplicateSource duplicates)
    : database_(database),
      previewer_(previewer),
      duplicates_(duplicates ? std::move(duplicates) : catalogue_duplicates(database.location())) {
  // Only the collection is chosen here; the index and the results wait for prepare(),
  // update_files() or filter_files().
  collection_state_.selected = 0;
}

const SearchView::KnownGroups& SearchView::known_groups(Likeness likeness) {
  // The slot is filled with an empty KnownGroups before the question is asked, so a failure is
  // remembered as "no groups": the warning is logged once per likeness and the search is not
  // repeated at every keystroke.
  std::optional<KnownGroups>& known = known_[static_cast<std::size_t>(likeness)];
  if (known) return *known;
  known.emplace();
  auto found = duplicates_(likeness);
  if (!found) {
    search_log().warn("Cannot find the duplicates: {}", found.error().message());
    return *known;
  }
  // The groups' files are found in the loaded tree by their paths.
  std::unordered_map<std::string, std::pair<std::uint32_t, std::uint32_t>> places;
  for (std::uint32_t group = 0; group < found->size(); ++group) {
    const auto& files = (*found)[group].files;
    for (std::uint32_t rank = 0; rank < files.size(); ++rank) {
      // Each path remembers its group and its rank there; a path that comes twice keeps its first
      // place.
      places.emplace(files[rank].path.native(), std::make_pair(group, rank));
    }
  }
  // One slot for each file of each group, so that the walk over the tree, which meets the files in
  // its own order, can still put them back in the order of the source.
  std::vector<std::vector<const File*>> slots(found->size());
  for (std::uint32_t group = 0; group < found->size(); ++group) {
    slots[group].resize((*found)[group].files.size(), nullptr);
  }
  // Goes through all collections, not just the current one, since copies may lie in different
  // ones.
  for (const Collection& collection : database_.collections()) {
    for (const File& file : collection.folder.iter()) {
      const auto place = places.find(file.filename.native());
      if (place != places.end()) slots[place->second.first][place->second.second] = &file;
    }
  }
  for (std::vector<const File*>& group : slots) {
    // Files that the loaded tree does not hold leave null slots. A group needs two files after
    // they are gone, a rule copies_of() relies on when it takes the second one.
    std::erase(group, nullptr);
    if (group.size() < 2) continue;
    const auto index = static_cast<std::uint32_t>(known->groups.size());
    // The index is taken before the group is appended, so it is the place the group gets in
    // known->groups.
    for (const File* file : group) known->group_of.emplace(file, index);
    known->groups.push_back(std::move(group));
  }
  return *known;
}

// Marks the groups that hold a match, then rebuilds the results from them in group order. If
// groups are {A, B} and {C, D} and only B matched, the list becomes A, B: A is shown though it
// fails the other criteria, and it may belong to another collection. Matches without a group drop
// out.
void SearchView::show_groups(Likeness likeness) {
  const KnownGroups& known = known_groups(likeness);
  std::vector<bool> shown(known.groups.size(), false);
  for (const File* file : results_) {
    if (const auto group = known.group_of.find(file); group != known.group_of.end()) {
      shown[group->second] = true;
    }
  }
  results_.clear();
  for (std::size_t group = 0; group < known.groups.size(); ++group) {
    if (shown[group])
      results_.insert(results_.end(), known.groups[group].begin(), known.groups[group].end());
  }
}

// Looks the file up by its address, so it must be the File of the loaded tree and not a copy. It
// never asks for groups itself; it uses those that filter_files() fetched for showing_.
std::vector<std::pair<std::string, std::string>> SearchView::copies_of(const File& file) const {
  if (!showing_) return {};
  const std::optional<KnownGroups>& known = known_[static_cast<std::size_t>(*showing_)];
  if (!known) return {};
  const auto group = known->group_of.find(&file);
  if (group == known->group_of.end()) return {};
  const std::vector<const File*>& files = known->groups[group->second];
  // Names the first file that is not this one. In a group A, B, C the details of A say "2, first
  // B", and those of B and C say "2, first A".
  const File* other = files.front() != &file ? files.front() : files[1];
  return {{*showing_ == Likeness::Exact ? "Copies" : "Look-alikes",
           fmt::format("{}, first {}", files.size() - 1, other->filename.native())}};
}

// Needs at least one collection, as the current one defaults to row 0. The place answers are
// dropped with the old index, since they were worked out over its files.
void SearchView::update_files() {
  const Collection& collection = database_.collections()[current_collection()];
  index_.emplace(collection.folder);
  place_option_ = FileFilterOption();
  filter_files();
}

// The marks and the groups of duplicates already found are kept.
void SearchView::forget_files() {
  index_.reset();
  results_ = {};
  place_option_ = FileFilterOption();
  // No row of a list not made yet is selected.
  result_state_.selected.reset();
  result_state_.offset = 0;
}

void SearchView::prepare() {
  if (!index_) update_files();
}

void SearchView::filter_files() {
  // update_files() sets the index before it calls back here, so the two do not call each other a
  // second time.
  if (!index_) return update_files();
  FileFilterOption option = filter_.option();
  option.with_tags(&database_.tags());
  // Places compared for the same place texts are not compared again: a keystroke in another
  // field, or one that brings a place text back, reuses their answers.
  if (option.needs_place()) option.reuse_place_answers(place_option_);
  // The order counts: earlier place answers are handed over before the search, and the option is
  // kept after it for the next one. An option without a place text is not kept, so it does not
  // displace those answers.
  index_->search(option, results_);
  if (option.needs_place()) place_option_ = std::move(option);
  // Set on every search, also to none, so that copies_of() adds nothing once the criterion is
  // cleared.
  showing_ = filter_.duplicates();
  if (showing_) show_groups(*showing_);
  result_state_.selected.reset();
  result_state_.offset = 0;
  // From 65,536 results on, the scrollbar counts in thousands: 70,000 files give a length of 70,
  // and row 12,345 stands at position 12. select_row() must divide by the same scale.
  scale_ = results_.size() >= 65'536 ? 1000 : 1;
  scrollbar_.content_length = results_.size() / scale_;
  scrollbar_.position = 0;
}

std::vector<HelpEntry> SearchView::help() const {
  return {{"Tab", "Change selection"}, {"↟↡←↑→↓", "Nav"}};
}

void SearchView::on_tab(Direction direction) {
  // Two steps forward in a ring of three are one step back: from Collections (0) backward is (0 +
  // 2) % 3 = 2, Results.
  const int step = direction == Direction::Forward ? 1 : 2;
  focus_ = static_cast<Focus>((static_cast<int>(focus_) + step) % 3);
}

void SearchView::select_collection(std::size_t index) {
  collection_state_.selected = index;
  update_files();
}

// Keeps the scrollbar in step with the selection. The row must lie within results_, because draw()
// and the actions on a file use it unchecked.
void SearchView::select_row(std::size_t row) {
  result_state_.selected = row;
  scrollbar_.position = row / scale_;
}

void SearchView::on_up() {
  const std::size_t count = database_.collections().size();
  switch (focus_) {
    case Focus::Collections:
      select_collection(current_collection() == 0 ? count - 1 : current_collection() - 1);
      break;
    case Focus::Filters:
      filter_.state.selected = filter_.selected() == 0 ? Filter::kRows - 1 : filter_.selected() - 1;
      break;
    case Focus::Results:
      // Unlike the two boxes above, the results do not wrap around, and without a selection there
      // is nothing to move.
      if (result_state_.selected && *result_state_.selected > 0) {
        select_row(*result_state_.selected - 1);
      }
      break;
  }
}

void SearchView::on_down() {
  const std::size_t count = database_.collections().size();
  switch (focus_) {
    case Focus::Collections:
      select_collection((current_collection() + 1) % count);
      break;
    case Focus::Filters:
      filter_.state.selected = (filter_.selected() + 1) % Filter::kRows;
      break;
    case Focus::Results:
      if (result_state_.selected) {
        if (*result_state_.selected + 1 < results_.size()) {
          select_row(*result_state_.selected + 1);
        }
      } else if (!results_.empty()) {
        // A new list has no selected row, so the first press selects the top one.
        select_row(0);
      }
      break;
  }
}

void SearchView::on_begin() {
  switch (focus_) {
    case Focus::Collections:
      select_collection(0);
      break;
    case Focus::Filters:
      filter_.state.selected = 0;
      break;
    case Focus::Results:
      if (!results_.empty()) select_row(0);
      break;
  }
}

void SearchView::on_end() {
  switch (focus_) {
    case Focus::Collections:
      select_collection(database_.collections().size() - 1);
      break;
    case Focus::Filters:
      filter_.state.selected = Filter::kRows - 1;
      break;
    case Focus::Results:
      if (!results_.empty()) {
        result_state_.selected = results_.size() - 1;
        scrollbar_.position = scrollbar_.content_length == 0 ? 0 : scrollbar_.content_length - 1;
      }
      break;
  }
}

void SearchView::on_page_up() {
  if (focus_ != Focus::Results || results_.empty()) return;
  // Without a selection this counts as row 0. The test before the subtraction keeps the unsigned
  // number from wrapping: row 4 goes to 0.
  const std::size_t selected = result_state_.selected.value_or(0);
  select_row(selected >= 10 ? selected - 10 : 0);
}

void SearchView::on_page_down() {
  if (focus_ != Focus::Results || results_.empty()) return;
  if (!result_state_.selected) return select_row(0);
  // Stops at the last row: in a list of 25, row 20 goes to 24.
  select_row(std::min(*result_state_.selected + 10, results_.size() - 1));
}

void SearchView::on_left() { filter_.current_text_mut().move_left(); }

void SearchView::on_right() { filter_.current_text_mut().move_right(); }

// Typing goes to the selected filter field whichever box has the focus, and the list is searched
// again after each character.
void SearchView::on_char(char32_t c) {
  filter_.current_text_mut().insert(c);
  filter_files();
}

void SearchView::on_delete(Direction direction) {
  TextInput& input = filter_.current_text_mut();
  if (direction == Direction::Backward) {
    input.remove_before();
  } else {
    input.remove_at();
  }
  filter_files();
}

void SearchView::on_toggle_select() {
  if (!result_state_.selected) return;
  const std::size_t row = *result_state_.selected;
  SPDLOG_LOGGER_DEBUG(&search_log(), "Select toggle item {}", row);
  const std::string& path = results_[row]->filename.native();
  // erase() returns how many it removed, so 0 means the file was not marked and now is.
  if (marked_.erase(path) == 0) marked_.insert(path);
}

std::optional<std::string> SearchView::on_copy() {
  if (!marked_.empty()) {
    std::string text;
    // The marks come in the order of the set, sorted by path, and include files that the present
    // filter hides.
    for (const std::string& path : marked_) {
      if (!text.empty()) text += '\n';
      text += path;
    }
    return text;
  }
  if (result_state_.selected) return results_[*result_state_.selected]->filename.native();
  return std::nullopt;
}

void SearchView::on_open() {
  if (!result_state_.selected) return;
  const std::string& path = results_[*result_state_.selected]->filename.native();
  if (auto opened = open_path(path); !opened) {
    search_log().warn("Cannot open `{}`: {}", log::escaped(path), log::escaped(opened.error()));
  }
}

namespace {

term::Block focus_block(SearchView::Focus focus, SearchView::Focus box) {
  static constexpr const char* kTitles[] = {"Collections", "Filters", "Photos"};
  term::Block block = term::Block::bordered(kTitles[static_cast<int>(box)]);
  if (focus == box)
    block.border_style = Style{}.foreground(colors::kBlack).background(colors::kYellow);
  return block;
}

}  // namespace

void SearchView::draw(term::Frame& frame, term::Rect area) {
  term::Buffer& buffer = frame.buffer;
  const auto columns = term::split(
      area, term::Direction::Horizontal,
      {Constraint::percentage(30), Constraint::percentage(30), Constraint::percentage(40)});
  const auto left = term::split(columns[0], term::Direction::Vertical,
                                {Constraint::length(8), Constraint::percentage(100)});
  const auto middle = term::split(columns[1], term::Direction::Vertical,
                                  {Constraint::min(1), Constraint::length(1)});
  // filter_files() clears the selection with every new list, which is what makes this index valid.
  const File* selected = result_state_.selected ? results_[*result_state_.selected] : nullptr;
  std::optional<term::Table> panel =
      selected != nullptr ? std::optional(create_panel(*selected, previewer_.shade,
                                                       &database_.tags(), copies_of(*selected)))
                          : std::nullopt;
  // The panel is made before the split because its height decides how much is left for the
  // preview; without a file 9 rows are set aside.
  const auto right =
      term::split(columns[2], term::Direction::Vertical,
                  {Constraint::min(1), Constraint::length(panel ? details_height(*panel) : 9)});

  create_collection_list(database_.collections(), focus_block(focus_, Focus::Collections))
      .render(left[0], buffer, collection_state_);

  term::Table table;
  for (std::size_t row = 0; row < Filter::kRows; ++row) {
    const FilterField& field = kFields[row];
    const std::string& text = filter_.fields[row].text;
    table.rows.push_back(
        term::Row{{term::TableCell(field.label),
                   field.kind ? create_cell(text, *field.kind) : term::TableCell(text)},
                  {}});
  }
  table.header = term::Row{{"Description", "Value"},
                           Style{}.foreground(colors::kBlack).background(colors::kLightBlue)};
  table.widths = {Constraint::length(12), Constraint::percentage(100)};
  table.column_spacing = 1;
  table.block = focus_block(focus_, Focus::Filters);
  table.highlight_style = Style{}.with(term::Modifier::Bold);
  table.highlight_symbol = ">>";
  table.render(left[1], buffer, filter_.state);

  // The cell starts 16 columns into the box: 1 for the border, 2 for ">>", 12 for the label and 1
  // for the spacing. Rows start 2 down, after the border and the header, less the rows scrolled
  // away. Both are capped at the buffer's last cell.
  const std::size_t cursor = filter_.fields[filter_.selected()].cursor;
  const auto cursor_x = static_cast<std::uint16_t>(std::min<std::size_t>(
      left[1].x + 16 + cursor, buffer.area().right() > 0 ? buffer.area().right() - 1u : 0u));
  const auto cursor_y = static_cast<std::uint16_t>(
      std::min<std::size_t>(left[1].y + 2 + filter_.selected() - filter_.state.offset,
                            buffer.area().bottom() > 0 ? buffer.area().bottom() - 1u : 0u));
  frame.set_cursor(cursor_x, cursor_y);

  // The list gets a count and a function that makes the item of a row, so no vector of items is
  // built here for a long result.
  term::List list(results_.size(), [this](std::size_t row) {
    const File& file = *results_[row];
    term::ListItem item{std::string(file_stem(file.filename.native())), {}};
    if (marked_.contains(file.filename.native())) item.style = palette::kMarked;
    return item;
  });
  list.block = focus_block(focus_, Focus::Results);
  list.highlight_style = kSelected;
  list.highlight_symbol = ">> ";
  list.render(middle[0], buffer, result_state_);
  term::Scrollbar{}.render(middle[0], buffer, scrollbar_);

  const std::size_t shown = result_state_.selected ? *result_state_.selected + 1 : 0;
  term::Paragraph counter;
  counter.lines = {term::Line(fmt::format("{} / {}", shown, results_.size()))};
  counter.alignment = term::Alignment::Center;
  counter.render(middle[1], buffer);

  if (selected != nullptr) {
    PreviewWidget{*selected, full_resolution_}.render(right[0], frame, previewer_);
    // The panel was made under the same condition, so it holds a value here.
    panel->render(right[1], buffer);
  }
}

}  // namespace plimo::cli::tui
