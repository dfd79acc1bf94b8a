/* Objects for the converter tests that a well-behaved host never hands over. */
#pragma once

#include <glib-object.h>

#include <memory>

#include "test-ptr.h"

G_BEGIN_DECLS

/* A channel-like object with properties whose getters break the GValue
 * contract: "broken-boolean", "broken-uint", "broken-int", "broken-string"
 * and "broken-array" (boxed G_TYPE_ARRAY) leave the value unset. Also
 * "text", a plain string property (default "on"), and "static-text", a
 * read-only string handed out without a copy (see pm_rogue_set_static_text). */
#define PM_TYPE_ROGUE (pm_rogue_get_type ())
G_DECLARE_FINAL_TYPE (PmRogue, pm_rogue, PM, ROGUE, GObject)

PmRogue *pm_rogue_new (void);
/* "static-text" gives this very pointer to readers; the caller keeps it alive. */
void pm_rogue_set_static_text (PmRogue *self, const gchar *text);

G_END_DECLS
