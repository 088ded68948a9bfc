#include <gexiv2/gexiv2.h>
#include <glib.h>

#include "platform/log.hpp"
#include "store/database.hpp"

namespace plimo {
namespace {

// GLib and gexiv2 print their warnings on the terminal unless told otherwise; they belong in our
// log, at debug level, because they concern one file's optional metadata.
void route_glib_log(const gchar* domain, GLogLevelFlags, const gchar* message, gpointer) {
  SPDLOG_LOGGER_DEBUG(&log::file(), "{}: {}", domain != nullptr ? domain : "glib",
                      message != nullptr ? message : "");
}

}  // namespace

Status init() {
  if (gexiv2_initialize() == FALSE) {
    return fail(Error::with_text(ErrorKind::Exiv2, "gexiv2 could not be initialised"));
  }
  gexiv2_log_set_level(GEXIV2_LOG_LEVEL_MUTE);
  g_log_set_default_handler(route_glib_log, nullptr);
  return {};
}

}  // namespace plimo
