#include "reliability-support.h"

#include "test-env.h"

namespace reliability {

const char kNoBusCritical[] = "Failed to establish D-Bus connection: ";
const char kFlagInitWarning[] = "plugin-ryn: failed to initialize feature flag";

void
use_no_bus ()
{
  g_setenv ("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/plugin-ryn-reliability/bus", TRUE);
}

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

guint
notify_handlers (gpointer object)
{
  /* g_signal_handler_find finds one handler at a time: block each found
   * one so that the next search finds the next, then unblock them all. */
  const guint notify = g_signal_lookup ("notify", G_OBJECT_TYPE (object));
  const auto mask = static_cast<GSignalMatchType> (G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED);
  std::vector<gulong> ids;
  for (;;) {
    gulong id = g_signal_handler_find (object, mask, notify, 0, NULL, NULL, NULL);
    if (id == 0)
      break;
    ids.push_back (id);
    g_signal_handler_block (object, id);
  }
  for (gulong id : ids)
    g_signal_handler_unblock (object, id);
  return static_cast<guint> (ids.size ());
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

Problem
critical (const std::string &text)
{
  return Problem{G_LOG_LEVEL_CRITICAL, text, false};
}

Problem
critical_prefix (const std::string &text)
{
  return Problem{G_LOG_LEVEL_CRITICAL, text, true};
}

Problem
warning (const std::string &text)
{
  return Problem{G_LOG_LEVEL_WARNING, text, false};
}

std::string
printable (const std::string &text)
{
  constexpr size_t kShown = 80;
  std::string shown;
  for (size_t i = 0; i < text.size () && i < kShown; i++) {
    const unsigned char c = static_cast<unsigned char> (text[i]);
    if (c >= 0x20 && c < 0x7f) {
      shown += static_cast<char> (c);
    } else {
      gchar escaped[8];
      g_snprintf (escaped, sizeof escaped, "\\x%02x", c);
      shown += escaped;
    }
  }
  if (text.size () > kShown)
    shown += "... (" + std::to_string (text.size ()) + " bytes)";
  return shown;
}

void
expect_problems (const std::vector<Problem> &expected)
{
  std::vector<LogRecord> seen;
  for (const LogRecord &record : test_log::records ())
    if (!record.claimed && (record.level == G_LOG_LEVEL_ERROR || record.level == G_LOG_LEVEL_CRITICAL ||
                            record.level == G_LOG_LEVEL_WARNING))
      seen.push_back (record);

  std::string listing;
  for (const LogRecord &record : seen)
    listing += std::string ("\n  ") + test_log::level_name (record.level) + ": " + printable (record.message);
  SCOPED_TRACE ("logged:" + (listing.empty () ? std::string (" nothing") : listing));

  EXPECT_EQ (seen.size (), expected.size ());
  for (size_t i = 0; i < seen.size () && i < expected.size (); i++) {
    const LogRecord &record = seen[i];
    const Problem &want = expected[i];
    EXPECT_STREQ (test_log::level_name (record.level), test_log::level_name (want.level)) << "line " << i;
    EXPECT_EQ (record.domain, "") << "line " << i;
    if (want.prefix) {
      EXPECT_EQ (record.message.compare (0, want.text.size (), want.text), 0)
          << "line " << i << " should start with " << printable (want.text);
      EXPECT_GT (record.message.size (), want.text.size ()) << "line " << i << ": no error message";
    } else {
      /* Compared whole but shown shortened: messages may be 1 MiB long. */
      EXPECT_TRUE (record.message == want.text)
          << "line " << i << " is " << printable (record.message) << ", expected " << printable (want.text);
    }
  }
  test_log::claim_all ();
}

void
TwoChannelHostTest::SetUp ()
{
  LogCaptureTest::SetUp ();
  ryn_control_reset ();
  use_no_bus ();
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
