/* Helpers that drive the stand-in feature-flag service through its control
 * interface, for tests and tools. Each call is synchronous on the given
 * connection and returns false with error set when the service did not
 * answer or refused. */
#pragma once

#include <gio/gio.h>

#include <string>
#include <utility>
#include <vector>

#include "ffs-names.h"

using FfsFlags = std::vector<std::pair<std::string, bool>>;

/* Stores the flags and emits "FeaturesSet" with their names, in this order.
 * The signal leaves the service before the reply. */
bool ffs_set_flags (GDBusConnection *connection, const FfsFlags &flags, GError **error);
/* Stores the flags without emitting anything. */
bool ffs_store_flags (GDBusConnection *connection, const FfsFlags &flags, GError **error);
/* Emits "FeaturesSet" with exactly these names; stores nothing. */
bool ffs_emit_features_set (GDBusConnection *connection, const std::vector<std::string> &names,
                            GError **error);
/* Emits "FeaturesSet" with the members of the tuple body as its arguments
 * (the empty tuple: a signal without arguments), for signals of the wrong
 * shape. A floating body is consumed. */
bool ffs_emit_raw (GDBusConnection *connection, GVariant *body, GError **error);
/* "normal", "duplicate", "wrong-type", "slow", "error", "empty", "many",
 * "extra-member" or "no-arguments" (see service.cpp). */
bool ffs_set_mode (GDBusConnection *connection, const char *mode, GError **error);
/* Number of "Get" calls the service has received since it started. */
bool ffs_get_call_count (GDBusConnection *connection, guint32 *count, GError **error);

/* The unique names of the other connections on connection's bus. */
bool ffs_peer_names (GDBusConnection *connection, std::vector<std::string> *names, GError **error);
/* The process id of the peer with that unique name. */
bool ffs_peer_pid (GDBusConnection *connection, const char *name, guint32 *pid, GError **error);
/* A round trip from connection to the service, when it is on the bus, and
 * then to every other connection on the bus (GDBus answers a Peer.Ping in
 * its own thread), then dispatches what is pending in the default main
 * context. Every message sent before to any connection of this process -
 * by the service before it answered a call, or by connection itself - has
 * then been read, and the handlers it triggered in the default main
 * context have run. */
bool ffs_round_trip (GDBusConnection *connection, GError **error);

/* Configuration of a private bus daemon for tests and tools: like a session
 * bus, one unix socket at listen_address ("unix:path=..." or "unix:dir=..."),
 * EXTERNAL authentication, everything allowed. */
std::string ffs_private_bus_config (const std::string &listen_address);
