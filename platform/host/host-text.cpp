/* The text form of the host objects' property values, for tests and tools:
 * "true"/"1", decimal or 0x-hexadecimal integers, doubles, strings as they
 * are, and lists of unsigned integers as "1920,1080". */

#include "host.h"
#include "host-private.h"

#include <cmath>
#include <cstring>

using host_private::Kind;

namespace {

// The one place that pairs a kind with its GType. kind_for_type searches this mapping backwards,
// so the two directions cannot disagree.
GType
kind_type (Kind kind)
{
  switch (kind) {
  case Kind::Boolean: return G_TYPE_BOOLEAN;
  case Kind::Int: return G_TYPE_INT;
  case Kind::Uint: return G_TYPE_UINT;
  case Kind::Double: return G_TYPE_DOUBLE;
  case Kind::String: return G_TYPE_STRING;
  case Kind::UintArray: return G_TYPE_ARRAY;
  }
  // Reached only when kind holds a value outside the enum. With no default case in the switch, a
  // compiler can warn about a kind that was added but not handled.
  return G_TYPE_INVALID;
}

// Inverse of kind_type: tries the listed kinds until one maps to exactly this type. *kind is
// written only on a match, so callers must not read it after false.
bool
kind_for_type (GType type, Kind *kind)
{
  // A new kind has to be listed here too, or properties of that kind are treated as having no text
  // form.
  static const Kind kinds[] = {Kind::Boolean, Kind::Int,    Kind::Uint,
                               Kind::Double,  Kind::String, Kind::UintArray};
  for (Kind k : kinds) {
    if (kind_type (k) == type) {
      *kind = k;
      return true;
    }
  }
  return false;
}

const char *
kind_description (Kind kind)
{
  switch (kind) {
  case Kind::Boolean: return "boolean";
  case Kind::Int: return "integer";
  case Kind::Uint: return "unsigned integer";
  case Kind::Double: return "double";
  case Kind::String: return "string";
  case Kind::UintArray: return "list of unsigned integers";
  }
  return "unknown";
}

/* Decimal or 0x-prefixed hexadecimal, with an optional leading '-'. */
bool
parse_integer (const char *text, gint64 min, gint64 max, gint64 *out)
{
  const char *digits = text;
  bool negative = false;
  if (*digits == '-') {
    negative = true;
    digits++;
  }
  // The sign is taken off before the prefix is looked for, so "-0x10" continues as the digits "10"
  // in base 16 and ends as -16.
  guint base = 10;
  if (digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits += 2;
  }
  // The limit of 2^32 also keeps the magnitude well inside gint64, so negating it below cannot
  // overflow. The GLib parser refuses empty text, blanks, a second sign and trailing characters,
  // which makes "0x", "12 " and "--5" fail.
  guint64 magnitude = 0;
  /* Anything above 2^32 is out of range for every 32-bit property. */
  if (!g_ascii_string_to_unsigned (digits, base, 0, G_GUINT64_CONSTANT (1) << 32, &magnitude, nullptr))
    return false;
  // The caller's range decides last: "4294967295" passes the limit above and fits an unsigned
  // property, but fails here for a signed one, whose maximum is 2147483647.
  gint64 v = negative ? -static_cast<gint64> (magnitude) : static_cast<gint64> (magnitude);
  if (v < min || v > max)
    return false;
  *out = v;
  return true;
}

bool
parse_double (const char *text, gdouble *out)
{
  // g_ascii_strtod skips leading blanks by itself, so they must be refused before the call.
  if (text[0] == '\0' || g_ascii_isspace (text[0]))
    return false;
  gchar *end = nullptr;
  // Reads '.' as the decimal point in any locale. end shows where reading stopped: for "30fps" it
  // points at the 'f', so the text is refused instead of being taken as 30.
  gdouble d = g_ascii_strtod (text, &end);
  /* A NaN never passes the property's validation, so it is not a value. */
  if (end == text || *end != '\0' || std::isnan (d))
    return false;
  *out = d;
  return true;
}

// Returns a new array that the caller owns, or NULL when an element does not parse. Empty text
// gives an array of length zero, not NULL, so it stays distinct from failure.
GArray *
parse_uint_array (const char *text)
{
  g_autoptr (GArray) array = g_array_new (FALSE, FALSE, sizeof (guint));
  if (text[0] == '\0')
    return static_cast<GArray *> (g_steal_pointer (&array));

  g_auto (GStrv) parts = g_strsplit (text, ",", -1);
  // "1920, 1080" splits into "1920" and " 1080", and the blank is stripped in place, in our own
  // copy of the text. An empty part, as in "1,,2" or after a trailing comma, fails the whole list;
  // the automatic cleanup then frees what was built so far.
  for (gchar **part = parts; *part != nullptr; part++) {
    gint64 v = 0;
    if (!parse_integer (g_strstrip (*part), 0, G_MAXUINT, &v))
      return nullptr;
    // g_array_append_val copies from the address of its argument, so the number must first be in a
    // variable of the array's element type, not in the 64-bit v.
    guint element = static_cast<guint> (v);
    g_array_append_val (array, element);
  }
  return static_cast<GArray *> (g_steal_pointer (&array));
}

gchar *
double_to_text (gdouble d)
{
  gchar buf[G_ASCII_DTOSTR_BUF_SIZE];
  if (std::isfinite (d)) {
    /* The short form when it reads back exactly, else the full one. */
    g_ascii_formatd (buf, sizeof buf, "%.15g", d);
    // 0.1 prints as "0.1" and reads back equal, so it stays short. One third prints as
    // 0.333333333333333, which reads back as a different double, so it is printed again with 17
    // digits, enough for any finite double.
    if (g_ascii_strtod (buf, nullptr) != d)
      g_ascii_formatd (buf, sizeof buf, "%.17g", d);
    return g_strdup (buf);
  }
  return g_strdup (d > 0 ? "inf" : "-inf");
}

// Returns a new string for the caller to free, or NULL when the value's type has no kind.
gchar *
value_to_text (const GValue *value)
{
  Kind kind;
  if (!kind_for_type (G_VALUE_TYPE (value), &kind))
    return nullptr;

  switch (kind) {
  case Kind::Boolean: return g_strdup (g_value_get_boolean (value) ? "true" : "false");
  case Kind::Int: return g_strdup_printf ("%d", g_value_get_int (value));
  case Kind::Uint: return g_strdup_printf ("%u", g_value_get_uint (value));
  case Kind::Double: return double_to_text (g_value_get_double (value));
  // A null string comes back as NULL, which keeps it distinct from an empty string.
  case Kind::String: return g_value_dup_string (value);
  case Kind::UintArray: {
    auto *array = static_cast<GArray *> (g_value_get_boxed (value));
    GString *text = g_string_new (nullptr);
    // A null array is written like an empty one, as "". The comma goes before the second and later
    // elements: 1920 and 1080 become "1920" and then ",1080".
    for (guint i = 0; array != nullptr && i < array->len; i++)
      g_string_append_printf (text, i == 0 ? "%u" : ",%u", g_array_index (array, guint, i));
    return g_string_free (text, FALSE);
  }
  }
  return nullptr;
}

// Names the object in error messages. An object of another class is called by its GType name.
const char *
object_kind_name (GObject *object)
{
  if (HOST_IS_CHANNEL (object))
    return "channel";
  if (HOST_IS_VIDEO_CONF (object))
    return "video conf";
  return G_OBJECT_TYPE_NAME (object);
}

}  // namespace

namespace host_private {

/* Fills value (not yet initialised) from text; false when the text does not
 * parse for the kind, value then stays unset. */
bool
parse_value (Kind kind, const char *text, GValue *value)
{
  // Strings are handled before the null check because NULL is a valid string value; the other
  // kinds need text to parse.
  if (kind == Kind::String) {
    g_value_init (value, G_TYPE_STRING);
    g_value_set_string (value, text);
    return true;
  }
  if (text == nullptr)
    return false;

  switch (kind) {
  case Kind::Boolean: {
    bool b;
    if (strcmp (text, "true") == 0 || strcmp (text, "1") == 0)
      b = true;
    else if (strcmp (text, "false") == 0 || strcmp (text, "0") == 0)
      b = false;
    else
      return false;
    // As in the other cases, value is initialised only after the text has parsed, which is what
    // leaves it unset on failure.
    g_value_init (value, G_TYPE_BOOLEAN);
    g_value_set_boolean (value, b);
    return true;
  }
  case Kind::Int: {
    gint64 v = 0;
    // The limits passed here are those of the target type, so the narrowing cast below cannot
    // change the number.
    if (!parse_integer (text, G_MININT32, G_MAXINT32, &v))
      return false;
    g_value_init (value, G_TYPE_INT);
    g_value_set_int (value, static_cast<gint> (v));
    return true;
  }
  case Kind::Uint: {
    gint64 v = 0;
    if (!parse_integer (text, 0, G_MAXUINT32, &v))
      return false;
    g_value_init (value, G_TYPE_UINT);
    g_value_set_uint (value, static_cast<guint> (v));
    return true;
  }
  case Kind::Double: {
    gdouble d = 0;
    if (!parse_double (text, &d))
      return false;
    g_value_init (value, G_TYPE_DOUBLE);
    g_value_set_double (value, d);
    return true;
  }
  case Kind::UintArray: {
    GArray *array = parse_uint_array (text);
    if (array == nullptr)
      return false;
    g_value_init (value, G_TYPE_ARRAY);
    // Hands our reference over to value. g_value_set_boxed would take a further one and leave ours
    // to be released here.
    g_value_take_boxed (value, array);
    return true;
  }
  case Kind::String:
    break;
  }
  return false;
}

}  // namespace host_private

using host_private::parse_value;

/* ---- properties as text ---- */

gboolean
host_object_set_from_string (GObject *object, const gchar *property, const gchar *text, GError **error)
{
  g_return_val_if_fail (G_IS_OBJECT (object), FALSE);
  g_return_val_if_fail (property != nullptr, FALSE);

  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), property);
  if (pspec == nullptr) {
    g_set_error (error, HOST_ERROR, HOST_ERROR_UNKNOWN_PROPERTY, "no property '%s' on %s object", property,
                 object_kind_name (object));
    return FALSE;
  }
  // This must come before parsing: "channels" has the same GArray type as the number lists, so
  // kind_for_type would accept it.
  if ((pspec->flags & G_PARAM_WRITABLE) == 0) {
    g_set_error (error, HOST_ERROR, HOST_ERROR_READ_ONLY, "property '%s' of %s object is read-only", property,
                 object_kind_name (object));
    return FALSE;
  }
  Kind kind;
  if (!kind_for_type (G_PARAM_SPEC_VALUE_TYPE (pspec), &kind)) {
    g_set_error (error, HOST_ERROR, HOST_ERROR_INVALID_VALUE, "property '%s' of %s object has no text form",
                 property, object_kind_name (object));
    return FALSE;
  }

  // Starts zeroed, as parse_value requires, and is released automatically on each return below.
  g_auto (GValue) value = G_VALUE_INIT;
  if (!parse_value (kind, text, &value)) {
    if (text != nullptr)
      g_set_error (error, HOST_ERROR, HOST_ERROR_INVALID_VALUE, "'%s' is not a valid value for '%s' (%s)", text,
                   property, kind_description (kind));
    else
      g_set_error (error, HOST_ERROR, HOST_ERROR_INVALID_VALUE, "NULL is not a valid value for '%s' (%s)",
                   property, kind_description (kind));
    return FALSE;
  }
  g_object_set_property (object, property, &value);
  return TRUE;
}

gchar *
host_object_get_as_string (GObject *object, const gchar *property)
{
  g_return_val_if_fail (G_IS_OBJECT (object), nullptr);
  g_return_val_if_fail (property != nullptr, nullptr);

  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (object), property);
  if (pspec == nullptr || (pspec->flags & G_PARAM_READABLE) == 0)
    return nullptr;
  /* The global object's "channels" shares the array type but holds objects. */
  if (HOST_IS_VIDEO_CONF (object) && pspec == host_video_conf_channels_pspec ())
    return nullptr;

  g_auto (GValue) value = G_VALUE_INIT;
  // Using the property's own type means no conversion takes place, and value_to_text can pick the
  // kind from the value.
  g_value_init (&value, G_PARAM_SPEC_VALUE_TYPE (pspec));
  g_object_get_property (object, property, &value);
  return value_to_text (&value);
}

void
host_object_set_uint_array (GObject *object, const gchar *property, const guint *values, guint n)
{
  g_return_if_fail (G_IS_OBJECT (object));
  g_return_if_fail (property != nullptr);
  g_return_if_fail (values != nullptr || n == 0);

  // The boxed copy of a GArray is a new reference, so the object may keep this very array after
  // our own reference is dropped on return.
  g_autoptr (GArray) array = g_array_sized_new (FALSE, FALSE, sizeof (guint), n);
  if (n > 0)
    g_array_append_vals (array, values, n);
  // The array travels as an untyped variable argument, so property must name one of GArray type.
  g_object_set (object, property, array, nullptr);
}
