/* What host-sim prints on stdout: every call that reaches the video library
 * and every log line, in the order they happen, with markers for the
 * start-up and each step. Readable text by default, one JSON object per line
 * with --json. Filters, colours and the --changes view only change what is
 * shown; the events of the current step are recorded whole for the
 * scenario's expectations. */
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "ryn-control.h"
#include "sim-error.h"

/* What is shown of the trace. */
struct sim_view {
  gboolean json = FALSE;
  /* Map-building calls (ryn_map_new, ryn_map_set_*) are shown only when
   * verbose or named by ops; the maps applied are shown whole either way. */
  gboolean verbose = FALSE;
  guint channel = 0;             /* only what concerns this channel; 0: all */
  std::vector<CallOp> ops;        /* only these calls; empty: all */
  gint min_level = 0;            /* only log lines this severe or more (log_level_rank) */
  gboolean changes = FALSE;      /* applied maps: only entries that differ from the last */
  gboolean color = FALSE;
  gboolean quiet = FALSE;        /* no trace at all (--check) */
};

/* One thing that happened during the start-up or a step. */
struct sim_event {
  gboolean is_call = TRUE;
  const CallRecord *call = nullptr; /* in the library's journal until it is reset */
  guint channel = 0;             /* the channel it concerns; 0: none or global */
  GLogLevelFlags level = G_LOG_LEVEL_DEBUG;
  std::string level_name;
  std::string message;           /* as printed: on one line */
};

/* The version of the --json events' format, in each event as "schema" (and
 * at the top of --describe --json's document). It
 * goes up when a reader of the events as they were could misread them (a
 * member gone, renamed or meaning something else); new events and members
 * leave it as it is. */
const int sim_output_json_schema = 1;

void sim_output_init (const sim_view &view);
/* Takes over the process's log output and watches the stand-in library. */
void sim_output_attach (void);

/* What is simulated: module path, number of channels, the flag. */
void sim_output_config (const gchar *module, guint channels, const gchar *flag,
                        const gchar *capability, guint n_faults);
void sim_output_start_up (void);
void sim_output_loaded (gboolean result);
/* A step begins; origin: where it was written ("FILE:LINE", "--step
 * '...'", "prompt"); channel: the channel it acts on, or 0. */
void sim_output_step (guint index, const gchar *origin, const gchar *text, guint channel);
/* Steps typed at a terminal are not repeated in the readable output. */
void sim_output_set_interactive (gboolean interactive);
/* The service set the flag and the plug-in's signal handler has run;
 * get_calls: the "Get" calls the service has answered so far, or -1. */
void sim_output_flag_set (gboolean value, gint64 get_calls);
/* Something the simulated host or bus did (a channel destroyed, the
 * service started or stopped). */
void sim_output_host (const gchar *message);
/* An expectation was checked: its text and, when it was not met, the
 * difference (NULL when met), which also goes to stderr. */
void sim_output_expectation (const gchar *origin, const gchar *text, const gchar *difference);
/* Why the simulation stopped: on stderr, and with --json also as an event. */
void sim_output_error (const gchar *message);
/* The same, the message formatted from our own format text; outside text
 * goes in only as an argument. */
void sim_output_errorf (const gchar *format, ...) G_GNUC_PRINTF (1, 2);
void sim_output_end (void);
/* --check: how one scenario file ended (its exit status: 0 met, 2 bad
 * input, 3 not met, 128 + N the run was ended by signal N, any other the
 * run failed; or minus the signal that ended it) and how many of its expectations were not met; and the tally
 * of all files. Printed also when the trace is quiet. */
void sim_output_check_result (const gchar *file, int status, gsize n_expectations,
                              gsize n_not_met);
struct sim_check_tally {
  guint met = 0;        /* every expectation met */
  guint not_met = 0;    /* an expectation not met */
  guint bad_input = 0;  /* the file, a step or an option refused */
  guint not_run = 0;    /* the simulation could not run or was ended by a signal */
};
void sim_output_check_summary (const sim_check_tally &tally);

/* ryn_map_new and ryn_map_set_*: the calls that build a map. */
gboolean sim_output_is_map_building (CallOp op);
/* Everything that happened since the last start-up or step marker. */
std::vector<sim_event> sim_output_events (void);
/* A log line as the readable output prints it, without indent or colour:
 * "[warning] Unsupported Quenza strength: '25'". */
std::string sim_output_format_log (const sim_event &event);
/* A call line, as the readable output prints it, without indent or colour. */
std::string sim_output_format_call (const CallRecord *call);
