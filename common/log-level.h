/* GLib's log levels and lines as our tools, tests and fuzz targets read
 * them: the names they print the levels under, and the fields of a line
 * that their log writers keep. */
#pragma once

#include <glib.h>

G_BEGIN_DECLS

/* "error", "critical", "warning", "message", "info" or "debug": the most
 * severe level among the flags (GLib adds its FATAL and RECURSION bits to
 * the level it hands a writer); "log" when no level bit is set. */
const gchar *log_level_name (GLogLevelFlags flags);

/* The most severe level among the flags, as a single level bit;
 * G_LOG_LEVEL_DEBUG when no level bit is set. */
GLogLevelFlags log_level_most_severe (GLogLevelFlags flags);

/* How severe the level of that name is: 0 for "debug" up to 5 for "error";
 * -1 for any other text. */
gint log_level_rank (const gchar *name);
/* The names from the least severe: "debug, info, message, warning,
 * critical or error". */
const gchar *log_level_names (void);

/* g_log_set_debug_enabled where the loaded GLib has it (2.72 and later);
 * FALSE, and nothing done, where it does not. */
gboolean log_set_debug_enabled (gboolean enabled);

G_END_DECLS

#ifdef __cplusplus
#include <string>

/* What a writer that GLib hands a structured line keeps of it. */
struct LogLine {
  GLogLevelFlags level;  /* the most severe level among the flags */
  bool fatal;            /* GLib ends the process after this line */
  bool has_domain;       /* the line has a GLIB_DOMAIN field */
  std::string domain;
  std::string message;
};
LogLine log_line_read (GLogLevelFlags flags, const GLogField *fields, gsize n_fields);

/* The tests' and the fuzz targets' capture: one structured-log writer for
 * the whole process that reads each line as above and hands it to sink,
 * in place of GLib's default writer (so GLib's own debug filtering is out
 * of the way). The first call installs it; GLib takes one writer per
 * process, so later calls change nothing. */
void log_capture_install (void (*sink) (LogLine &&line));
#endif
