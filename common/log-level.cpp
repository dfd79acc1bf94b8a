/*
 * Turns GLib log flags and structured fields into level names, ranks and LogLine records. One
 * table ordered by severity drives the lookups: flag searches take its first match, while ranks
 * count from its far end. For capture, GLib calls capture_writer, which hands what log_line_read
 * extracts to the stored sink.
 */
#include "log-level.h"

#include <string>

namespace {

/* GLib's levels, most severe first, with the names we print them under. */
const struct {
  GLogLevelFlags level;
  const gchar *name;
} kLevels[] = {
  {G_LOG_LEVEL_ERROR, "error"},     {G_LOG_LEVEL_CRITICAL, "critical"},
  {G_LOG_LEVEL_WARNING, "warning"}, {G_LOG_LEVEL_MESSAGE, "message"},
  {G_LOG_LEVEL_INFO, "info"},       {G_LOG_LEVEL_DEBUG, "debug"},
};

const gint kNLevels = G_N_ELEMENTS (kLevels);

}  // namespace

const gchar *
log_level_name (GLogLevelFlags flags)
{
  // Table order decides: with both the warning and debug bits set, the warning row matches first.
  for (const auto &level : kLevels)
    if (flags & level.level)
      return level.name;
  return "log";
}

GLogLevelFlags
log_level_most_severe (GLogLevelFlags flags)
{
  for (const auto &level : kLevels)
    if (flags & level.level)
      return level.level;
  return G_LOG_LEVEL_DEBUG;
}

gint
log_level_rank (const gchar *name)
{
  // The index runs against severity, so it is reversed: "warning" at index 2 gives 6 - 1 - 2 = 3.
  for (gint i = 0; i < kNLevels; i++)
    if (g_strcmp0 (name, kLevels[i].name) == 0)
      return kNLevels - 1 - i;
  return -1;
}

const gchar *
log_level_names (void)
{
  // Built on the first call; static storage keeps the returned pointer valid afterwards.
  static const std::string names = [] {
    std::string text;
    for (gint i = kNLevels - 1; i >= 0; i--)
      text += std::string (i == kNLevels - 1 ? "" : i == 0 ? " or " : ", ") + kLevels[i].name;
    return text;
  }();
  return names.c_str ();
}

LogLine
log_line_read (GLogLevelFlags flags, const GLogField *fields, gsize n_fields)
{
  LogLine line{log_level_most_severe (flags), false, false, std::string (), std::string ()};
  line.fatal = (flags & G_LOG_FLAG_FATAL) != 0 || line.level == G_LOG_LEVEL_ERROR;
  for (gsize i = 0; i < n_fields; i++) {
    if (fields[i].value == nullptr)
      continue;
    const gchar *value = static_cast<const gchar *> (fields[i].value);
    // A negative length marks a zero-terminated value; otherwise exactly that many bytes are
    // copied, as no terminator is promised.
    std::string text = fields[i].length < 0 ? std::string (value)
                                            : std::string (value, static_cast<gsize> (fields[i].length));
    if (g_strcmp0 (fields[i].key, "MESSAGE") == 0) {
      line.message = std::move (text);
    } else if (g_strcmp0 (fields[i].key, "GLIB_DOMAIN") == 0) {
      line.domain = std::move (text);
      line.has_domain = true;
    }
  }
  return line;
}

/* GLib's g_log_set_debug_enabled, referenced weakly under a name of our own:
 * the tools and tests also run with GLib older than 2.72 loaded. */
extern "C" void log_level_glib_set_debug_enabled (gboolean enabled) __asm__ ("g_log_set_debug_enabled")
    __attribute__ ((weak));

gboolean
log_set_debug_enabled (gboolean enabled)
{
  // The weak symbol resolves to null when the loaded GLib lacks the function, so it must be tested
  // before the call.
  if (log_level_glib_set_debug_enabled == nullptr)
    return FALSE;
  log_level_glib_set_debug_enabled (enabled);
  return TRUE;
}

namespace {

void (*capture_sink) (LogLine &&line) = nullptr;

GLogWriterOutput
capture_writer (GLogLevelFlags flags, const GLogField *fields, gsize n_fields, gpointer) noexcept
{
  capture_sink (log_line_read (flags, fields, n_fields));
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void
log_capture_install (void (*sink) (LogLine &&line))
{
  static gsize installed = 0;
  if (g_once_init_enter (&installed)) {
    // Set before the writer is registered: a line can arrive right after that, and capture_writer
    // calls the pointer unchecked.
    capture_sink = sink;
    g_log_set_writer_func (capture_writer, nullptr, nullptr);
    g_once_init_leave (&installed, 1);
  }
}
