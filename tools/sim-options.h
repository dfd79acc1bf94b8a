/* host-sim's command line as it was given. */
#pragma once

#include <glib.h>

#include <string>

/* Each option as parsed; G_MININT or null where it was not given. */
struct sim_options {
  gchar *scenario = nullptr;
  gint channels = G_MININT; /* not given */
  gchar *flag = nullptr;
  gchar **config_lines = nullptr;
  gchar **step_lines = nullptr;
  gchar *default_scenario = nullptr;
  gboolean no_defaults = FALSE;
  gboolean check = FALSE;
  gboolean json = FALSE;
  gint channel = G_MININT; /* not given */
  gint context = G_MININT; /* not given */
  gboolean version = FALSE;
  gchar *ops = nullptr;
  gchar *level = nullptr;
  gboolean changes = FALSE;
  gchar *color = nullptr;
  gboolean verbose = FALSE;
  gboolean describe = FALSE;
  gboolean markdown = FALSE;
  gboolean wide = FALSE;
  gchar *complete_step = nullptr;
  gchar *output = nullptr;
  gchar *module = nullptr;
  gchar *service = nullptr;
  gchar *dbus_daemon = nullptr;

  ~sim_options ()
  {
    g_free (scenario);
    g_free (default_scenario);
    g_free (ops);
    g_free (level);
    g_free (color);
    g_free (flag);
    g_strfreev (config_lines);
    g_strfreev (step_lines);
    g_free (output);
    g_free (complete_step);
    g_free (module);
    g_free (service);
    g_free (dbus_daemon);
  }
};

/* Option value, else environment variable, else the path of the build. */
std::string sim_pick_path (const gchar *option, const gchar *env, const gchar *built);
