/* Inside the stand-in host: what the object types (host.cpp) and the text
 * form of their values (host-text.cpp) share. */
#pragma once

#include <glib-object.h>

namespace host_private {

/* The value types of the host's properties. */
enum class Kind { Boolean, Int, Uint, Double, String, UintArray };

/* Fills value (not yet initialised) from text; false when the text does not
 * parse for the kind, value then stays unset. */
bool parse_value (Kind kind, const char *text, GValue *value);

}  // namespace host_private

/* The global object's "channels": an array like the lists of numbers, but of
 * channel objects, and with no text form. */
GParamSpec *host_video_conf_channels_pspec (void);
