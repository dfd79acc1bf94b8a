/* What the feature flag tests expect of the client on the bus: its flag, its
 * log lines, and the stand-in service's option that sets the flag. */
#pragma once

#include <string>
#include <vector>

#include "test-lines.h"
#include "test-log.h"

inline constexpr char FLAG[] = "pass_signed_video_default";

inline const std::string GET_FAILED = "Failed to get feature flag 'pass_signed_video_default': ";
inline const std::string HANDLER_WARNING = "failed to get value of 'pass_signed_video_default' feature flag";

using test_log::expect_problems;
using test_log::Problem;
using test_log::warning;

inline Problem
critical_get_failed (const std::string &detail = "")
{
  return test_log::critical_prefix (GET_FAILED, detail);
}

inline Problem
critical_no_bus ()
{
  return test_log::critical_prefix (kNoBusCritical);
}

inline std::vector<std::string>
flag_option (bool value)
{
  return { "--flag", std::string (FLAG) + (value ? "=true" : "=false") };
}
