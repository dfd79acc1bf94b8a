/* Calls the video library directly, with libryn-trace.so preloaded in front
 * of the stand-in library, in ways the plug-in never does: a NULL map, no
 * error slot, an error slot that is not empty, a map and a channel that the
 * tracer never saw created, maps finalised and made again, and many threads
 * at once. It checks that every call returns what the library returned and
 * leaves the error slot as the library left it; check_ryn_trace.py checks
 * what the tracer wrote.
 *
 *   trace-probe edges|reuse|threads
 *   trace-probe reuse --pause   then prints "ready", waits for a line on
 *                               stdin and applies one map more
 *
 * Exit status 0 when every check held; each failed check is printed. */
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ryn-control.h"

namespace {

int failures = 0;

void
check (bool condition, const std::string &what)
{
  if (!condition) {
    fprintf (stderr, "trace-probe: FAILED: %s\n", what.c_str ());
    failures++;
  }
}

/* The stand-in's own definition, past the tracer: what the tracer never sees. */
template <typename Fn>
Fn
bypass (Fn, const char *name)
{
  void *library = dlopen ("libryn.so.1", RTLD_NOW | RTLD_NOLOAD);
  void *fn = library != NULL ? dlvsym (library, name, "RYN_1.876") : NULL;
  check (fn != NULL, std::string ("the stand-in defines ") + name);
  return reinterpret_cast<Fn> (fn);
}

/* The stand-in's g_return_if_fail checks say so at critical level; here
 * they are what is being provoked. */
GLogWriterOutput
quiet_writer (GLogLevelFlags level, const GLogField *fields, gsize n_fields, gpointer) noexcept
{
  if ((level & G_LOG_LEVEL_CRITICAL) != 0)
    return G_LOG_WRITER_HANDLED;
  return g_log_writer_default (level, fields, n_fields, NULL);
}

void
edges (void)
{
  g_autoptr (GError) error = NULL;
  RynChannel *channel = ryn_channel_get (1, &error);
  check (channel != NULL && error == NULL, "channel 1 is given");
  check (ryn_channel_get_id (channel) == ryn_control_channel_id_for_number (1),
         "ryn_channel_get_id returns the library's id");

  RynMap *map = ryn_map_new ();
  check (map != NULL, "ryn_map_new gives a map");
  ryn_map_set_uint32 (map, "a", 1);
  ryn_map_set_string (map, "s", "x\"y");
  ryn_map_set_boolean (map, "b", TRUE);
  ryn_map_set_double (map, "d", 2.5);
  ryn_map_set_uint32 (map, "a", 7);
  check (ryn_channel_set_settings (channel, map, &error) && error == NULL,
         "set_settings succeeds with the slot empty");
  check (ryn_map_get_boolean (map, "b", FALSE), "get_boolean returns the entry");
  check (ryn_map_get_boolean (map, "none", TRUE), "get_boolean returns the fallback");
  check (!ryn_map_contains (map, "zz"), "contains says no for a missing key");

  /* A failure with its message, then the same failure without an error slot. */
  ryn_control_fail_call (RYN_OP_CHANNEL_SET_STREAM_PROFILE, 0, "encoder busy");
  check (!ryn_channel_set_stream_profile (channel, "default", 2, map, &error),
         "an injected failure returns FALSE");
  check (error != NULL && g_error_matches (error, RYN_ERROR, RYN_ERROR_FAILED)
           && strcmp (error->message, "encoder busy") == 0,
         "the library's error reaches the caller");
  g_clear_error (&error);
  check (!ryn_channel_set_stream_profile (channel, "default", 3, map, NULL),
         "a failure without an error slot returns FALSE");

  /* An error slot that already holds an error: the library refuses the
   * call and the slot keeps the caller's error. */
  GError *earlier = g_error_new_literal (RYN_ERROR, RYN_ERROR_INVALID, "earlier");
  GError *slot = earlier;
  check (!ryn_channel_set_settings (channel, map, &slot), "a full slot is refused");
  check (slot == earlier, "the full slot is left as it was");
  g_error_free (earlier);

  /* No map at all. */
  check (!ryn_channel_set_settings (channel, NULL, &error) && error == NULL,
         "set_settings of no map returns FALSE, slot empty");
  ryn_map_set_uint32 (NULL, "a", 1);
  check (ryn_map_get_boolean (NULL, "k", TRUE), "get_boolean of no map returns the fallback");

  /* A map and a channel the tracer never saw made. */
  RynMap *unseen = bypass (&ryn_map_new, "ryn_map_new") ();
  bypass (&ryn_map_set_uint32, "ryn_map_set_uint32") (unseen, "early", 1);
  ryn_map_set_uint32 (unseen, "late", 5);
  RynMode *mode = ryn_mode_new (&error);
  check (mode != NULL && error == NULL, "ryn_mode_new gives a mode");
  check (ryn_mode_apply (mode, unseen, &error) && error == NULL, "mode_apply of an unseen map");
  RynChannel *other = bypass (&ryn_channel_get, "ryn_channel_get") (2, NULL);
  check (ryn_channel_set_settings (other, map, &error), "set_settings on an unseen channel");
  check (ryn_channel_get_id (other) == ryn_control_channel_id_for_number (2),
         "the id of an unseen channel");
  check (ryn_channel_set_settings (other, map, &error), "set_settings on it again");
  check (ryn_stream_set_limit (map, &error) && error == NULL, "stream_set_limit succeeds");

  /* A channel the library does not give. */
  check (ryn_channel_get (0, &error) == NULL && error != NULL, "channel 0 is refused");
  g_clear_error (&error);

  g_object_unref (mode);
  g_object_unref (unseen);
  g_object_unref (map);
  g_object_unref (other);
  g_object_unref (channel);
}

/* Maps made and finalised one after another: memory comes back, and a map
 * at an old address must not show the old map's entries, also when the
 * tracer did not see it made (every second map here). */
void
reuse (void)
{
  auto unseen_map_new = bypass (&ryn_map_new, "ryn_map_new");
  gpointer last = NULL;
  guint reused = 0;
  for (guint i = 0; i < 200; i++) {
    RynMap *map = i % 2 == 0 ? ryn_map_new () : unseen_map_new ();
    reused += map == last ? 1 : 0;
    last = map;
    g_autofree gchar *key = g_strdup_printf ("k%u", i);
    ryn_map_set_uint32 (map, key, i);
    g_autoptr (GError) error = NULL;
    check (ryn_stream_set_limit (map, &error), "stream_set_limit succeeds");
    g_object_unref (map);
  }
  /* Without reuse (a sanitizer's quarantine) the check proves less. */
  fprintf (stderr, "trace-probe: %u of 200 maps at the address of the one before\n", reused);
}

const guint kThreads = 8;
const guint kRounds = 100;

void
thread_main (guint thread)
{
  g_autoptr (GError) error = NULL;
  RynChannel *channel = ryn_channel_get (thread + 1, &error);
  check (channel != NULL, "each thread's channel");
  for (guint i = 0; i < kRounds; i++) {
    RynMap *map = ryn_map_new ();
    ryn_map_set_uint32 (map, "thread", thread);
    ryn_map_set_uint32 (map, "round", i);
    check (ryn_channel_set_settings (channel, map, &error), "set_settings from a thread");
    g_object_unref (map);
  }
  g_object_unref (channel);
}

void
threads (void)
{
  std::vector<std::thread> running;
  for (guint t = 0; t < kThreads; t++)
    running.emplace_back (thread_main, t);
  for (std::thread &thread : running)
    thread.join ();
}

}  // namespace

int
main (int argc, char **argv)
{
  g_log_set_writer_func (quiet_writer, NULL, NULL);
  ryn_control_reset ();
  const char *what = argc >= 2 ? argv[1] : "";
  if (strcmp (what, "edges") == 0) {
    edges ();
  } else if (strcmp (what, "reuse") == 0) {
    reuse ();
    if (argc == 3 && strcmp (argv[2], "--pause") == 0) {
      printf ("ready\n");
      fflush (stdout);
      char line[16];
      if (fgets (line, sizeof line, stdin) == NULL)
        return 1;
      RynMap *map = ryn_map_new ();
      ryn_map_set_uint32 (map, "last", 1);
      check (ryn_stream_set_limit (map, NULL), "stream_set_limit succeeds");
      g_object_unref (map);
    }
  } else if (strcmp (what, "threads") == 0) {
    threads ();
  } else {
    fprintf (stderr, "usage: trace-probe edges|reuse|threads\n");
    return 2;
  }
  return failures == 0 ? 0 : 1;
}
