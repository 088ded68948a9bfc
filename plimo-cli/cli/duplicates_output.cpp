/*
 * Turns one group of duplicate files into text appended to the caller's string, which is never
 * cleared here, so groups can be gathered one after another. The form picks the framing: readable
 * lines, NUL-separated bytes or one JSON object. Escaping is left to the helpers shared with the
 * output of found files.
 */
#include "cli/duplicates_output.hpp"

#include <fmt/format.h>

#include "cli/find_output.hpp"
#include "cli/names.hpp"

namespace plimo::cli {
namespace {

void append_json(std::string& out, const DuplicateGroup& group,
                 const std::vector<CatalogueCollection>& collections) {
  // The kind is settled once: it selects the opening text here and decides below whether a file
  // carries a distance.
  const bool similar = group.kind == Likeness::Similar;
  out += similar ? R"({"kind":"similar","files":[)" : R"({"kind":"exact","files":[)";
  for (std::size_t i = 0; i < group.files.size(); ++i) {
    const DuplicateFile& file = group.files[i];
    if (i > 0) out += ',';
    out += '{';
    append_json_text(out, "path", file.path.native());
    out += ',';
    // A collection index past the end of the list gives an empty name instead of a read out of
    // bounds.
    append_json_text(
        out, "collection",
        file.collection < collections.size() ? collections[file.collection].name : std::string());
    fmt::format_to(std::back_inserter(out), R"(,"size":{},"time":"{}","resolution":)", file.size,
                   iso_time(file.time));
    if (file.resolution) {
      fmt::format_to(std::back_inserter(out), R"({{"width":{},"height":{}}})", file.resolution->x,
                     file.resolution->y);
    } else {
      out += "null";
    }
    if (similar) fmt::format_to(std::back_inserter(out), R"(,"distance":{})", file.distance);
    out += '}';
  }
  out += "]}\n";
}

}  // namespace

void append_group(std::string& out, const DuplicateGroup& group,
                  const std::vector<CatalogueCollection>& collections, FindOutput form,
                  bool first) {
  switch (form) {
    case FindOutput::Lines:
      if (!first) out += '\n';
      for (const DuplicateFile& file : group.files) {
        out += name_line(file.path.native());
        out += '\n';
      }
      return;
    case FindOutput::Null:
      for (const DuplicateFile& file : group.files) {
        out += file.path.native();
        out += '\0';
      }
      // A path holds no NUL byte, so an empty entry can only mean the end of a group: paths a and
      // b give a, NUL, b, NUL, NUL.
      out += '\0';
      return;
    case FindOutput::Json:
      append_json(out, group, collections);
      return;
  }
}

}  // namespace plimo::cli
