/* The plug-in's log lines that test programs of several suites claim. */
#pragma once

/* A plug-in that finds no system bus logs these two at start-up: the feature
 * flag client's critical (a prefix: the connection's error follows), then
 * the entry point's warning (the whole line). */
inline constexpr char kNoBusCritical[] = "Failed to establish D-Bus connection: ";
inline constexpr char kFlagInitWarning[] = "plugin-ryn: failed to initialize feature flag";
