/* What host-sim prints on stdout: every call that reaches the video library
 * and every log line, in the order they happen, with markers for the
 * start-up and each step. Readable text by default, one JSON object per line
 * with --json. */
#pragma once

#include <glib.h>

/* Map-building calls (ryn_map_new, ryn_map_set_*) are shown only when
 * verbose; the maps applied are shown whole either way. */
void sim_output_init (gboolean json, gboolean verbose);
/* Takes over the process's log output and watches the stand-in library. */
void sim_output_attach (void);

/* What is simulated: module path, number of channels, the flag. */
void sim_output_config (const gchar *module, guint channels, const gchar *flag,
                        const gchar *capability, guint n_faults);
void sim_output_start_up (void);
void sim_output_loaded (gboolean result);
void sim_output_step (guint index, const gchar *text);
/* Steps typed at a terminal are not repeated in the readable output. */
void sim_output_set_interactive (gboolean interactive);
/* The service set the flag and the plug-in's signal handler has run;
 * get_calls: the "Get" calls the service has answered so far, or -1. */
void sim_output_flag_set (gboolean value, gint64 get_calls);
/* Something the simulated host or bus did (a channel destroyed, the
 * service started or stopped). */
void sim_output_host (const gchar *message);
void sim_output_end (void);
