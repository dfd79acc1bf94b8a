/* The host's notify connections on an object, as the plug-in leaves them. */

#include "test-handlers.h"

#include <gtest/gtest.h>

namespace {

struct NotifyMatch {
  guint signal_id = 0;
  GQuark detail = 0;
};

NotifyMatch
notify_match (GObject *object, const char *property)
{
  NotifyMatch match;
  g_autofree gchar *signal = g_strdup_printf ("notify::%s", property);
  EXPECT_TRUE (g_signal_parse_name (signal, G_OBJECT_TYPE (object), &match.signal_id,
                                    &match.detail, TRUE))
      << signal;
  return match;
}

/* The *_matched functions of GObject want a function, closure or data to
 * match, which the plug-in's handlers do not show; g_signal_handler_find
 * does not, so this finds one unblocked handler at a time, blocking each
 * until all are found. */

}  // namespace

std::vector<gulong>
find_handlers (GObject *object, guint signal_id, GQuark detail)
{
  const GSignalMatchType mask = static_cast<GSignalMatchType> (
      G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED | (detail != 0 ? G_SIGNAL_MATCH_DETAIL : 0));
  std::vector<gulong> ids;
  for (;;) {
    const gulong id = g_signal_handler_find (object, mask, signal_id, detail, nullptr, nullptr, nullptr);
    if (id == 0)
      break;
    ids.push_back (id);
    g_signal_handler_block (object, id);
  }
  for (gulong id : ids)
    g_signal_handler_unblock (object, id);
  return ids;
}

guint
handlers_for (GObject *object, const char *property)
{
  const NotifyMatch match = notify_match (object, property);
  return static_cast<guint> (find_handlers (object, match.signal_id, match.detail).size ());
}

guint
notify_handlers (gpointer object)
{
  const guint signal_id = g_signal_lookup ("notify", G_OBJECT_TYPE (object));
  return static_cast<guint> (find_handlers (G_OBJECT (object), signal_id, 0).size ());
}

guint
disconnect_notify (GObject *object, const char *property)
{
  const NotifyMatch match = notify_match (object, property);
  const std::vector<gulong> ids = find_handlers (object, match.signal_id, match.detail);
  for (gulong id : ids)
    g_signal_handler_disconnect (object, id);
  return static_cast<guint> (ids.size ());
}

std::vector<std::string>
wired_properties (gpointer object)
{
  std::vector<std::string> names;
  guint n_pspecs = 0;
  g_autofree GParamSpec **pspecs = g_object_class_list_properties (G_OBJECT_GET_CLASS (object), &n_pspecs);
  for (guint i = 0; i < n_pspecs; i++)
    if (handlers_for (G_OBJECT (object), pspecs[i]->name) > 0)
      names.push_back (pspecs[i]->name);
  return names;
}
