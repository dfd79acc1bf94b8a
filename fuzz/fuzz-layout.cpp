/* The layout converter on any text the host could hold: the input (up to its
 * first zero byte) becomes "video-source-string" of a host channel object,
 * and property_maps_set_layout converts it into a fresh map.
 *
 * Besides what the sanitizers catch, every run checks what holds for any
 * text: the map gets exactly one string entry "layout", made only of
 * numbers and the separators that the text began with, one number per
 * separator plus one; and the one warning "Incorrect layout: TEXT" appears
 * exactly when the text holds a byte other than a digit, ',' or ':'. */

#include <cstring>
#include <string>

#include "fuzz-common.h"
#include "host.h"
#include "property_maps.h"
#include "ryn-control.h"

namespace {

constexpr char kProperty[] = "video-source-string";
constexpr char kKey[] = "layout";

HostChannel *channel;

bool
is_layout_byte (char b)
{
  return (b >= '0' && b <= '9') || b == ',' || b == ':';
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  fuzz::log_install ();
  /* No journal: a long run would keep every call. */
  ryn_control_set_quiet (TRUE);
  channel = host_channel_new ();
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  const std::string text (reinterpret_cast<const char *> (data), strnlen (reinterpret_cast<const char *> (data), size));
  g_object_set (channel, kProperty, text.c_str (), nullptr);

  g_autoptr (RynMap) map = ryn_map_new ();
  if (!property_maps_set_layout (map, G_OBJECT (channel), kProperty, kKey))
    fuzz::fail ("the converter returned false");

  if (ryn_control_map_size (map) != 1)
    fuzz::fail ("the map holds %u entries", ryn_control_map_size (map));
  const CallEntry *entry = ryn_control_map_lookup (map, kKey);
  if (entry == nullptr || entry->type != CALL_VALUE_STRING || entry->s == nullptr)
    fuzz::fail ("no string under \"layout\"");

  /* The separators the scan passed: those before the first other byte. */
  std::string separators;
  size_t valid = 0;
  while (valid < text.size () && is_layout_byte (text[valid])) {
    if (text[valid] == ',' || text[valid] == ':')
      separators += text[valid];
    valid++;
  }
  const bool invalid = valid < text.size ();

  /* The output: numbers ("-" only in front of one) between those separators. */
  std::string seen;
  bool number_open = false;
  for (const char *p = entry->s; *p != '\0'; p++) {
    if (*p == ',' || *p == ':') {
      if (!number_open)
        fuzz::fail ("separator without a number before it in \"%s\"", entry->s);
      seen += *p;
      number_open = false;
    } else if (*p == '-' && !number_open && p[1] >= '0' && p[1] <= '9') {
      number_open = true;
    } else if (*p >= '0' && *p <= '9') {
      number_open = true;
    } else {
      fuzz::fail ("unexpected byte 0x%02x in \"%s\"", (unsigned) (unsigned char) *p, entry->s);
    }
  }
  if (!number_open)
    fuzz::fail ("the output \"%s\" does not end with a number", entry->s);
  if (seen != separators)
    fuzz::fail ("separators \"%s\" written, \"%s\" in the text", seen.c_str (), separators.c_str ());

  std::vector<fuzz::LogLine> lines = fuzz::log_take ();
  const std::string warning = "Incorrect layout: " + text;
  if (invalid) {
    if (lines.size () != 1 || lines[0].level != G_LOG_LEVEL_WARNING || lines[0].message != warning)
      fuzz::fail ("expected the one warning \"%s\", got %zu lines", warning.c_str (), lines.size ());
  } else if (!lines.empty ()) {
    fuzz::fail ("a valid layout logged \"%s\"", lines[0].message.c_str ());
  }
  return 0;
}
