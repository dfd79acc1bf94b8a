/* What the benchmark program and the callgrind driver share: the process
 * set-up (bus address, log writer, quiet video library), the notification
 * cases, the floor channel and the wiring of host objects through the
 * plug-in's entry point. */
#pragma once

#include <glib-object.h>

#include <cstddef>

#include "host.h"

namespace bench {

/* How log lines end up:
 *  - Drop: a writer that returns at once, whatever the level;
 *  - Default: debug and info lines go to GLib's default writer (which drops
 *    them unless G_MESSAGES_DEBUG names them, after formatting and an
 *    environment look-up), warnings and criticals are dropped so that the
 *    start-up's bus failure does not flood the terminal. */
enum class LogMode { Drop, Default };

/* Parses "drop" / "default"; false for anything else. */
bool log_mode_from_name (const char *name, LogMode *mode);
const char *log_mode_name (LogMode mode);

/* Once per process, before any GLib call of the plug-in: points the system
 * bus at a socket that does not exist (the feature flag then stays false
 * after one failed connection attempt per start-up), installs the writer,
 * puts the stand-in library in quiet mode and lets it give enough channels. */
void process_setup (LogMode mode);

using EntryPoint = gboolean (*) (GObject *video_conf);

/* The entry point of the built module at path, loaded as the host loads it
 * (dlopen RTLD_NOW | RTLD_LOCAL, dlsym); nullptr after printing the
 * loader's error, prefixed with who, on stderr. */
EntryPoint load_entry_point (const char *who, const char *path);

/* One representative row: the property, two values in the host's text
 * syntax that a notification alternates between (so that every set really
 * changes the value), and a short label for reports. */
struct NotifyCase {
  const char *label;
  const char *property;
  const char *text_a;
  const char *text_b;
};

extern const NotifyCase kNotifyCases[];
extern const std::size_t kNotifyCaseCount;
/* nullptr for an unknown label. */
const NotifyCase *notify_case_find (const char *label);

/* The two values of a case, parsed once by the host's own parser, and a
 * g_object_set with the value's C type (what the host does when it changes
 * one property). */
class ValuePair {
 public:
  explicit ValuePair (const NotifyCase &c);
  ~ValuePair ();
  ValuePair (const ValuePair &) = delete;
  ValuePair &operator= (const ValuePair &) = delete;

  /* Sets value a for even i, value b for odd i. */
  void set (GObject *object, std::size_t i) const;
  const char *property () const { return property_; }

 private:
  const char *property_;
  GValue values_[2];
};

/* The host's floor: a channel object with one no-op "notify::NAME" handler
 * per row of the plug-in's property table. One reference for the caller. */
HostChannel *floor_channel_new ();

/* A global object with n channels whose support properties are all true
 * (every row forwarded, the layout row included). One reference for the
 * caller; not wired yet. */
HostVideoConf *host_conf_new (guint n_channels);

/* host_conf_new followed by the entry point: the wired set-up of a
 * notification case (channel 0 is the one to set). */
HostVideoConf *wired_conf_new (EntryPoint entry, guint n_channels);

/* Heap bytes in use right now (malloc arenas and mmapped blocks). */
std::size_t heap_in_use ();

}  // namespace bench
