/*
 * Draws each widget into a small Buffer and compares the whole grid, then single cells where only
 * a colour or modifier tells. Lists, tables and trees also take a state object that holds the
 * selection. For lists and trees, render writes the scroll offset back into it, so that the
 * selected row is on show. The tree's moves work on the state and the items alone, without a
 * drawing.
 */
#include <gtest/gtest.h>

#include "grid.hpp"
#include "widgets/block.hpp"
#include "widgets/list.hpp"
#include "widgets/paragraph.hpp"
#include "widgets/scrollbar.hpp"
#include "widgets/table.hpp"
#include "widgets/tabs.hpp"
#include "widgets/tree.hpp"

namespace term {
namespace {

using test::grid_is;

TEST(Block, BordersAndATitleCutToFit) {
  Buffer buffer(Rect{0, 0, 8, 3});
  Block::bordered("A long title").render(buffer.area(), buffer);
  // The corners leave 8 - 2 = 6 columns, which "A long" fills.
  EXPECT_TRUE(grid_is(buffer, {"┌A long┐", "│      │", "└──────┘"}));
  EXPECT_EQ(Block::bordered().inner(buffer.area()), (Rect{1, 1, 6, 1}));
}

TEST(Paragraph, CutsLinesAndCentres) {
  Buffer buffer(Rect{0, 0, 9, 2});
  Paragraph paragraph;
  paragraph.lines = {Line("three / 10"), Line("1 / 2")};
  paragraph.alignment = Alignment::Center;
  paragraph.render(buffer.area(), buffer);
  // The first line has 10 characters for 9 columns and loses its last; the second has 5, so (9 -
  // 5) / 2 = 2 blanks go before it.
  EXPECT_TRUE(grid_is(buffer, {"three / 1", "  1 / 2  "}));
}

TEST(List, KeepsTheSelectionInViewAndMarksIt) {
  std::vector<ListItem> items;
  for (const char* name : {"one", "two", "three", "four", "five"}) items.push_back({name, {}});
  List list(items);
  list.block = Block::bordered("L");
  list.highlight_symbol = ">> ";
  list.highlight_style = Style{}.with(Modifier::Bold);
  ListState state;
  state.selected = 3;
  Buffer buffer(Rect{0, 0, 10, 4});
  list.render(buffer.area(), buffer, state);
  EXPECT_TRUE(grid_is(buffer, {"┌L───────┐", "│   three│", "│>> four │", "└────────┘"}));
  // The borders leave two rows, so item 3 comes into view as the lower one when the list starts at
  // 3 - 1 = 2.
  EXPECT_EQ(state.offset, 2u);
  EXPECT_TRUE(has(buffer.at(3, 2).modifier, Modifier::Bold));
  EXPECT_FALSE(has(buffer.at(3, 1).modifier, Modifier::Bold));
}

TEST(List, MakesOnlyTheRowsOnShow) {
  std::size_t made = 0;
  // Items are made on request from their index, so the count shows how many the list asked for.
  List list(100'000, [&made](std::size_t index) {
    ++made;
    return ListItem{std::to_string(index), {}};
  });
  ListState state;
  state.selected = 99'999;
  Buffer buffer(Rect{0, 0, 6, 2});
  list.render(buffer.area(), buffer, state);
  EXPECT_TRUE(grid_is(buffer, {"99998 ", "99999 "}));
  // Finding the offset must not make items either, or the count would be above the two rows.
  EXPECT_EQ(made, 2u);
}

TEST(Table, ColumnsHeaderSpacingAndSelection) {
  Table table;
  table.header = Row{{"Name", "Value"}, Style{}.foreground(colors::kYellow)};
  table.rows = {Row{{"Year", "2021"}, {}}, Row{{"Month", "13"}, {}}};
  // The borders leave 14 columns, and the marker takes 2, the first column 5 and the gap 1, so the
  // full share gets the last 6.
  table.widths = {Constraint::length(5), Constraint::percentage(100)};
  table.block = Block::bordered("T");
  table.highlight_symbol = ">>";
  TableState state;
  state.selected = 1;
  Buffer buffer(Rect{0, 0, 16, 5});
  table.render(buffer.area(), buffer, state);
  EXPECT_TRUE(grid_is(buffer, {"┌T─────────────┐", "│  Name  Value │", "│  Year  2021  │",
                               "│>>Month 13    │", "└──────────────┘"}));
  // The header is indented by the marker's width too, so its text starts at column 3.
  EXPECT_EQ(buffer.at(3, 1).fg, colors::kYellow);

  Buffer plain(Rect{0, 0, 12, 2});
  table.block.reset();
  table.header.reset();
  // Without a state there is no selection and no room kept for the marker: 5 + 1 + 6 fills the 12
  // columns.
  table.render(plain.area(), plain);
  EXPECT_TRUE(grid_is(plain, {"Year  2021  ", "Month 13    "}));
}

TEST(Tabs, PaddingDividerAndHighlight) {
  Tabs tabs;
  tabs.titles = {"Navigator", "Search"};
  tabs.selected = 1;
  tabs.block = Block::bordered("Tabs");
  tabs.style = Style{}.foreground(colors::kWhite);
  tabs.highlight_style = Style{}.foreground(colors::kYellow);
  Buffer buffer(Rect{0, 0, 24, 3});
  tabs.render(buffer.area(), buffer);
  EXPECT_TRUE(grid_is(buffer, {"┌Tabs──────────────────┐", "│ Navigator │ Search   │",
                               "└──────────────────────┘"}));
  EXPECT_EQ(buffer.at(2, 1).fg, colors::kWhite);
  EXPECT_EQ(buffer.at(14, 1).fg, colors::kYellow);
  EXPECT_EQ(buffer.at(13, 1).fg, colors::kWhite);  // the padding keeps the tab bar's colour
  EXPECT_EQ(buffer.at(0, 0).fg, colors::kWhite);
}

TEST(Scrollbar, ThumbFollowsThePosition) {
  const auto column = [](const ScrollbarState& state) {
    Buffer buffer(Rect{0, 0, 1, 7});
    Scrollbar{}.render(buffer.area(), buffer, state);
    std::string text;
    // Each line is one cell wide, so the string reads the bar from top to bottom.
    for (const std::string& line : buffer.lines()) text += line;
    return text;
  };
  EXPECT_EQ(column({0, 0, 0}), "       ");
  // The arrows leave 5 of the 7 cells for the track. Position 45 of 70 is about 3.2 cells down,
  // which puts the thumb on the fourth, and the last position, 69, must reach the end. With 3
  // entries instead of 70 the thumb grows from one cell to four.
  EXPECT_EQ(column({70, 0, 0}), "▲█║║║║▼");
  EXPECT_EQ(column({70, 45, 0}), "▲║║║█║▼");
  EXPECT_EQ(column({70, 69, 0}), "▲║║║║█▼");
  EXPECT_EQ(column({3, 0, 0}), "▲████║▼");
}

// Identifiers are unique only among siblings, so a node is named by its path from the top: {0, 1}
// is a2 and {1, 0} is b1.
std::vector<TreeItem> sample_tree() {
  TreeItem a{0, "a", {}, {TreeItem{0, "a1", {}, {}}, TreeItem{1, "a2", {}, {}}}};
  TreeItem b{1, "b", {}, {TreeItem{0, "b1", {}, {}}}};
  TreeItem c{2, "c.jpg", Style{}.background(colors::kRed), {}};
  return {a, b, c};
}

TEST(Tree, IndentsOpenedNodesAndMarksTheSelection) {
  const auto items = sample_tree();
  TreeState state;
  state.open({0});
  state.select({0, 1});
  Tree tree{items, Block::bordered("Tree"), {}, {}, ">> "};
  Buffer buffer(Rect{0, 0, 14, 7});
  tree.render(buffer.area(), buffer, state);
  EXPECT_TRUE(
      grid_is(buffer, {"┌Tree────────┐", "│   ▼ a      │", "│       a1   │", "│>>     a2   │",
                       "│   ▶ b      │", "│     c.jpg  │", "└────────────┘"}));
  // Column 6 follows the border, 3 columns for the marker and 2 for the arrow, which stay blank
  // for a node without children.
  EXPECT_EQ(buffer.at(6, 5).bg, colors::kRed);
}

TEST(Tree, MovesThroughVisibleRowsAndScrollsToTheSelection) {
  const auto items = sample_tree();
  TreeState state;
  state.select({0});
  state.select_next(items);
  EXPECT_EQ(state.selected, (TreePath{1}));  // a is closed, so its children are not rows
  state.open({1});
  state.select_last(items);
  EXPECT_EQ(state.selected, (TreePath{2}));
  // With b open the rows are a, b, b1 and c.jpg, so up from the last one enters b's child.
  state.select_previous(items);
  EXPECT_EQ(state.selected, (TreePath{1, 0}));
  state.select({5, 5});  // not on show: down goes to the first row, up to the last
  state.select_next(items);
  EXPECT_EQ(state.selected, (TreePath{0}));
  state.select({5, 5});
  state.select_previous(items);
  EXPECT_EQ(state.selected, (TreePath{2}));
  // Three steps lead over b1 and b to a; the fourth has nowhere to go.
  state.select_previous(items);
  state.select_previous(items);
  state.select_previous(items);
  state.select_previous(items);
  EXPECT_EQ(state.selected, (TreePath{0}));  // stays on the first row

  state.select({2});
  Tree tree{items, std::nullopt, {}, {}, ""};
  Buffer buffer(Rect{0, 0, 8, 2});
  tree.render(buffer.area(), buffer, state);
  EXPECT_TRUE(grid_is(buffer, {"    b1  ", "  c.jpg "}));
  // c.jpg is row 3 of the four and two fit, so the view starts at row 2.
  EXPECT_EQ(state.offset, 2u);
}

}  // namespace
}  // namespace term
