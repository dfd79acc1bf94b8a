/* The feature flag client's reading of a "Get" reply, on a reply of any type
 * and any bytes, untrusted as a message body from the bus is.
 *
 * Checked on every run: a tuple whose first member is an "a{sb}" (whatever
 * members follow) is read, and leaves the flag it is read into at the value
 * of that dictionary's last entry "pass_signed_video_default" (found here by
 * a walk from the end) or, without one, unchanged; a value of any other shape
 * is refused and changes nothing; the cached flag is never written by a
 * read; and nothing is logged. */

#include <cstring>

#include "feature_flag_testing.h"
#include "fuzz-common.h"

namespace {

constexpr char kFlag[] = "pass_signed_video_default";

/* The first byte of an input picks one of these; see variant_from_input. */
const char *const kFixedTypes[] = {
  "(a{sb})",   /* what the service sends */
  "a{sb}",     /* the dictionary without its tuple */
  "(a{sb}s)",  /* more members than one */
  "(a{sv})",   /* values boxed */
  "(a{ss})",   /* values of the wrong type */
  "(as)",      /* the request's own shape */
  "()",
  "(b)",
};

/* The dictionary a reply carries as its first member, or NULL. The type
 * string is read as text here: "(a{sb}" opens a tuple whose first member is
 * that dictionary. */
GVariant *
reply_dictionary (GVariant *reply)
{
  if (!g_str_has_prefix (g_variant_get_type_string (reply), "(a{sb}"))
    return nullptr;
  return g_variant_get_child_value (reply, 0);
}

/* What the reply says about the flag, or -1 when it says nothing. */
int
expected_flag (GVariant *reply)
{
  g_autoptr (GVariant) dict = reply_dictionary (reply);
  if (dict == nullptr)
    return -1;
  for (gsize i = g_variant_n_children (dict); i > 0; i--) {
    g_autoptr (GVariant) entry = g_variant_get_child_value (dict, i - 1);
    g_autoptr (GVariant) name = g_variant_get_child_value (entry, 0);
    if (strcmp (g_variant_get_string (name, nullptr), kFlag) == 0) {
      g_autoptr (GVariant) value = g_variant_get_child_value (entry, 1);
      return g_variant_get_boolean (value) ? 1 : 0;
    }
  }
  return -1;
}

}  // namespace

extern "C" int
LLVMFuzzerInitialize (int *, char ***)
{
  fuzz::log_install ();
  return 0;
}

extern "C" int
LLVMFuzzerTestOneInput (const uint8_t *data, size_t size)
{
  g_autoptr (GVariant) reply = fuzz::variant_from_input (data, size, kFixedTypes, G_N_ELEMENTS (kFixedTypes));
  if (reply == nullptr)
    return 0;

  /* The flag read into starts as the input's last bit says (the first byte
   * picks the type), so that a reply that leaves it shows either value. */
  const gboolean before = size > 0 && (data[size - 1] & 1) != 0;
  const gboolean cached = feature_flag_pass_signed_video ();
  const int said = expected_flag (reply);
  g_autoptr (GVariant) dict = reply_dictionary (reply);
  gboolean after = before;
  const gboolean read = feature_flag_read_reply (reply, &after);

  if (feature_flag_pass_signed_video () != cached)
    fuzz::fail ("reading a reply of type %s wrote the cache", g_variant_get_type_string (reply));

  if (read != (dict != nullptr))
    fuzz::fail ("a reply of type %s was %s", g_variant_get_type_string (reply), read ? "read" : "refused");

  const gboolean expected = said < 0 ? before : (gboolean) said;
  if (after != expected)
    fuzz::fail ("flag %d after the reply, expected %d", (int) after, (int) expected);

  std::vector<fuzz::LogLine> lines = fuzz::log_take ();
  if (!lines.empty ())
    fuzz::fail ("reading a reply logged \"%s\"", lines[0].message.c_str ());
  return 0;
}
