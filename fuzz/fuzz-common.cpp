#include "fuzz-common.h"

#include "log-level.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzz {

namespace {

std::vector<LogLine> lines;

/* The fuzz targets look at warnings and worse; a fatal line is a finding. */
void
keep_line (LogLine &&line)
{
  if (line.level == G_LOG_LEVEL_INFO || line.level == G_LOG_LEVEL_DEBUG)
    return;
  if (line.fatal)
    fail ("fatal log line: %s", line.message.c_str ());
  lines.push_back (std::move (line));
}

}  // namespace

void
log_install ()
{
  log_capture_install (keep_line);
}

std::vector<LogLine>
log_take ()
{
  std::vector<LogLine> taken;
  taken.swap (lines);
  return taken;
}

void
fail (const char *format, ...)
{
  va_list args;
  va_start (args, format);
  vfprintf (stderr, format, args);
  va_end (args);
  fputc ('\n', stderr);
  fflush (stderr);
  abort ();
}

GVariant *
variant_from_input (const uint8_t *data, size_t size, const char *const *fixed_types, size_t n_fixed_types)
{
  if (size == 0)
    return nullptr;

  std::string type_string;
  const uint8_t *body = data + 1;
  size_t body_size = size - 1;
  if (data[0] < n_fixed_types) {
    type_string = fixed_types[data[0]];
  } else {
    const void *zero = memchr (body, '\0', body_size);
    if (zero == nullptr)
      return nullptr;
    const size_t length = (size_t) (static_cast<const uint8_t *> (zero) - body);
    type_string.assign (reinterpret_cast<const char *> (body), length);
    body += length + 1;
    body_size -= length + 1;
  }

  if (!g_variant_type_string_is_valid (type_string.c_str ()))
    return nullptr;
  const GVariantType *type = reinterpret_cast<const GVariantType *> (type_string.c_str ());
  if (!g_variant_type_is_definite (type))
    return nullptr;

  /* The variant owns a copy of the bytes (the input is gone once this
   * returns), in memory from malloc and so aligned as a message body is. */
  gpointer copy = g_memdup2 (body, body_size);
  GVariant *variant = g_variant_new_from_data (type, copy, body_size, FALSE, g_free, copy);
  return g_variant_ref_sink (variant);
}

}  // namespace fuzz
