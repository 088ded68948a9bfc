// Track pictures drawn with Cairo: each line stroked on its own in red, over a transparent
// canvas, scaled from drawing units to pixels, then laid on black.

#include <cairo.h>
#include <fmt/format.h>

#include "media/pictures/codecs/codecs.hpp"
#include "platform/handle.hpp"

namespace plimo::codec {
namespace {

using Surface = Handle<cairo_surface_t, cairo_surface_destroy>;
using Context = Handle<cairo_t, cairo_destroy>;

}  // namespace

Image draw_lines(const Drawing& drawing) {
  if (drawing.canvas.width == 0 || drawing.canvas.height == 0 || drawing.canvas.width > 32767 ||
      drawing.canvas.height > 32767) {
    fail_with(ErrorKind::Svg, fmt::format("a canvas of {}x{} pixels cannot be drawn",
                                          drawing.canvas.width, drawing.canvas.height));
  }
  const Surface surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32,
                                                   static_cast<int>(drawing.canvas.width),
                                                   static_cast<int>(drawing.canvas.height)));
  if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) {
    fail_with(ErrorKind::Svg, cairo_status_to_string(cairo_surface_status(surface.get())));
  }
  {
    const Context cairo(cairo_create(surface.get()));
    cairo_t* context = cairo.get();
    cairo_scale(context, drawing.scale, drawing.scale);
    cairo_translate(context, -static_cast<double>(drawing.min_x),
                    -static_cast<double>(drawing.min_y));
    cairo_set_source_rgb(context, 1, 0, 0);
    cairo_set_line_width(context, drawing.stroke);
    cairo_set_line_cap(context, CAIRO_LINE_CAP_BUTT);
    for (const Line& line : drawing.lines) {
      cairo_move_to(context, line.x0, line.y0);
      cairo_line_to(context, line.x1, line.y1);
      cairo_stroke(context);
    }
    if (cairo_status(context) != CAIRO_STATUS_SUCCESS) {
      fail_with(ErrorKind::Svg, cairo_status_to_string(cairo_status(context)));
    }
  }
  cairo_surface_flush(surface.get());

  // Cairo keeps premultiplied ARGB in native 32-bit words. Premultiplied colours are already
  // those of the drawing laid over black, so the alpha is simply left out.
  Image image = allocate_image(drawing.canvas.width, drawing.canvas.height, PixelLayout::Rgb8);
  const unsigned char* data = cairo_image_surface_get_data(surface.get());
  const auto stride = static_cast<std::size_t>(cairo_image_surface_get_stride(surface.get()));
  for (std::uint32_t y = 0; y < image.height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
    std::uint8_t* out = &image.pixels[std::size_t{y} * image.width * 3];
    for (std::uint32_t x = 0; x < image.width; ++x, out += 3) {
      const std::uint32_t word = row[x];
      out[0] = static_cast<std::uint8_t>(word >> 16);
      out[1] = static_cast<std::uint8_t>(word >> 8);
      out[2] = static_cast<std::uint8_t>(word);
    }
  }
  return image;
}

}  // namespace plimo::codec
