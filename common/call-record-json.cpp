/* The JSON form of a video library call. */
#include "call-record-json.h"

#include <cmath>

namespace {

// The caller has just set the member name, so each path must add exactly one value; an unknown
// type therefore becomes null.
void
add_entry_value (JsonBuilder *builder, const CallEntry *entry)
{
  switch (entry->type) {
  case CALL_VALUE_UINT32:
    json_builder_add_int_value (builder, entry->u);
    break;
  case CALL_VALUE_BOOLEAN:
    json_builder_add_boolean_value (builder, entry->b);
    break;
  case CALL_VALUE_STRING:
    if (entry->s != nullptr)
      call_record_json_add_text (builder, entry->s);
    else
      json_builder_add_null_value (builder);
    break;
  case CALL_VALUE_DOUBLE:
    /* JSON has no words for these; the text keeps them visible. */
    if (std::isfinite (entry->d)) {
      json_builder_add_double_value (builder, entry->d);
    } else {
      // Infinity turns into the string "inf", while the entry's "type" member still names the
      // value's real type.
      g_autofree gchar *text = g_strdup_printf ("%f", entry->d);
      json_builder_add_string_value (builder, text);
    }
    break;
  default:
    json_builder_add_null_value (builder);
  }
}

}  // namespace

// Valid text goes in unchanged. Otherwise valid stretches are copied and each bad byte is escaped:
// the bytes 61 ff 62 come out as a, \xff, b.
void
call_record_json_add_text (JsonBuilder *builder, const gchar *text)
{
  const gchar *end = nullptr;
  if (g_utf8_validate (text, -1, &end)) {
    json_builder_add_string_value (builder, text);
    return;
  }
  GString *valid = g_string_new (nullptr);
  const gchar *p = text;
  while (*p != '\0') {
    // On failure, end points at the first byte that is not valid, so everything from p up to it
    // can be copied as it stands.
    if (!g_utf8_validate (p, -1, &end)) {
      g_string_append_len (valid, p, end - p);
      p = end;
      if (*p == '\0')
        break;
      // Without the cast, a signed char such as ff would be widened to a negative int and print as
      // ffffffff.
      g_string_append_printf (valid, "\\x%02x", static_cast<guchar> (*p));
      // Moves on by one byte only, so the rest of a broken sequence is judged afresh: a cut-off e2
      // 82 gives \xe2\x82.
      p++;
    } else {
      g_string_append (valid, p);
      break;
    }
  }
  json_builder_add_string_value (builder, valid->str);
  g_string_free (valid, TRUE);
}

// The member is written even for NULL, so a reader can tell a null value from a member that does
// not apply.
void
call_record_json_add_string_or_null (JsonBuilder *builder, const gchar *name, const gchar *value)
{
  json_builder_set_member_name (builder, name);
  if (value != nullptr)
    call_record_json_add_text (builder, value);
  else
    json_builder_add_null_value (builder);
}

// Zero in channel_number, channel_id or map_id means unknown or none. The builder must already be
// inside an object, because members are added straight away.
void
call_record_json_add (JsonBuilder *builder, const CallRecord *call)
{
  json_builder_set_member_name (builder, "seq");
  json_builder_add_int_value (builder, call->seq);
  call_record_json_add_string_or_null (builder, "op", call_record_op_name (call->op));
  // With a number known, both members appear: channel 3 with no id yet gives "channel": 3 and
  // "channel_id": null. With no number, only operations on a channel object get a null "channel",
  // and the id is added only if known.
  if (call->channel_number != 0) {
    json_builder_set_member_name (builder, "channel");
    json_builder_add_int_value (builder, call->channel_number);
    json_builder_set_member_name (builder, "channel_id");
    if (call->channel_id != 0)
      json_builder_add_int_value (builder, call->channel_id);
    else
      json_builder_add_null_value (builder);
  } else if (call_record_op_takes_channel (call->op) && call->op != CALL_OP_CHANNEL_GET) {
    /* A channel object whose number nobody saw. */
    json_builder_set_member_name (builder, "channel");
    json_builder_add_null_value (builder);
    if (call->channel_id != 0) {
      json_builder_set_member_name (builder, "channel_id");
      json_builder_add_int_value (builder, call->channel_id);
    }
  }
  if (call->op == CALL_OP_CHANNEL_SET_STREAM_PROFILE) {
    call_record_json_add_string_or_null (builder, "profile", call->profile_name);
    json_builder_set_member_name (builder, "format");
    json_builder_add_int_value (builder, call->stream_format);
  }
  if (call->key != nullptr)
    call_record_json_add_string_or_null (builder, "key", call->key);
  // The other operations that return a boolean are fallible, and their outcome shows under
  // "failed" instead.
  if (call->op == CALL_OP_MAP_GET_BOOLEAN || call->op == CALL_OP_MAP_CONTAINS) {
    json_builder_set_member_name (builder, "result");
    json_builder_add_boolean_value (builder, call->result);
  }
  // An operation without an error slot gets these members only when it failed, so their absence
  // there means no failure was recorded. On a fallible call that succeeded, "failed" is false.
  if (call_record_op_is_fallible (call->op) || call->failed) {
    json_builder_set_member_name (builder, "failed");
    json_builder_add_boolean_value (builder, call->failed);
    call_record_json_add_string_or_null (builder, "error", call->error_message);
  }
  // A map without entries still yields an empty "entries" array, which sets it apart from a call
  // that has no map.
  if (call->map_id != 0) {
    json_builder_set_member_name (builder, "map");
    json_builder_add_int_value (builder, (gint64) call->map_id);
    json_builder_set_member_name (builder, "entries");
    json_builder_begin_array (builder);
    for (guint i = 0; i < call->n_entries; i++) {
      const CallEntry *entry = &call->entries[i];
      json_builder_begin_object (builder);
      call_record_json_add_string_or_null (builder, "key", entry->key);
      json_builder_set_member_name (builder, "type");
      json_builder_add_string_value (builder, call_record_value_type_name (entry->type));
      json_builder_set_member_name (builder, "value");
      add_entry_value (builder, entry);
      json_builder_end_object (builder);
    }
    json_builder_end_array (builder);
    // Written only when true; a reader should take a missing member as false.
    if (call->entries_partial) {
      json_builder_set_member_name (builder, "entries_partial");
      json_builder_add_boolean_value (builder, TRUE);
    }
  }
}
