/* ryn-host-service: the stand-in host as the device runs its host, a
 * systemd service of its own. It builds the host's configuration objects
 * (a typical two-channel device), loads the installed module through the
 * host's loader, and then runs its main loop, so that the plug-in's bus
 * signals arrive, taking one command a line from a FIFO of its control
 * directory and answering each on a second one:
 *
 *   set CH NAME VALUE     the host changes a property of channel CH
 *   global NAME VALUE     the host changes a property of the global object
 *   repeat N CH NAME V1 V2   the host changes a property of channel CH N
 *                         times, to V1, V2, V1, ... (a burst of changes)
 *   fail OPERATION N MESSAGE   the Nth call from now of OPERATION fails
 *   record                the record file is written now (as at the end)
 *   norecord              no record file at the end (a long run, where
 *                         writing it would take longer than the run)
 *   stall                 answers "stall US": the longest time in
 *                         microseconds the host's thread was away from its
 *                         main loop since the last "stall" (one change of a
 *                         burst counts as a turn of the loop)
 *   count                 nothing
 *   quit                  end
 *
 * The answer, once the command is done, is "ok N" (N: the calls the
 * library has recorded by then), "stall US" or "error: ...". Logging is
 * GLib's default writer: under systemd the plug-in's lines reach the
 * journal with their priority. At the end the stand-in library's record of
 * every call the plug-in made is written as JSON lines to the record file,
 * the truth that the tracer's entries in the journal are checked against.
 * Readiness is told to systemd (Type=notify) once the module is loaded and
 * the control FIFOs exist. */

#include <glib-unix.h>
#include <json-glib/json-glib.h>
#include <systemd/sd-daemon.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

#include "call-record-json.h"
#include "host-typical.h"
#include "host.h"
#include "ryn-control.h"

namespace {

struct Service {
  HostVideoConf *conf = nullptr;
  GMainLoop *loop = nullptr;
  int replies = -1;
  std::string pending;
  const char *record = nullptr;
  gint64 last_turn = 0;       /* g_get_monotonic_time () of the loop's last turn */
  gint64 longest_stall = 0;   /* the longest time between two turns */
};

/* The host's thread is back at its main loop (or between two changes of a
 * burst): the time since the last turn is a stall of the host. */
void
note_turn (Service *service)
{
  gint64 now = g_get_monotonic_time ();
  if (service->last_turn != 0 && now - service->last_turn > service->longest_stall)
    service->longest_stall = now - service->last_turn;
  service->last_turn = now;
}

gboolean
heartbeat (gpointer data) noexcept
{
  note_turn (static_cast<Service *> (data));
  return G_SOURCE_CONTINUE;
}

bool write_record (const char *path);

void
reply (Service *service, const std::string &text)
{
  std::string line = text + "\n";
  const char *data = line.c_str ();
  size_t left = line.size ();
  while (left > 0) {
    ssize_t n = write (service->replies, data, left);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return;
    data += n;
    left -= (size_t) n;
  }
}

/* "WORD REST": the first word and what follows the blank after it. */
bool
split_first (const std::string &text, std::string *word, std::string *rest)
{
  size_t blank = text.find (' ');
  if (blank == std::string::npos || blank == 0)
    return false;
  *word = text.substr (0, blank);
  *rest = text.substr (blank + 1);
  return true;
}

std::string
run_command (Service *service, const std::string &line)
{
  std::string verb, rest;
  if (line == "quit") {
    g_main_loop_quit (service->loop);
    return "ok";
  }
  if (line == "count")
    return "ok";
  if (line == "record") {
    if (service->record == nullptr || !write_record (service->record))
      return "error: the record was not written";
    return "ok";
  }
  if (line == "norecord") {
    service->record = nullptr;
    return "ok";
  }
  if (line == "stall") {
    note_turn (service);
    gint64 longest = service->longest_stall;
    service->longest_stall = 0;
    return "stall " + std::to_string (longest);
  }
  if (!split_first (line, &verb, &rest))
    return "error: a command is set, repeat, global, fail, record, norecord, stall, count or quit";
  g_autoptr (GError) error = nullptr;
  if (verb == "set") {
    std::string number, name, value, tail;
    if (!split_first (rest, &number, &tail) || !split_first (tail, &name, &value))
      return "error: set CH NAME VALUE";
    guint64 channel = g_ascii_strtoull (number.c_str (), nullptr, 10);
    if (channel < 1 || channel > host_video_conf_get_n_channels (service->conf))
      return "error: no channel " + number;
    HostChannel *object = host_video_conf_get_channel (service->conf, (guint) channel - 1);
    if (!host_object_set_from_string (G_OBJECT (object), name.c_str (), value.c_str (), &error))
      return std::string ("error: ") + error->message;
    return "ok";
  }
  if (verb == "repeat") {
    std::string times, number, name, first, second, tail;
    if (!split_first (rest, &times, &tail) || !split_first (tail, &number, &tail)
        || !split_first (tail, &name, &tail) || !split_first (tail, &first, &second))
      return "error: repeat N CH NAME V1 V2";
    guint64 n = g_ascii_strtoull (times.c_str (), nullptr, 10);
    guint64 channel = g_ascii_strtoull (number.c_str (), nullptr, 10);
    if (channel < 1 || channel > host_video_conf_get_n_channels (service->conf))
      return "error: no channel " + number;
    HostChannel *object = host_video_conf_get_channel (service->conf, (guint) channel - 1);
    note_turn (service);
    for (guint64 i = 0; i < n; i++) {
      const std::string &value = (i % 2 == 0) ? first : second;
      if (!host_object_set_from_string (G_OBJECT (object), name.c_str (), value.c_str (), &error))
        return std::string ("error: ") + error->message;
      note_turn (service);
    }
    return "ok";
  }
  if (verb == "global") {
    std::string name, value;
    if (!split_first (rest, &name, &value))
      return "error: global NAME VALUE";
    if (!host_object_set_from_string (G_OBJECT (service->conf), name.c_str (), value.c_str (),
                                      &error))
      return std::string ("error: ") + error->message;
    return "ok";
  }
  if (verb == "fail") {
    std::string name, count, message, tail;
    CallOp op;
    if (!split_first (rest, &name, &tail) || !split_first (tail, &count, &message))
      return "error: fail OPERATION N MESSAGE";
    if (!ryn_control_op_from_name (name.c_str (), &op) || !ryn_control_op_is_fallible (op))
      return "error: " + name + " is not a fallible operation of the library";
    guint64 nth = g_ascii_strtoull (count.c_str (), nullptr, 10);
    if (nth < 1)
      return "error: N counts from 1";
    ryn_control_fail_call (op, ryn_control_call_count (op) + (guint) nth, message.c_str ());
    return "ok";
  }
  return "error: unknown command " + verb;
}

gboolean
commands_ready (gint fd, GIOCondition, gpointer data) noexcept
{
  auto *service = static_cast<Service *> (data);
  char buffer[4096];
  ssize_t n = read (fd, buffer, sizeof buffer);
  if (n < 0 && errno == EINTR)
    return G_SOURCE_CONTINUE;
  if (n <= 0) {
    /* The writer has gone: the end, as "quit". */
    g_main_loop_quit (service->loop);
    return G_SOURCE_REMOVE;
  }
  service->pending.append (buffer, (size_t) n);
  size_t end;
  while ((end = service->pending.find ('\n')) != std::string::npos) {
    std::string line = service->pending.substr (0, end);
    service->pending.erase (0, end + 1);
    if (line.empty ())
      continue;
    /* "ok" carries the number of calls the library has recorded by now:
     * the calls of this command end there. */
    std::string answer = run_command (service, line);
    if (answer == "ok")
      answer += " " + std::to_string (ryn_control_journal_length ());
    reply (service, answer);
  }
  return G_SOURCE_CONTINUE;
}

gboolean
quit_on_signal (gpointer data) noexcept
{
  g_main_loop_quit (static_cast<GMainLoop *> (data));
  return G_SOURCE_CONTINUE;
}

bool
write_record (const char *path)
{
  GString *text = g_string_new (nullptr);
  for (guint i = 0; i < ryn_control_journal_length (); i++) {
    const CallRecord *call = ryn_control_journal_get (i);
    g_autoptr (JsonBuilder) builder = json_builder_new ();
    json_builder_begin_object (builder);
    call_record_json_add (builder, call);
    g_autofree gchar *entries = ryn_control_format_entries (call->entries, call->n_entries);
    json_builder_set_member_name (builder, "entries_text");
    json_builder_add_string_value (builder, entries);
    json_builder_end_object (builder);
    g_autoptr (JsonGenerator) generator = json_generator_new ();
    g_autoptr (JsonNode) root = json_builder_get_root (builder);
    json_generator_set_root (generator, root);
    g_autofree gchar *line = json_generator_to_data (generator, nullptr);
    g_string_append (text, line);
    g_string_append_c (text, '\n');
  }
  g_autoptr (GError) error = nullptr;
  gboolean ok = g_file_set_contents (path, text->str, (gssize) text->len, &error);
  if (!ok)
    g_printerr ("ryn-host-service: cannot write %s: %s\n", path, error->message);
  g_string_free (text, TRUE);
  return ok;
}

bool
make_fifo (const std::string &path)
{
  if (mkfifo (path.c_str (), 0600) == 0 || errno == EEXIST)
    return true;
  g_printerr ("ryn-host-service: cannot make %s: %s\n", path.c_str (), g_strerror (errno));
  return false;
}

int
open_fifo (const std::string &path, int flags)
{
  int fd;
  do
    fd = open (path.c_str (), flags | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0)
    g_printerr ("ryn-host-service: cannot open %s: %s\n", path.c_str (), g_strerror (errno));
  return fd;
}

}  // namespace

int
main (int argc, char **argv)
{
  setlocale (LC_ALL, "");
  setlocale (LC_NUMERIC, "C");

  g_autofree gchar *module = nullptr;
  g_autofree gchar *control = nullptr;
  g_autofree gchar *record = nullptr;
  gint n_channels = HOST_TYPICAL_N_CHANNELS;
  const GOptionEntry entries[] = {
    {"module", 0, 0, G_OPTION_ARG_FILENAME, &module, "The plug-in module to load", "PATH"},
    {"channels", 0, 0, G_OPTION_ARG_INT, &n_channels, "Number of channel objects (default 2)",
     "N"},
    {"control", 0, 0, G_OPTION_ARG_FILENAME, &control,
     "Directory for the FIFOs 'commands' and 'replies'", "DIR"},
    {"record", 0, 0, G_OPTION_ARG_FILENAME, &record,
     "Where the library's call record is written at the end", "FILE"},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
  };
  g_autoptr (GOptionContext) context = g_option_context_new ("- the stand-in host as a service");
  g_option_context_add_main_entries (context, entries, nullptr);
  g_autoptr (GError) error = nullptr;
  if (!g_option_context_parse (context, &argc, &argv, &error)) {
    g_printerr ("ryn-host-service: %s\n", error->message);
    return 2;
  }
  if (module == nullptr || control == nullptr || record == nullptr || n_channels < 1) {
    g_printerr ("ryn-host-service: --module, --control and --record are needed\n");
    return 2;
  }

  /* The typical device, as host-sim's bare run is. */
  Service service;
  service.record = record;
  service.conf = host_video_conf_new ((guint) n_channels);
  if (!host_video_conf_set_typical (service.conf, &error)) {
    g_printerr ("ryn-host-service: %s\n", error->message);
    return 1;
  }

  g_autoptr (GMainLoop) loop = g_main_loop_new (nullptr, FALSE);
  service.loop = loop;

  gboolean result = FALSE;
  if (!host_load_plugin (module, service.conf, &result, &error)) {
    g_printerr ("ryn-host-service: cannot load the module: %s\n", error->message);
    return 1;
  }
  printf ("ryn-host-service: the module's entry point returned %s\n", result ? "TRUE" : "FALSE");
  fflush (stdout);

  std::string dir = control;
  std::string commands_path = dir + "/commands";
  std::string replies_path = dir + "/replies";
  if (!make_fifo (replies_path) || !make_fifo (commands_path))
    return 1;
  sd_notify (0, "READY=1");
  /* The driver opens the commands for writing first, then the replies for
   * reading: the same order here, so neither waits for the other. */
  int commands = open_fifo (commands_path, O_RDONLY);
  if (commands < 0)
    return 1;
  service.replies = open_fifo (replies_path, O_WRONLY);
  if (service.replies < 0)
    return 1;
  /* SIGTERM and SIGINT end the main loop (and the record is written) from
   * here on. Before, while no driver has opened the FIFOs, their default
   * action ends the process at once: GLib's handler restarts the blocking
   * open, so a host stopped before it is driven would wait for systemd's
   * stop time-out and be killed. */
  g_unix_signal_add (SIGTERM, quit_on_signal, loop);
  g_unix_signal_add (SIGINT, quit_on_signal, loop);
  note_turn (&service);
  g_timeout_add (10, heartbeat, &service);
  g_unix_fd_add (commands, (GIOCondition) (G_IO_IN | G_IO_HUP | G_IO_ERR), commands_ready,
                 &service);

  g_main_loop_run (loop);

  bool written = service.record == nullptr || write_record (service.record);
  close (commands);
  close (service.replies);
  g_clear_object (&service.conf);
  return written ? 0 : 1;
}
