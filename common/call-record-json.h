/* The JSON form of a video library call, shared by host-sim --json and
 * ryn-trace with RYN_TRACE_FORMAT=json. */
#pragma once

#include <json-glib/json-glib.h>

#include "call-record.h"

G_BEGIN_DECLS

/* Adds the call's members to the object the builder is in: "seq", "op",
 * then what the record holds ("channel", "channel_id", "profile", "format",
 * "key", "result", "failed", "error", "map", "entries" and, when earlier
 * entries are unknown, "entries_partial"). "channel_id" is null while the
 * id is unknown; "failed" and "error" come with every fallible operation
 * and with any call that failed. Every text goes in as
 * call_record_json_add_text adds it. The caller begins and ends the
 * object and may add members of its own around these. */
void call_record_json_add (JsonBuilder *builder, const CallRecord *call);

/* A string value that is always valid UTF-8: each byte of text that is
 * not part of a UTF-8 sequence shows as the four characters \xNN, as the
 * text form shows a control byte. */
void call_record_json_add_text (JsonBuilder *builder, const gchar *text);

/* Member name: the string (as call_record_json_add_text adds it), or null
 * for NULL. */
void call_record_json_add_string_or_null (JsonBuilder *builder, const gchar *name,
                                          const gchar *value);

G_END_DECLS
