/* feature-flag-service: a small stand-in for the device's feature-flag
 * service, for tests and the host simulator. It owns
 * "com.dornik.FeatureFlagService1" on the bus it is given, answers "Get"
 * from its own flag table and emits "FeaturesSet". A control interface of its
 * own ("com.dornik.FeatureFlagService1.Testing") sets flags, emits signals of
 * any shape, switches between modes that misbehave on purpose and reports
 * how many "Get" calls it received.
 *
 * Modes (how "Get" is answered):
 *   normal      (a{sb}) with the requested names it knows, in request order
 *   duplicate   every known name twice: first the opposite value, then the value
 *   wrong-type  (a{ss}) with "true"/"false" texts instead of booleans
 *   slow        as normal, but only after --delay-ms milliseconds (or the
 *               delay "SetReplyDelay" set last)
 *   error       a D-Bus error reply
 *   empty       (a{sb}) with no entries
 *   extra-member  (a{sb}s): the normal dictionary, then a text the client
 *               has no use for
 *   no-arguments  a reply without any arguments
 *   many        10,000 unrelated flags around the answer, plus near-miss names
 *               (the name with a suffix, upper-cased, one character short)
 *               that carry the opposite value after it
 */
#include <glib-unix.h>
#include <gio/gio.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "ffs-names.h"

namespace {

// ERROR and SLOW are handled in handle_get; the modes that change the content of the answer are
// handled in build_get_reply. WRONG_TYPE, EXTRA_MEMBER and NO_ARGUMENTS must also be listed in
// handle_get as replies to send unchecked.
enum class Mode { NORMAL, DUPLICATE, WRONG_TYPE, SLOW, ERROR, EMPTY, MANY, EXTRA_MEMBER, NO_ARGUMENTS };

struct ModeName {
  const char *name;
  Mode mode;
};

constexpr ModeName kModeNames[] = {
  { "normal", Mode::NORMAL },
  { "duplicate", Mode::DUPLICATE },
  { "wrong-type", Mode::WRONG_TYPE },
  { "slow", Mode::SLOW },
  { "error", Mode::ERROR },
  { "empty", Mode::EMPTY },
  { "many", Mode::MANY },
  { "extra-member", Mode::EXTRA_MEMBER },
  { "no-arguments", Mode::NO_ARGUMENTS },
};

constexpr guint kManyFillerFlags = 10000;

constexpr const char kIntrospectionXml[] =
  "<node>"
  "  <interface name='" FFS_INTERFACE "'>"
  "    <method name='" FFS_METHOD_GET "'>"
  "      <arg type='as' name='names' direction='in'/>"
  "      <arg type='a{sb}' name='flags' direction='out'/>"
  "    </method>"
  "    <signal name='" FFS_SIGNAL_FEATURES_SET "'>"
  "      <arg type='as' name='names'/>"
  "    </signal>"
  "  </interface>"
  "  <interface name='" FFS_TESTING_INTERFACE "'>"
  "    <method name='SetFlags'>"
  "      <arg type='a{sb}' name='flags' direction='in'/>"
  "    </method>"
  "    <method name='StoreFlags'>"
  "      <arg type='a{sb}' name='flags' direction='in'/>"
  "    </method>"
  "    <method name='EmitFeaturesSet'>"
  "      <arg type='as' name='names' direction='in'/>"
  "    </method>"
  "    <method name='EmitRaw'>"
  "      <arg type='av' name='arguments' direction='in'/>"
  "    </method>"
  "    <method name='SetMode'>"
  "      <arg type='s' name='mode' direction='in'/>"
  "    </method>"
  "    <method name='SetReplyDelay'>"
  "      <arg type='u' name='milliseconds' direction='in'/>"
  "    </method>"
  "    <method name='GetCallCount'>"
  "      <arg type='u' name='count' direction='out'/>"
  "    </method>"
  "  </interface>"
  "</node>";

struct Service {
  GMainLoop *loop = nullptr;
  GDBusConnection *connection = nullptr;
  GHashTable *flags = nullptr;      /* name → GINT_TO_POINTER (boolean) */
  Mode mode = Mode::NORMAL;
  guint delay_ms = 1000;
  guint32 get_calls = 0;
  gboolean print_ready = FALSE;
  gboolean name_acquired = FALSE;
  gboolean signalled = FALSE;       /* SIGTERM or SIGINT ended the loop */
  int exit_code = 0;
};

/* A "Get" answer held back in slow mode. */
struct DelayedReply {
  // An owned reference until the answer is sent, then NULL.
  GDBusMethodInvocation *invocation;
  // A reference of its own, dropped in delayed_reply_free.
  GVariant *reply;
};

// Destroy function of the timeout, so it runs after delayed_reply_send and also if the source is
// removed before it fires. In that second case the invocation is still set and is released here
// without an answer.
void
delayed_reply_free (gpointer data)
{
  auto *delayed = static_cast<DelayedReply *> (data);
  if (delayed->invocation != nullptr)
    g_object_unref (delayed->invocation);
  if (delayed->reply != nullptr)
    g_variant_unref (delayed->reply);
  g_free (delayed);
}

gboolean
delayed_reply_send (gpointer data) noexcept
{
  auto *delayed = static_cast<DelayedReply *> (data);
  /* return_value takes over the invocation's reference */
  g_dbus_method_invocation_return_value (delayed->invocation, delayed->reply);
  // Cleared so that delayed_reply_free, which runs next, does not drop a reference that is already
  // gone.
  delayed->invocation = nullptr;
  return G_SOURCE_REMOVE;
}

bool
mode_from_name (const char *name, Mode *mode)
{
  for (const ModeName &entry : kModeNames) {
    if (g_strcmp0 (entry.name, name) == 0) {
      *mode = entry.mode;
      return true;
    }
  }
  return false;
}

// A stored false is a NULL pointer in the table, which a plain lookup could not tell from a
// missing name. The extended lookup reports presence separately, and *value is written only when
// the name is known.
bool
flag_lookup (Service *service, const char *name, gboolean *value)
{
  gpointer stored = nullptr;
  if (!g_hash_table_lookup_extended (service->flags, name, nullptr, &stored))
    return false;
  *value = GPOINTER_TO_INT (stored) != 0;
  return true;
}

void
flag_store (Service *service, const char *name, gboolean value)
{
  // The table owns the copied name. Storing a known name again replaces its value and frees the
  // new copy, so the last value given wins.
  g_hash_table_insert (service->flags, g_strdup (name), GINT_TO_POINTER (value ? 1 : 0));
}

// Covers from up to but not including to, so adjacent ranges neither overlap nor leave a gap. Even
// numbers are true and odd ones false: 7 gives "filler-flag-00007" with false.
void
add_filler (GVariantBuilder *builder, guint from, guint to)
{
  for (guint i = from; i < to; i++) {
    g_autofree gchar *name = g_strdup_printf ("filler-flag-%05u", i);
    g_variant_builder_add (builder, "{sb}", name, (i % 2) == 0);
  }
}

/* The "Get" answer in the current mode, as a floating tuple. */
GVariant *
build_get_reply (Service *service, GVariant *parameters)
{
  g_autoptr (GVariant) names = g_variant_get_child_value (parameters, 0);
  GVariantBuilder builder;
  GVariantIter iter;
  const gchar *name = nullptr;
  gboolean value = FALSE;

  if (service->mode == Mode::WRONG_TYPE) {
    g_variant_builder_init (&builder, G_VARIANT_TYPE ("a{ss}"));
    g_variant_iter_init (&iter, names);
    while (g_variant_iter_next (&iter, "&s", &name))
      if (flag_lookup (service, name, &value))
        g_variant_builder_add (&builder, "{ss}", name, value ? "true" : "false");
    return g_variant_new ("(a{ss})", &builder);
  }

  if (service->mode == Mode::NO_ARGUMENTS)
    return g_variant_new ("()");

  g_variant_builder_init (&builder, G_VARIANT_TYPE ("a{sb}"));
  if (service->mode == Mode::EMPTY)
    return g_variant_new ("(a{sb})", &builder);

  if (service->mode == Mode::MANY)
    add_filler (&builder, 0, kManyFillerFlags / 2);

  g_variant_iter_init (&iter, names);
  while (g_variant_iter_next (&iter, "&s", &name)) {
    if (!flag_lookup (service, name, &value))
      continue;
    if (service->mode == Mode::DUPLICATE)
      g_variant_builder_add (&builder, "{sb}", name, !value);
    g_variant_builder_add (&builder, "{sb}", name, value);
    if (service->mode == Mode::MANY) {
      g_autofree gchar *suffixed = g_strconcat (name, "_x", nullptr);
      g_autofree gchar *upper = g_ascii_strup (name, -1);
      g_autofree gchar *shorter = g_strndup (name, strlen (name) > 0 ? strlen (name) - 1 : 0);
      g_variant_builder_add (&builder, "{sb}", suffixed, !value);
      if (g_strcmp0 (upper, name) != 0)
        g_variant_builder_add (&builder, "{sb}", upper, !value);
      g_variant_builder_add (&builder, "{sb}", shorter, !value);
    }
  }

  if (service->mode == Mode::MANY)
    add_filler (&builder, kManyFillerFlags / 2, kManyFillerFlags);

  if (service->mode == Mode::EXTRA_MEMBER)
    return g_variant_new ("(a{sb}s)", &builder, "a member added in a later version");
  return g_variant_new ("(a{sb})", &builder);
}

/* Sends body as the reply without the type check that
 * g_dbus_method_invocation_return_value makes against the method's declared
 * out-arguments: the modes of another reply shape want exactly the mismatch. */
void
return_unchecked (Service *service, GDBusMethodInvocation *invocation, GVariant *body)
{
  // Takes over the caller's reference to the invocation, as the g_dbus_method_invocation_return
  // functions do, so callers must not touch it afterwards.
  g_autoptr (GDBusMethodInvocation) owned = invocation;
  g_autoptr (GDBusMessage) reply =
      g_dbus_message_new_method_reply (g_dbus_method_invocation_get_message (owned));
  g_autoptr (GError) error = nullptr;

  // The message keeps its own reference to body; the caller still drops its own.
  g_dbus_message_set_body (reply, body);
  // This queues the message and does not wait for it to be written. A failure can only be logged,
  // since there is no other way to reach the caller.
  if (!g_dbus_connection_send_message (service->connection, reply,
                                       G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, &error))
    g_printerr ("feature-flag-service: could not send reply: %s\n", error->message);
}

// Answers one "Get" call: counts it, then either refuses it or builds the reply and sends it by
// the path the mode needs. Each path passes on the invocation's reference exactly once.
void
handle_get (Service *service, GVariant *parameters, GDBusMethodInvocation *invocation)
{
  // Counted before the mode is looked at, so failed and delayed calls show up in GetCallCount as
  // soon as they arrive.
  service->get_calls++;

  if (service->mode == Mode::ERROR) {
    g_dbus_method_invocation_return_dbus_error (invocation, FFS_ERROR_INJECTED,
                                                "feature flags are unavailable");
    return;
  }

  // Sinking the floating tuple gives this function one reference to drop, whichever path is taken
  // below.
  g_autoptr (GVariant) reply = g_variant_ref_sink (build_get_reply (service, parameters));

  if (service->mode == Mode::WRONG_TYPE || service->mode == Mode::EXTRA_MEMBER ||
      service->mode == Mode::NO_ARGUMENTS)
    {
      return_unchecked (service, invocation, reply);
      return;
    }

  // The reply is already built, so a later SetFlags or SetMode does not change an answer that is
  // waiting. Each call gets its own timer, and the service goes on handling other calls meanwhile.
  if (service->mode == Mode::SLOW) {
    auto *delayed = g_new0 (DelayedReply, 1);
    // Ownership of the invocation moves to the timer's data. The reply needs a second reference,
    // because the one held here ends with this function.
    delayed->invocation = invocation;
    delayed->reply = g_variant_ref (reply);
    g_timeout_add_full (G_PRIORITY_DEFAULT, service->delay_ms, delayed_reply_send,
                        delayed, delayed_reply_free);
    return;
  }

  g_dbus_method_invocation_return_value (invocation, reply);
}

// Without a destination the signal goes to every subscriber. body must be a tuple or NULL, which
// means no arguments. GDBus does not compare it with the introspection data, so EmitRaw can send
// shapes that the declared signal does not have.
bool
emit_features_set (Service *service, GVariant *body, GError **error)
{
  return g_dbus_connection_emit_signal (service->connection, nullptr, FFS_OBJECT_PATH,
                                        FFS_INTERFACE, FFS_SIGNAL_FEATURES_SET, body, error);
}

/* Stores the a{sb} entries; with names != NULL also collects their names in order. */
void
store_flags (Service *service, GVariant *flags, GVariantBuilder *names)
{
  GVariantIter iter;
  const gchar *name = nullptr;
  gboolean value = FALSE;

  g_variant_iter_init (&iter, flags);
  // name points into flags and is not copied here; flag_store and the builder each make their own
  // copy. A name that occurs twice is collected twice, while the table keeps its last value.
  while (g_variant_iter_next (&iter, "{&sb}", &name, &value)) {
    flag_store (service, name, value);
    if (names != nullptr)
      g_variant_builder_add (names, "s", name);
  }
}

// A NULL value makes an empty reply. The error is only read here and stays the caller's to free.
void
return_emit_result (GDBusMethodInvocation *invocation, bool emitted, GError *error)
{
  if (emitted)
    g_dbus_method_invocation_return_value (invocation, nullptr);
  else
    g_dbus_method_invocation_return_gerror (invocation, error);
}

void
handle_testing (Service *service, const gchar *method, GVariant *parameters,
                GDBusMethodInvocation *invocation)
{
  g_autoptr (GError) error = nullptr;

  if (g_strcmp0 (method, "SetFlags") == 0) {
    g_autoptr (GVariant) flags = g_variant_get_child_value (parameters, 0);
    GVariantBuilder names;
    g_variant_builder_init (&names, G_VARIANT_TYPE ("as"));
    store_flags (service, flags, &names);
    /* The signal leaves before the reply, so a caller that has the reply
     * knows the signal is already on its way to every subscriber. */
    bool emitted = emit_features_set (service, g_variant_new ("(as)", &names), &error);
    return_emit_result (invocation, emitted, error);
  } else if (g_strcmp0 (method, "StoreFlags") == 0) {
    g_autoptr (GVariant) flags = g_variant_get_child_value (parameters, 0);
    store_flags (service, flags, nullptr);
    g_dbus_method_invocation_return_value (invocation, nullptr);
  } else if (g_strcmp0 (method, "EmitFeaturesSet") == 0) {
    bool emitted = emit_features_set (service, parameters, &error);
    return_emit_result (invocation, emitted, error);
  } else if (g_strcmp0 (method, "EmitRaw") == 0) {
    /* The signal's arguments are the given values, one each; none gives
     * a signal without a body. */
    g_autoptr (GVariant) values = g_variant_get_child_value (parameters, 0);
    gsize n = g_variant_n_children (values);
    g_autoptr (GVariant) body = nullptr;
    if (n > 0) {
      GVariantBuilder builder;
      g_variant_builder_init (&builder, G_VARIANT_TYPE_TUPLE);
      for (gsize i = 0; i < n; i++) {
        g_autoptr (GVariant) boxed = g_variant_get_child_value (values, i);
        g_autoptr (GVariant) value = g_variant_get_variant (boxed);
        g_variant_builder_add_value (&builder, value);
      }
      body = g_variant_ref_sink (g_variant_builder_end (&builder));
    }
    bool emitted = emit_features_set (service, body, &error);
    return_emit_result (invocation, emitted, error);
  } else if (g_strcmp0 (method, "SetMode") == 0) {
    const gchar *name = nullptr;
    Mode mode;
    g_variant_get (parameters, "(&s)", &name);
    if (!mode_from_name (name, &mode)) {
      g_dbus_method_invocation_return_dbus_error (invocation, FFS_ERROR_INVALID_MODE,
                                                  "unknown mode");
      return;
    }
    service->mode = mode;
    g_dbus_method_invocation_return_value (invocation, nullptr);
  } else if (g_strcmp0 (method, "SetReplyDelay") == 0) {
    /* How long slow mode holds each "Get" reply from now on; a reply
     * already held keeps the delay it was given. */
    g_variant_get (parameters, "(u)", &service->delay_ms);
    g_dbus_method_invocation_return_value (invocation, nullptr);
  } else if (g_strcmp0 (method, "GetCallCount") == 0) {
    g_dbus_method_invocation_return_value (invocation, g_variant_new ("(u)", service->get_calls));
  } else {
    g_dbus_method_invocation_return_error (invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                           "no method %s", method);
  }
}

void
method_call (GDBusConnection *, const gchar *, const gchar *, const gchar *interface_name,
             const gchar *method_name, GVariant *parameters, GDBusMethodInvocation *invocation,
             gpointer user_data) noexcept
{
  auto *service = static_cast<Service *> (user_data);

  // Both interfaces share one vtable, so the interface name has to be checked along with the
  // method name.
  if (g_strcmp0 (interface_name, FFS_INTERFACE) == 0 && g_strcmp0 (method_name, FFS_METHOD_GET) == 0)
    handle_get (service, parameters, invocation);
  else
    handle_testing (service, method_name, parameters, invocation);
}

constexpr GDBusInterfaceVTable kVtable = { method_call, nullptr, nullptr, { nullptr } };

void
name_acquired (GDBusConnection *, const gchar *, gpointer user_data) noexcept
{
  auto *service = static_cast<Service *> (user_data);
  service->name_acquired = TRUE;
  if (service->print_ready) {
    fputs ("READY\n", stdout);
    // On a pipe stdout is buffered in blocks, so without the flush the starting process would go
    // on waiting for the line.
    fflush (stdout);
  }
}

// GDBus calls this when the name is already taken, and also when it is lost later or the
// connection closes. Only a name that was never owned counts as a failure; the loop ends either
// way.
void
name_lost (GDBusConnection *, const gchar *name, gpointer user_data) noexcept
{
  auto *service = static_cast<Service *> (user_data);
  if (!service->name_acquired) {
    g_printerr ("feature-flag-service: could not own %s\n", name);
    service->exit_code = 1;
  }
  g_main_loop_quit (service->loop);
}

// Without its bus the service has nothing to do, so it ends the loop and leaves the exit code as
// it is.
void
connection_closed (GDBusConnection *, gboolean, GError *, gpointer user_data) noexcept
{
  g_main_loop_quit (static_cast<Service *> (user_data)->loop);
}

gboolean
on_unix_signal (gpointer user_data) noexcept
{
  auto *service = static_cast<Service *> (user_data);
  service->signalled = TRUE;
  g_main_loop_quit (service->loop);
  return G_SOURCE_CONTINUE;
}

// Splits at the first '=' and accepts only the exact texts true and false. "a=true" is stored;
// "=true" (no name), "a" (no value), "a=TRUE" and "a=b=true" (value "b=true") are refused and
// store nothing.
bool
parse_flag (Service *service, const char *text)
{
  const char *equals = strchr (text, '=');
  if (equals == nullptr || equals == text)
    return false;
  g_autofree gchar *name = g_strndup (text, equals - text);
  const char *value = equals + 1;
  if (strcmp (value, "true") == 0)
    flag_store (service, name, TRUE);
  else if (strcmp (value, "false") == 0)
    flag_store (service, name, FALSE);
  else
    return false;
  return true;
}

}  // namespace

int
main (int argc, char **argv)
{
  g_autofree gchar *address = nullptr;
  g_auto (GStrv) flag_args = nullptr;
  g_autofree gchar *mode_name = nullptr;
  gint delay_ms = 1000;
  gboolean print_ready = FALSE;

  const GOptionEntry entries[] = {
    { "address", 0, 0, G_OPTION_ARG_STRING, &address,
      "Bus address (default: $DBUS_SYSTEM_BUS_ADDRESS)", "ADDR" },
    { "flag", 0, 0, G_OPTION_ARG_STRING_ARRAY, &flag_args, "A flag and its value (repeatable)",
      "NAME=true|false" },
    { "mode", 0, 0, G_OPTION_ARG_STRING, &mode_name,
      "How Get is answered: normal, duplicate, wrong-type, slow, error, empty, many, extra-member, "
      "no-arguments", "MODE" },
    { "delay-ms", 0, 0, G_OPTION_ARG_INT, &delay_ms, "Delay of a reply in slow mode (default 1000)",
      "MS" },
    { "print-ready", 0, 0, G_OPTION_ARG_NONE, &print_ready,
      "Print READY on stdout once the bus name is owned", nullptr },
    { nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr },
  };

  g_autoptr (GOptionContext) context = g_option_context_new ("- stand-in feature-flag service");
  g_autoptr (GError) error = nullptr;
  g_option_context_add_main_entries (context, entries, nullptr);
  if (!g_option_context_parse (context, &argc, &argv, &error)) {
    g_printerr ("feature-flag-service: %s\n", error->message);
    return 2;
  }

  g_autoptr (GHashTable) flags = g_hash_table_new_full (g_str_hash, g_str_equal, g_free, nullptr);
  Service service;
  service.flags = flags;
  service.print_ready = print_ready;

  for (gchar **flag = flag_args; flag != nullptr && *flag != nullptr; flag++) {
    if (!parse_flag (&service, *flag)) {
      g_printerr ("feature-flag-service: --flag wants NAME=true or NAME=false, not '%s'\n", *flag);
      return 2;
    }
  }
  if (mode_name != nullptr && !mode_from_name (mode_name, &service.mode)) {
    g_printerr ("feature-flag-service: unknown mode '%s'\n", mode_name);
    return 2;
  }
  if (delay_ms < 0) {
    g_printerr ("feature-flag-service: --delay-ms must not be negative\n");
    return 2;
  }
  service.delay_ms = static_cast<guint> (delay_ms);

  if (address == nullptr)
    address = g_strdup (g_getenv ("DBUS_SYSTEM_BUS_ADDRESS"));
  if (address == nullptr || *address == '\0') {
    g_printerr ("feature-flag-service: no bus address (--address or DBUS_SYSTEM_BUS_ADDRESS)\n");
    return 2;
  }

  g_autoptr (GDBusConnection) connection = g_dbus_connection_new_for_address_sync (
      address,
      static_cast<GDBusConnectionFlags> (G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (connection == nullptr) {
    g_printerr ("feature-flag-service: cannot connect to %s: %s\n", address, error->message);
    return 1;
  }
  service.connection = connection;

  g_autoptr (GDBusNodeInfo) node = g_dbus_node_info_new_for_xml (kIntrospectionXml, &error);
  g_assert_no_error (error);

  g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
  service.loop = loop;
  gulong closed_handler = g_signal_connect (connection, "closed", G_CALLBACK (connection_closed), &service);

  /* Exported before the name is requested, so the first caller that sees
   * the name finds the object. */
  guint registrations[2] = { 0, 0 };
  for (guint i = 0; i < 2; i++) {
    registrations[i] = g_dbus_connection_register_object (connection, FFS_OBJECT_PATH,
                                                          node->interfaces[i], &kVtable, &service,
                                                          nullptr, &error);
    if (registrations[i] == 0) {
      g_printerr ("feature-flag-service: cannot export %s: %s\n", FFS_OBJECT_PATH, error->message);
      return 1;
    }
  }

  guint owner = g_bus_own_name_on_connection (connection, FFS_BUS_NAME,
                                              G_BUS_NAME_OWNER_FLAGS_DO_NOT_QUEUE, name_acquired,
                                              name_lost, &service, nullptr);
  guint sigterm = g_unix_signal_add (SIGTERM, on_unix_signal, &service);
  guint sigint = g_unix_signal_add (SIGINT, on_unix_signal, &service);

  g_main_loop_run (loop);

  g_source_remove (sigterm);
  g_source_remove (sigint);
  /* Ended by a signal, the name goes with the connection when the process
   * ends; released by hand, it would warn about a bus that the same signal
   * ends (host-sim ended, its output cut: the bus and the service get
   * SIGTERM together). */
  if (!service.signalled && !g_dbus_connection_is_closed (connection))
    g_bus_unown_name (owner);
  for (guint registration : registrations)
    g_dbus_connection_unregister_object (connection, registration);
  /* Replies still queued go out before the process ends. */
  if (!g_dbus_connection_is_closed (connection))
    g_dbus_connection_flush_sync (connection, nullptr, nullptr);
  g_signal_handler_disconnect (connection, closed_handler);
  return service.exit_code;
}
