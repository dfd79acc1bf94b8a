/* host-sim's own system bus: a private dbus-daemon and the stand-in
 * feature-flag service (FfsBus), both started and stopped by host-sim. */
#pragma once

#include <gio/gio.h>

#include "ffs-bus.h"

struct sim_bus {
  FfsBus bus;
};

/* Starts the daemon and points DBUS_SYSTEM_BUS_ADDRESS at it, so that the
 * plug-in's "system bus" is this one. Call before any thread exists. */
gboolean sim_bus_start (sim_bus *bus, const gchar *daemon_path, GError **error);
/* Starts the service on the bus and waits until it owns its name. With
 * set_flag, the service starts with the flag at value. */
gboolean sim_bus_start_service (sim_bus *bus, const gchar *service_path, gboolean set_flag,
                                gboolean value, GError **error);
gboolean sim_bus_service_running (const sim_bus *bus);
void sim_bus_stop_service (sim_bus *bus);
/* Stops the service and the daemon and removes the directory. */
void sim_bus_stop (sim_bus *bus);

/* Asks the service to set the flag; the service then emits "FeaturesSet". */
gboolean sim_bus_set_flag (GDBusConnection *connection, gboolean value, GError **error);
/* A round trip from the connection to the service, when it is on the bus,
 * and to every other connection there, the plug-in's own among them
 * (ffs_round_trip): every signal sent before has then reached the plug-in
 * and been handed to its subscription in the default main context. */
gboolean sim_bus_round_trip (GDBusConnection *connection, GError **error);
