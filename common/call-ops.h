/* The video library's 16 operations, each described once: everything our
 * code says about an operation as a whole comes from this list, and what
 * cannot come from it (the stand-in's and the tracer's version scripts, the
 * tracer's definitions) is held against it by the abi tests.
 *
 * CALL_OPS (X) expands X once per operation, in the order of the library's
 * header, with
 *   ID         the suffix of its CallOp value (CALL_OP_ID);
 *   NAME       its symbol;
 *   VERSION    the symbol version the plug-in imports it under;
 *   KIND       OBJECT: makes an object or asks one about itself;
 *              MAP_BUILDING: makes a map or sets one of its entries;
 *              APPLYING: hands a map to the library to act on;
 *   RETURNS    what it returns: OBJECT, BOOLEAN, UINT32 or NOTHING;
 *   FALLIBLE   TRUE when its last argument is an error slot;
 *   CHANNEL    TRUE when it names a channel (a number or a channel object).
 *
 * Plain preprocessor data: C and C++ both include it. */
#pragma once

#define CALL_VERSION_BASE "RYN_1.876"
#define CALL_VERSION_LIMIT "RYN_6.6"

#define CALL_OPS(X)                                                                                      \
  X (SYSTEM_NEW,                 ryn_system_new,                 CALL_VERSION_BASE,  OBJECT,       OBJECT,  TRUE,  FALSE) \
  X (SYSTEM_GET_CAPS,            ryn_system_get_caps,            CALL_VERSION_BASE,  OBJECT,       OBJECT,  TRUE,  FALSE) \
  X (MAP_NEW,                    ryn_map_new,                    CALL_VERSION_BASE,  MAP_BUILDING, OBJECT,  FALSE, FALSE) \
  X (MAP_GET_BOOLEAN,            ryn_map_get_boolean,            CALL_VERSION_BASE,  OBJECT,       BOOLEAN, FALSE, FALSE) \
  X (MAP_CONTAINS,               ryn_map_contains,               CALL_VERSION_BASE,  OBJECT,       BOOLEAN, FALSE, FALSE) \
  X (MAP_SET_UINT32,             ryn_map_set_uint32,             CALL_VERSION_BASE,  MAP_BUILDING, NOTHING, FALSE, FALSE) \
  X (MAP_SET_BOOLEAN,            ryn_map_set_boolean,            CALL_VERSION_BASE,  MAP_BUILDING, NOTHING, FALSE, FALSE) \
  X (MAP_SET_STRING,             ryn_map_set_string,             CALL_VERSION_BASE,  MAP_BUILDING, NOTHING, FALSE, FALSE) \
  X (MAP_SET_DOUBLE,             ryn_map_set_double,             CALL_VERSION_BASE,  MAP_BUILDING, NOTHING, FALSE, FALSE) \
  X (CHANNEL_GET,                ryn_channel_get,                CALL_VERSION_BASE,  OBJECT,       OBJECT,  TRUE,  TRUE)  \
  X (CHANNEL_GET_ID,             ryn_channel_get_id,             CALL_VERSION_BASE,  OBJECT,       UINT32,  FALSE, TRUE)  \
  X (CHANNEL_SET_SETTINGS,       ryn_channel_set_settings,       CALL_VERSION_BASE,  APPLYING,     BOOLEAN, TRUE,  TRUE)  \
  X (CHANNEL_SET_STREAM_PROFILE, ryn_channel_set_stream_profile, CALL_VERSION_BASE,  APPLYING,     BOOLEAN, TRUE,  TRUE)  \
  X (MODE_NEW,                   ryn_mode_new,                   CALL_VERSION_BASE,  OBJECT,       OBJECT,  TRUE,  FALSE) \
  X (MODE_APPLY,                 ryn_mode_apply,                 CALL_VERSION_BASE,  APPLYING,     BOOLEAN, TRUE,  FALSE) \
  X (STREAM_SET_LIMIT,           ryn_stream_set_limit,           CALL_VERSION_LIMIT, APPLYING,     BOOLEAN, TRUE,  FALSE)
