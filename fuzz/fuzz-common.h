/* What the fuzz targets share: a log capture that turns any line the target
 * did not expect into a crash the fuzzer reports, and GVariants built from
 * raw input bytes. */
#pragma once

#include <glib.h>

#include "log-level.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

/* Every fuzz target defines these two (libFuzzer's interface); the corpus
 * driver calls them without libFuzzer. */
extern "C" int LLVMFuzzerInitialize (int *argc, char ***argv);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t *data, size_t size);

namespace fuzz {

/* A line: its level (G_LOG_LEVEL_CRITICAL, _WARNING, ...) and message. */
using LogLine = ::LogLine;

/* Installs the capture (once per process). Debug and info lines are dropped. */
void log_install ();
/* Lines at warning severity or above since the last call; clears them. */
std::vector<LogLine> log_take ();

/* Aborts with the message on stderr: the fuzzer reports it with the input. */
[[noreturn]] void fail (const char *format, ...) G_GNUC_PRINTF (1, 2);

/* A variant of any type, made from the input the way GDBus hands over a
 * message body that it has not checked: g_variant_new_from_data, untrusted.
 *
 * The first byte chooses the type. Below the number of fixed_types it names
 * one of them and the rest of the input is the data. Otherwise the bytes up
 * to the next zero byte are a type string, and what follows the zero is the
 * data; a type string that is not valid, or not a definite type, gives NULL.
 * The variant is a full reference (not floating). */
GVariant *variant_from_input (const uint8_t *data, size_t size,
                              const char *const *fixed_types, size_t n_fixed_types);

}  // namespace fuzz
