/*
 * Gives the benchmark drivers one shared path from process start to measured call. process_setup
 * runs first, since it fixes the bus address and log writer that later GLib calls meet. A driver
 * then gets an entry point, builds a host object through host_conf_new and lets the entry point
 * wire it, or takes a floor channel that carries only empty handlers. A ValuePair then changes one
 * property again and again, so the floor and wired figures differ only in what listens. The
 * objects returned belong to the caller.
 */
#include "bench-fixture.h"

#include <dlfcn.h>
#include <cstdio>

#include <malloc.h>

#include "property_maps.h"
#include "ryn-control.h"

namespace bench {

namespace {

/* A path that no bus listens on: g_bus_get_sync fails at once. */
constexpr const char kNoBusAddress[] = "unix:path=/nonexistent/plugin-ryn-bench/system_bus_socket";

GLogWriterOutput
drop_writer (GLogLevelFlags, const GLogField *, gsize, gpointer) noexcept
{
  return G_LOG_WRITER_HANDLED;
}

// Message lines take the same route as debug and info. Other levels are reported as handled
// without being printed.
GLogWriterOutput
default_debug_writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields,
                      gpointer user_data) noexcept
{
  if (level & (G_LOG_LEVEL_DEBUG | G_LOG_LEVEL_INFO | G_LOG_LEVEL_MESSAGE))
    return g_log_writer_default (level, fields, n_fields, user_data);
  return G_LOG_WRITER_HANDLED;
}

void
noop_notify (GObject *, GParamSpec *, gpointer) noexcept
{
}

}  // namespace

// On false, *mode is left as it was, so a caller must test the result before reading it.
bool
log_mode_from_name (const char *name, LogMode *mode)
{
  if (g_strcmp0 (name, "drop") == 0) {
    *mode = LogMode::Drop;
    return true;
  }
  if (g_strcmp0 (name, "default") == 0) {
    *mode = LogMode::Default;
    return true;
  }
  return false;
}

const char *
log_mode_name (LogMode mode)
{
  return mode == LogMode::Drop ? "drop" : "default";
}

// GLib takes a log writer only once per process, so this must not run twice.
void
process_setup (LogMode mode)
{
  g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", kNoBusAddress, TRUE);
  /* Debug lines must reach the writer the way they do on a device where
   * nobody asked for them. */
  g_unsetenv ("G_MESSAGES_DEBUG");
  g_log_set_writer_func (mode == LogMode::Drop ? drop_writer : default_debug_writer, nullptr, nullptr);

  ryn_control_reset ();
  ryn_control_set_quiet (TRUE);
  // 65536 is also the largest N that the callgrind driver accepts for startup:N.
  ryn_control_set_max_channels (1u << 16);
}

// Registered benchmarks and ValuePair keep pointers into these rows, so the table has to live as
// long as the process.
const NotifyCase kNotifyCases[] = {
  {"compression", "compression", "30", "40"},
  {"quenza-strength", "quenza-strength", "30", "40"},
  {"video-source-string", "video-source-string", "0,1:2,3", "3,2:1,0"},
  {"resolution-wh", "resolution-wh", "1920,1080", "1280,720"},
  /* Settings and stream profiles: two destinations for one map. */
  {"enabled", "enabled", "false", "true"},
};
const std::size_t kNotifyCaseCount = G_N_ELEMENTS (kNotifyCases);

const NotifyCase *
notify_case_find (const char *label)
{
  for (const NotifyCase &c : kNotifyCases)
    if (g_strcmp0 (c.label, label) == 0)
      return &c;
  return nullptr;
}

// Each text is set on a scratch channel and read back as a typed value, so no parsing is left for
// the measured loop. A property the channel class lacks, or a text that does not parse, aborts the
// program here.
ValuePair::ValuePair (const NotifyCase &c) : property_ (c.property), values_ {G_VALUE_INIT, G_VALUE_INIT}
{
  g_autoptr (HostChannel) scratch = host_channel_new ();
  GParamSpec *pspec = g_object_class_find_property (G_OBJECT_GET_CLASS (scratch), c.property);
  g_assert (pspec != nullptr);

  const char *texts[2] = {c.text_a, c.text_b};
  for (int i = 0; i < 2; i++) {
    g_autoptr (GError) error = nullptr;
    gboolean parsed = host_object_set_from_string (G_OBJECT (scratch), c.property, texts[i], &error);
    // Checked before the result so that an abort prints the parser's own message.
    g_assert_no_error (error);
    g_assert (parsed);
    g_value_init (&values_[i], G_PARAM_SPEC_VALUE_TYPE (pspec));
    g_object_get_property (G_OBJECT (scratch), c.property, &values_[i]);
  }
}

ValuePair::~ValuePair ()
{
  g_value_unset (&values_[0]);
  g_value_unset (&values_[1]);
}

// Only the lowest bit of i counts. The long run passes i / 10 for five cases on two channels:
// change 12 sets case 2 on channel 0 with index 1, which is value b.
void
ValuePair::set (GObject *object, std::size_t i) const
{
  const GValue *v = &values_[i & 1];
  // g_object_set is variadic and reads its argument by the property's type, so each case must pass
  // the matching C type. Switching on the fundamental type lets a derived boxed type reach the
  // boxed case.
  switch (G_TYPE_FUNDAMENTAL (G_VALUE_TYPE (v))) {
  case G_TYPE_BOOLEAN:
    g_object_set (object, property_, g_value_get_boolean (v), nullptr);
    break;
  case G_TYPE_INT:
    g_object_set (object, property_, g_value_get_int (v), nullptr);
    break;
  case G_TYPE_UINT:
    g_object_set (object, property_, g_value_get_uint (v), nullptr);
    break;
  case G_TYPE_DOUBLE:
    g_object_set (object, property_, g_value_get_double (v), nullptr);
    break;
  case G_TYPE_STRING:
    g_object_set (object, property_, g_value_get_string (v), nullptr);
    break;
  case G_TYPE_BOXED:
    g_object_set (object, property_, g_value_get_boxed (v), nullptr);
    break;
  default:
    g_object_set_property (object, property_, v);
    break;
  }
}

// Handlers are added per table row, not per distinct name, so a name found in two rows gets two.
HostChannel *
floor_channel_new ()
{
  HostChannel *channel = host_channel_new ();
  for (gint32 i = 0; i < n_prop_maps; i++) {
    g_autofree gchar *signal = g_strdup_printf ("notify::%s", prop_maps[i].name);
    gulong id = g_signal_connect_data (channel, signal, G_CALLBACK (noop_notify), nullptr, nullptr,
                                       (GConnectFlags) 0);
    g_assert (id != 0);
  }
  return channel;
}

HostVideoConf *
host_conf_new (guint n_channels)
{
  HostVideoConf *conf = host_video_conf_new (n_channels);
  g_object_set (conf, "bw-encoding", TRUE, "signed-video-supported", TRUE, nullptr);
  for (guint i = 0; i < n_channels; i++)
    g_object_set (host_video_conf_get_channel (conf, i), "groupview-supported", TRUE,
                  "palette-supported", TRUE, "mirror-supported", TRUE, nullptr);
  return conf;
}

HostVideoConf *
wired_conf_new (EntryPoint entry, guint n_channels)
{
  HostVideoConf *conf = host_conf_new (n_channels);
  // The support properties are already true at this point, so the entry point sees them from its
  // first read.
  entry (G_OBJECT (conf));
  return conf;
}

std::size_t
heap_in_use ()
{
  struct mallinfo2 info = mallinfo2 ();
  // uordblks does not count blocks that malloc mapped separately; hblkhd adds them, so large
  // allocations are not missed.
  return info.uordblks + info.hblkhd;
}

EntryPoint
load_entry_point (const char *who, const char *path)
{
  // RTLD_NOW makes an unresolved symbol fail here instead of during a measurement. The handle is
  // never closed, which keeps the returned function pointer valid.
  void *module = dlopen (path, RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    fprintf (stderr, "%s: %s\n", who, dlerror ());
    return nullptr;
  }
  auto entry = reinterpret_cast<EntryPoint> (dlsym (module, "video_service_plugin_init"));
  if (entry == nullptr)
    fprintf (stderr, "%s: %s\n", who, dlerror ());
  return entry;
}

}  // namespace bench
