/* The host's configuration objects: one global object and one object per
 * channel, with the properties, value types and defaults the host gives
 * them. Both types keep their property values in an array of GValues
 * described by a table, so one generic get/set serves every property. The
 * text form of their values is in host-text.cpp. */

#include "host.h"
#include "host-private.h"

#include <atomic>
#include <cmath>

// Defines host_error_quark (), the error domain behind HOST_ERROR.
G_DEFINE_QUARK (host-error-quark, host_error)

using host_private::Kind;
using host_private::parse_value;

namespace {

// One row serves both the class, where make_pspec turns it into a property declaration, and the
// instances, where values_init parses its starting value. The row's position fixes the property
// id: row i has id i + 1, because GObject reserves id 0.
struct PropDef {
  const char *name;
  Kind kind;
  const char *default_text; /* in the syntax of host_object_set_from_string */
};

/* The channel object: three support properties, then the 30 properties the
 * plug-in forwards. Four bit-rate properties exist with either signedness on
 * real hosts; both kinds are represented here. */
constexpr PropDef kChannelProps[] = {
  {"groupview-supported", Kind::Boolean, "false"},
  {"palette-supported", Kind::Boolean, "false"},
  {"mirror-supported", Kind::Boolean, "true"},

  {"frame-skip-mode", Kind::String, "drop"},
  {"h264-profile", Kind::String, "high"},
  {"overlays", Kind::String, ""},
  {"palette", Kind::String, ""},
  {"rc-mode", Kind::String, "vbr"},
  {"rc-priority", Kind::String, "framerate"},
  {"video-source-string", Kind::String, "0"},
  {"quenza-profile", Kind::String, "classic"},
  {"quenza-chroma-qp-mode", Kind::String, "off"},
  {"quenza-fps-mode", Kind::String, "fixed"},
  {"quenza-gop-mode", Kind::String, "fixed"},
  {"quenza-strength", Kind::String, "off"},

  {"color-enabled", Kind::Boolean, "true"},
  {"enabled", Kind::Boolean, "true"},
  {"mirror-enabled", Kind::Boolean, "false"},
  {"signed-video-enabled", Kind::Boolean, "false"},
  {"square-pixel-enabled", Kind::Boolean, "false"},

  {"mpeg-pcount", Kind::Int, "31"},

  {"compression", Kind::Uint, "30"},
  {"frames-per-second", Kind::Uint, "30"},
  {"quenza-profile-level", Kind::Uint, "0"},
  {"quenza-max-gop-length", Kind::Uint, "300"},

  {"rc-abr-max-bitrate", Kind::Uint, "0"},
  {"rc-abr-target-bitrate", Kind::Uint, "0"},
  {"rc-max-bitrate", Kind::Int, "0"},
  {"rc-abr-retention-time", Kind::Int, "1"},

  {"max-frames-per-second", Kind::Double, "30"},

  {"resolution-wh", Kind::UintArray, "1920,1080"},
  {"quenza-min-fps-fraction", Kind::UintArray, "1,1"},

  {"vbr-mode-bitrate-dummy", Kind::Uint, "0"},
};
constexpr guint kNChannelProps = G_N_ELEMENTS (kChannelProps);
static_assert (kNChannelProps == 3 + 30, "three support properties and 30 forwarded ones");

/* The global object's plain properties; "channels" is handled apart. */
constexpr PropDef kConfProps[] = {
  {"max-viewers", Kind::Int, "10"},
  {"signed-video-supported", Kind::Boolean, "true"},
  {"bw-encoding", Kind::Boolean, "false"},
};
constexpr guint kNConfProps = G_N_ELEMENTS (kConfProps);
constexpr guint kConfPropChannels = kNConfProps + 1;

/* The value a property starts with. The defaults are our own constants, so
 * a default that does not parse is a mistake in the table above. */
void
value_init_default (const PropDef &def, GValue *value)
{
  // The call is kept outside g_assert because a build with assertions disabled drops the asserted
  // expression, and value would then stay unset.
  gboolean parsed = parse_value (def.kind, def.default_text, value);
  g_assert (parsed);
}

// Builds the GObject declaration for one row. The default is parsed by the same code that fills
// the instances, so the declared default and the starting value agree.
GParamSpec *
make_pspec (const PropDef &def)
{
  // Static strings lets GObject keep the name pointer without copying it; the names are literals
  // in the tables and live as long as the program.
  auto flags = static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS);
  g_auto (GValue) dflt = G_VALUE_INIT;
  value_init_default (def, &dflt);

  switch (def.kind) {
  case Kind::Boolean:
    return g_param_spec_boolean (def.name, nullptr, nullptr, g_value_get_boolean (&dflt), flags);
  case Kind::Int:
    // The whole 32-bit range is allowed, as in parse_value, so validation does not clamp a number
    // that the parser accepted.
    return g_param_spec_int (def.name, nullptr, nullptr, G_MININT32, G_MAXINT32, g_value_get_int (&dflt), flags);
  case Kind::Uint:
    return g_param_spec_uint (def.name, nullptr, nullptr, 0, G_MAXUINT32, g_value_get_uint (&dflt), flags);
  case Kind::Double:
    // Infinite bounds let "inf" and "-inf" through as values.
    return g_param_spec_double (def.name, nullptr, nullptr, -INFINITY, INFINITY, g_value_get_double (&dflt),
                                flags);
  case Kind::String:
    // The declaration keeps its own copy of the default, so dflt may be released when this
    // returns.
    return g_param_spec_string (def.name, nullptr, nullptr, g_value_get_string (&dflt), flags);
  case Kind::UintArray:
    /* Boxed properties have no default of their own: instances start with
     * a parsed copy of the text. */
    return g_param_spec_boxed (def.name, nullptr, nullptr, G_TYPE_ARRAY, flags);
  }
  return nullptr;
}

// Gives consecutive ids from first_id on. Both classes pass 1, which is what the prop_id - 1
// indexing in their accessors relies on.
void
install_table (GObjectClass *klass, const PropDef *defs, guint n, guint first_id)
{
  for (guint i = 0; i < n; i++)
    g_object_class_install_property (klass, first_id + i, make_pspec (defs[i]));
}

// Expects zeroed GValues, which GObject provides by clearing instance memory before the init
// function runs. The text is parsed anew for each instance, so two channels start with separate
// "1920,1080" arrays and not with a shared one.
void
values_init (GValue *values, const PropDef *defs, guint n)
{
  for (guint i = 0; i < n; i++)
    value_init_default (defs[i], &values[i]);
}

// Releases the strings and array references that the values hold. Counterpart of values_init,
// called from finalize with the same count.
void
values_clear (GValue *values, guint n)
{
  for (guint i = 0; i < n; i++)
    g_value_unset (&values[i]);
}

std::atomic<gint> channel_live{0};

/* Clear function of the "channels" array: the array owns its elements. */
void
channel_element_clear (gpointer element)
{
  // GArray passes the address of the slot, not the object pointer stored in it. g_clear_object
  // accepts a slot holding NULL, which null elements depend on.
  g_clear_object (static_cast<HostChannel **> (element));
}

}  // namespace

/* ---- channel object ---- */

struct _HostChannel {
  GObject parent_instance;
  GValue values[kNChannelProps];
};

G_DEFINE_TYPE (HostChannel, host_channel, G_TYPE_OBJECT)

static void
host_channel_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  HostChannel *self = HOST_CHANNEL (object);
  if (prop_id == 0 || prop_id > kNChannelProps) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  g_value_copy (&self->values[prop_id - 1], value);
}

static void
host_channel_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  HostChannel *self = HOST_CHANNEL (object);
  if (prop_id == 0 || prop_id > kNChannelProps) {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
    return;
  }
  g_value_copy (value, &self->values[prop_id - 1]);
}

static void
host_channel_finalize (GObject *object)
{
  HostChannel *self = HOST_CHANNEL (object);
  values_clear (self->values, kNChannelProps);
  channel_live.fetch_sub (1);
  G_OBJECT_CLASS (host_channel_parent_class)->finalize (object);
}

static void
host_channel_class_init (HostChannelClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->get_property = host_channel_get_property;
  object_class->set_property = host_channel_set_property;
  object_class->finalize = host_channel_finalize;
  install_table (object_class, kChannelProps, kNChannelProps, 1);
}

static void
host_channel_init (HostChannel *self)
{
  values_init (self->values, kChannelProps, kNChannelProps);
  channel_live.fetch_add (1);
}

// The caller owns the returned reference.
HostChannel *
host_channel_new (void)
{
  return HOST_CHANNEL (g_object_new (HOST_TYPE_CHANNEL, nullptr));
}

guint
host_channel_live_count (void)
{
  return static_cast<guint> (channel_live.load ());
}

/* ---- global object ---- */

struct _HostVideoConf {
  GObject parent_instance;
  GValue values[kNConfProps];
  // Changed in place by append and destroy, so a reader that still holds a reference sees those
  // changes too.
  GArray *channels; /* of HostChannel*, owning */
  // NULL until host_video_conf_set_channels_as_numbers is called. From then on it hides the
  // channel objects from readers of the property but not from the functions below, which keep
  // working on channels.
  GArray *numbers;  /* of guint32: what "channels" reads as when set */
};

G_DEFINE_TYPE (HostVideoConf, host_video_conf, G_TYPE_OBJECT)

namespace {
GParamSpec *conf_channels_pspec;
}  // namespace

static void
host_video_conf_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  HostVideoConf *self = HOST_VIDEO_CONF (object);
  if (prop_id == kConfPropChannels) {
    /* Boxed copy: the reader gets a reference to the very array. */
    g_value_set_boxed (value, self->numbers != nullptr ? self->numbers : self->channels);
  } else if (prop_id >= 1 && prop_id <= kNConfProps) {
    g_value_copy (&self->values[prop_id - 1], value);
  } else {
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
host_video_conf_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  HostVideoConf *self = HOST_VIDEO_CONF (object);
  if (prop_id >= 1 && prop_id <= kNConfProps)
    g_value_copy (value, &self->values[prop_id - 1]);
  else
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
}

static void
host_video_conf_finalize (GObject *object)
{
  HostVideoConf *self = HOST_VIDEO_CONF (object);
  values_clear (self->values, kNConfProps);
  g_clear_pointer (&self->channels, g_array_unref);
  g_clear_pointer (&self->numbers, g_array_unref);
  G_OBJECT_CLASS (host_video_conf_parent_class)->finalize (object);
}

static void
host_video_conf_class_init (HostVideoConfClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->get_property = host_video_conf_get_property;
  object_class->set_property = host_video_conf_set_property;
  object_class->finalize = host_video_conf_finalize;
  install_table (object_class, kConfProps, kNConfProps, 1);
  conf_channels_pspec = g_param_spec_boxed ("channels", nullptr, nullptr, G_TYPE_ARRAY,
                                            static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS));
  g_object_class_install_property (object_class, kConfPropChannels, conf_channels_pspec);
}

static void
host_video_conf_init (HostVideoConf *self)
{
  values_init (self->values, kConfProps, kNConfProps);
  self->channels = g_array_new (FALSE, TRUE, sizeof (HostChannel *));
  g_array_set_clear_func (self->channels, channel_element_clear);
}

// Returns a reference that the caller owns.
HostVideoConf *
host_video_conf_new (guint n_channels)
{
  auto *conf = HOST_VIDEO_CONF (g_object_new (HOST_TYPE_VIDEO_CONF, nullptr));
  for (guint i = 0; i < n_channels; i++) {
    // Appending takes a second reference and the automatic cleanup drops this one at the end of
    // each round, so the array is left as the sole owner. With n_channels 3, the live count rises
    // by 3.
    g_autoptr (HostChannel) channel = host_channel_new ();
    host_video_conf_append_channel (conf, channel);
  }
  return conf;
}

// Counts the entries of the object array, null elements included, even while the property reads as
// numbers.
guint
host_video_conf_get_n_channels (HostVideoConf *conf)
{
  g_return_val_if_fail (HOST_IS_VIDEO_CONF (conf), 0);
  return conf->channels->len;
}

HostChannel *
host_video_conf_get_channel (HostVideoConf *conf, guint index)
{
  g_return_val_if_fail (HOST_IS_VIDEO_CONF (conf), nullptr);
  g_return_val_if_fail (index < conf->channels->len, nullptr);
  // No reference is added, so the pointer may dangle once the channel is destroyed; take a
  // reference to keep it longer. A null element comes back as NULL.
  return g_array_index (conf->channels, HostChannel *, index);
}

void
host_video_conf_append_channel (HostVideoConf *conf, HostChannel *channel)
{
  g_return_if_fail (HOST_IS_VIDEO_CONF (conf));
  host_video_conf_append_object (conf, channel != nullptr ? G_OBJECT (channel) : nullptr);
}

void
host_video_conf_append_object (HostVideoConf *conf, GObject *channel)
{
  g_return_if_fail (HOST_IS_VIDEO_CONF (conf));
  /* The array holds the elements as pointers; the plug-in reads them as GObjects. */
  gpointer element = channel != nullptr ? g_object_ref (channel) : nullptr;
  // The macro copies from the variable's address, so element must be a variable of pointer size.
  // The array now owns the reference taken above.
  g_array_append_val (conf->channels, element);
  // Sent after the change, so a handler that reads "channels" already finds the new element.
  g_object_notify_by_pspec (G_OBJECT (conf), conf_channels_pspec);
}

void
host_video_conf_set_channels_as_numbers (HostVideoConf *conf, const guint32 *values, guint n)
{
  g_return_if_fail (HOST_IS_VIDEO_CONF (conf));
  g_return_if_fail (values != nullptr || n == 0);
  // A fresh array replaces the old one instead of being edited, so a reader that still holds the
  // earlier numbers keeps them unchanged.
  g_clear_pointer (&conf->numbers, g_array_unref);
  // Created for n == 0 too: a non-NULL array is what switches the getter over, and "channels" then
  // reads as empty.
  conf->numbers = g_array_sized_new (FALSE, FALSE, sizeof (guint32), n);
  if (n > 0)
    g_array_append_vals (conf->numbers, values, n);
  g_object_notify_by_pspec (G_OBJECT (conf), conf_channels_pspec);
}

// Pointers from host_video_conf_get_channel for this index may be invalid afterwards. Removing
// index 0 of three channels leaves the former 1 and 2 at 0 and 1.
void
host_video_conf_destroy_channel (HostVideoConf *conf, guint index)
{
  g_return_if_fail (HOST_IS_VIDEO_CONF (conf));
  g_return_if_fail (index < conf->channels->len);
  /* The clear function drops the array's reference to the element. */
  g_array_remove_index (conf->channels, index);
  g_object_notify_by_pspec (G_OBJECT (conf), conf_channels_pspec);
}

void
host_video_conf_destroy_all_channels (HostVideoConf *conf)
{
  g_return_if_fail (HOST_IS_VIDEO_CONF (conf));
  // Nothing changes when there are no channels, so no notification is sent.
  if (conf->channels->len == 0)
    return;
  // Removes the whole range in one step, so listeners get a single notification and find the array
  // already empty.
  g_array_remove_range (conf->channels, 0, conf->channels->len);
  g_object_notify_by_pspec (G_OBJECT (conf), conf_channels_pspec);
}

// Borrowed, and NULL until the class has been initialised. The existence of any HostVideoConf
// guarantees that, which is why host_object_get_as_string checks the object's type first.
GParamSpec *
host_video_conf_channels_pspec (void)
{
  return conf_channels_pspec;
}
