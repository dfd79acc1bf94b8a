/* The library's operations by name, as scenarios, options and the prompt
 * write them. */
#pragma once

#include <glib.h>

#include <string>
#include <vector>

/* The names of the library's operations, or of those that 'fail' takes
 * (the ones with an error slot), in the library's order; and the same as
 * one text, each after separator. */
std::vector<std::string> sim_op_list (gboolean fallible_only);
std::string sim_op_names (gboolean fallible_only, const gchar *separator);
/* For a name that is no operation: " (did you mean 'NAME'?)" when it is
 * near one (of the fallible ones only, if fallible_only), else "". */
std::string sim_op_hint (const gchar *name, gboolean fallible_only);
