#pragma once

#include <string>
#include <utility>
#include <vector>

#include "style.hpp"
#include "text.hpp"

namespace term {

enum class Alignment : std::uint8_t { Left, Center, Right };

// A piece of text in one style.
struct Span {
  std::string content;
  Style style;

  Span() = default;

  Span(std::string text, Style span_style = {})  // NOLINT: a text is a span
      : content(std::move(text)), style(span_style) {}

  Span(const char* text, Style span_style = {})  // NOLINT
      : content(text), style(span_style) {}

  [[nodiscard]] std::size_t width() const { return text_width(content); }
};

// One row of text made of spans, with a style under them all and an alignment.
struct Line {
  std::vector<Span> spans;
  Style style;
  Alignment alignment = Alignment::Left;

  Line() = default;

  Line(std::string text, Style line_style = {})  // NOLINT: a text is a line
      : style(line_style) {
    spans.emplace_back(std::move(text));
  }

  Line(const char* text, Style line_style = {})  // NOLINT
      : style(line_style) {
    spans.emplace_back(text);
  }

  Line(std::vector<Span> parts, Style line_style = {})  // NOLINT
      : spans(std::move(parts)), style(line_style) {}

  [[nodiscard]] std::size_t width() const {
    std::size_t total = 0;
    for (const Span& span : spans) total += span.width();
    return total;
  }

  [[nodiscard]] Line aligned(Alignment value) && {
    alignment = value;
    return std::move(*this);
  }
};

}  // namespace term
