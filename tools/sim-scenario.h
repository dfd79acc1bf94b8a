/* host-sim's configuration and steps: what the simulated device looks like
 * before the plug-in loads, and what the host does afterwards. Read from a
 * scenario file, from options, or typed at the prompt. */
#pragma once

#include <glib.h>

#include <string>
#include <vector>

#include "host-typical.h"
#include "ryn-control.h"
#include "sim-error.h"
#include "sim-expect.h"

/* The feature flag as the service holds it, or the service not running. */
enum class sim_flag { on, off, absent };

struct sim_fault {
  CallOp op = CALL_OP_CHANNEL_SET_SETTINGS;
  guint nth = 1;          /* from 1; 0 = every call */
  std::string message;
};

/* A property value the host holds before the plug-in loads. */
struct sim_setting {
  std::string origin;     /* "FILE:LINE", "--config" or "defaults", for messages */
  guint channel = 0;      /* 0: the global object */
  std::string name;
  std::string value;
};

/* expect: not an action of the host but a check of what the action before
 * it (or the start-up) produced. */
enum class sim_step_kind { set_channel, set_global, flag, destroy, fail, wait, quit, help, expect };

struct sim_step {
  sim_step_kind kind = sim_step_kind::wait;
  std::string origin;
  std::string text;       /* the step as written */
  guint channel = 0;      /* set_channel, destroy */
  std::string name;       /* set_channel, set_global */
  std::string value;
  sim_flag flag = sim_flag::on;
  sim_fault fault;        /* fail: nth counts from the step on */
  sim_expectation expectation;
};

struct sim_config {
  guint channels = HOST_TYPICAL_N_CHANNELS;
  sim_flag flag = sim_flag::on;
  ControlCapState capability = CONTROL_CAP_TRUE;
  guint library_channels = 0;  /* 0: the library's own limit */
  std::vector<sim_setting> settings;
  std::vector<sim_fault> faults;
  std::vector<sim_step> steps;
};

/* The typical two-channel device that a bare run shows. */
void sim_scenario_add_defaults (sim_config *config);

/* One configuration line (the part of a scenario file before "steps:").
 * Blank lines and comments are accepted and ignored. */
gboolean sim_scenario_parse_config_line (sim_config *config, const gchar *line,
                                         const gchar *origin, GError **error);
/* One step. Returns FALSE with *is_empty TRUE for a blank line or comment
 * (no error set then). "help" is accepted here; the caller decides where
 * it makes sense. */
gboolean sim_scenario_parse_step (const gchar *line, const gchar *origin, sim_step *step,
                                  gboolean *is_empty, GError **error);
/* A scenario file: configuration lines, then optionally a line "steps:" and
 * one step per line; UTF-8 text without NUL bytes. The path "-" reads
 * standard input to its end, named "(standard input)" in messages. */
gboolean sim_scenario_load_file (sim_config *config, const gchar *path, GError **error);
extern const gchar sim_stdin_path[];
extern const gchar sim_stdin_name[];
/* A scenario file as messages name it. */
const gchar *sim_scenario_name (const gchar *path);

/* Everything that can be checked before the plug-in loads: channel numbers
 * in range, and each property name and value accepted by the host's objects
 * (tried on objects that no plug-in watches). */
gboolean sim_scenario_check (const sim_config *config, GError **error);
gboolean sim_scenario_check_step (const sim_config *config, const sim_step *step, GError **error);

const gchar *sim_flag_name (sim_flag flag);

/* The configuration as the lines of a scenario file that give it (before
 * "steps:"), each ending in a line break. The typical device's settings
 * ("defaults") are left out: a scenario gets them anyway. */
std::string sim_scenario_config_text (const sim_config &config);

/* The scenario and step syntax, for --help and the prompt's "help". The
 * scenario syntax ends with the typical device, as host-typical gives it. */
std::string sim_scenario_syntax ();
extern const gchar sim_steps_syntax[];
