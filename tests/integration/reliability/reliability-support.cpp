#include "reliability-support.h"

#include "test-env.h"

namespace reliability {

const char kNoBusCritical[] = "Failed to establish D-Bus connection: ";
const char kFlagInitWarning[] = "plugin-ryn: failed to initialize feature flag";

gboolean
load_plugin (HostVideoConf *conf)
{
  gboolean result = FALSE;
  g_autoptr (GError) error = NULL;
  const std::string path = test_env::module_path ();
  if (!host_load_plugin (path.c_str (), conf, &result, &error)) {
    ADD_FAILURE () << "the host cannot load " << path << ": " << (error != NULL ? error->message : "?");
    return FALSE;
  }
  return result;
}

void
set_property (gpointer object, const char *property, const char *text)
{
  g_autoptr (GError) error = NULL;
  if (!host_object_set_from_string (G_OBJECT (object), property, text, &error))
    ADD_FAILURE () << "the host refuses " << property << " = " << printable (text != NULL ? text : "(null)")
                   << ": " << (error != NULL ? error->message : "?");
}

GObject *
channel (HostVideoConf *conf, guint number)
{
  return G_OBJECT (host_video_conf_get_channel (conf, number - 1));
}

std::string
live_objects (guint systems, guint maps, guint channels, guint modes)
{
  return "systems=" + std::to_string (systems) + " maps=" + std::to_string (maps) +
         " channels=" + std::to_string (channels) + " modes=" + std::to_string (modes);
}

std::string
live_objects ()
{
  return live_objects (ryn_control_live_count (RYN_TYPE_SYSTEM), ryn_control_live_count (RYN_TYPE_MAP),
                       ryn_control_live_count (RYN_TYPE_CHANNEL), ryn_control_live_count (RYN_TYPE_MODE));
}

guint
channel_number_of_id (guint32 id)
{
  for (guint n = 1; n <= 1024; n++)
    if (ryn_control_channel_id_for_number (n) == id)
      return n;
  return 0;
}

std::string
outline_call (RynOp op, guint channel, guint32 format, bool failed)
{
  std::string text;
  const std::string n = std::to_string (channel);
  switch (op) {
    case RYN_OP_SYSTEM_NEW: text = "system_new"; break;
    case RYN_OP_SYSTEM_GET_CAPS: text = "get_caps"; break;
    case RYN_OP_STREAM_SET_LIMIT: text = "limit"; break;
    case RYN_OP_CHANNEL_GET: text = "get " + n; break;
    case RYN_OP_CHANNEL_SET_STREAM_PROFILE: text = "profile " + n + " format " + std::to_string (format); break;
    case RYN_OP_CHANNEL_SET_SETTINGS: text = "settings " + n; break;
    case RYN_OP_MODE_NEW: text = "mode_new"; break;
    case RYN_OP_CHANNEL_GET_ID: text = "get_id " + n; break;
    case RYN_OP_MODE_APPLY: text = channel != 0 ? "mode_apply " + n : "mode_apply"; break;
    default: text = ryn_control_op_name (op); break;
  }
  return failed ? text + " !" : text;
}

std::vector<std::string>
journal_outline ()
{
  std::vector<std::string> lines;
  for (guint i = 0; i < ryn_control_journal_length (); i++) {
    const RynCall *call = ryn_control_journal_get (i);
    guint channel = call->channel_number;
    switch (call->op) {
      case RYN_OP_SYSTEM_NEW:
      case RYN_OP_SYSTEM_GET_CAPS:
      case RYN_OP_STREAM_SET_LIMIT:
      case RYN_OP_CHANNEL_GET:
      case RYN_OP_CHANNEL_SET_STREAM_PROFILE:
      case RYN_OP_CHANNEL_SET_SETTINGS:
      case RYN_OP_MODE_NEW:
      case RYN_OP_CHANNEL_GET_ID:
        break;
      case RYN_OP_MODE_APPLY: {
        const RynEntry *id = call_entry (call, "channel");
        channel = id != NULL && id->type == RYN_VALUE_UINT32 ? channel_number_of_id (id->u) : 0;
        break;
      }
      default:
        continue; /* map operations: the converters' and appliers' details */
    }
    lines.push_back (outline_call (call->op, channel, call->stream_format, call->failed));
  }
  return lines;
}

const RynEntry *
call_entry (const RynCall *call, const char *key)
{
  for (guint i = 0; i < call->n_entries; i++)
    if (g_strcmp0 (call->entries[i].key, key) == 0)
      return &call->entries[i];
  return NULL;
}


void
TwoChannelHostTest::SetUp ()
{
  LogCaptureTest::SetUp ();
  ryn_control_reset ();
  use_no_system_bus ();
  conf_.reset (host_video_conf_new (2));
  for (guint n = 1; n <= 2; n++)
    set_property (channel (n), "groupview-supported", "true");
}

void
TwoChannelHostTest::TearDown ()
{
  /* The host destroys its objects: whatever the plug-in holds goes with them. */
  conf_.reset ();
  EXPECT_EQ (host_channel_live_count (), 0u) << "a host channel object outlived the host";
  EXPECT_EQ (live_objects (), live_objects (0, 0, 0, 0)) << "after the host destroyed its objects";
  LogCaptureTest::TearDown ();
}

}  // namespace reliability
