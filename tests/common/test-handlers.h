/* The host's notify connections on an object, as the plug-in leaves them:
 * its handlers are found by signal and detail alone. */
#pragma once

#include <glib-object.h>

#include <string>
#include <vector>

/* The ids of the object's handlers for the signal (any detail when detail is 0). */
std::vector<gulong> find_handlers (GObject *object, guint signal_id, GQuark detail);
/* Handlers connected to "notify::PROPERTY". */
guint handlers_for (GObject *object, const char *property);
/* Every "notify" handler of the object, whatever its detail. */
guint notify_handlers (gpointer object);
/* Disconnects the handlers of "notify::PROPERTY", as the platform does when
 * it drops a connection; returns how many went. */
guint disconnect_notify (GObject *object, const char *property);
/* The properties of the object that have a "notify::PROPERTY" handler, in
 * the order of its class's property list. */
std::vector<std::string> wired_properties (gpointer object);
