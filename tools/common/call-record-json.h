/* The JSON form of a video library call, shared by host-sim --json and
 * ryn-trace with RYN_TRACE_FORMAT=json. */
#pragma once

#include <json-glib/json-glib.h>

#include "call-record.h"

G_BEGIN_DECLS

/* Adds the call's members to the object the builder is in: "seq", "op",
 * then what the record holds ("channel", "channel_id", "profile", "format",
 * "key", "result", "failed", "error", "map", "entries" and, when earlier
 * entries are unknown, "entries_partial"). The caller begins and ends the
 * object and may add members of its own around these. */
void call_record_json_add (JsonBuilder *builder, const RynCall *call);

/* Member name: the string, or null for NULL. */
void call_record_json_add_string_or_null (JsonBuilder *builder, const gchar *name,
                                          const gchar *value);

G_END_DECLS
