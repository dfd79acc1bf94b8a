/*
 * Defines a GObject with five readable properties that yield an unset value and two string
 * properties that yield real ones. Class set-up registers them, and GObject then routes reads and
 * writes by property id through the two switch functions. The object owns "text": the setter
 * replaces it and finalize frees it. The other string is borrowed and changes only through its own
 * function, outside the property system.
 */
#include "test-objects.h"

struct _PmRogue {
  GObject parent_instance;
  gchar *text;
  // Borrowed, so finalize leaves it alone; null until pm_rogue_set_static_text is called, since
  // GObject zero-fills instances.
  const gchar *static_text;
};

G_DEFINE_TYPE (PmRogue, pm_rogue, G_TYPE_OBJECT)

enum {
  // GObject reserves id 0, so real properties start at 1.
  PROP_0,
  PROP_BROKEN_BOOLEAN,
  PROP_BROKEN_UINT,
  PROP_BROKEN_INT,
  PROP_BROKEN_STRING,
  PROP_BROKEN_ARRAY,
  PROP_TEXT,
  PROP_STATIC_TEXT,
};

static void
pm_rogue_get_property (GObject *object, guint prop_id, GValue *value, GParamSpec *pspec)
{
  PmRogue *self = PM_ROGUE (object);
  switch (prop_id) {
  case PROP_TEXT:
    // Copies the string, so the reader's value outlives a later change of text.
    g_value_set_string (value, self->text);
    break;
  case PROP_STATIC_TEXT:
    g_value_set_static_string (value, self->static_text);
    break;
  case PROP_BROKEN_BOOLEAN:
  case PROP_BROKEN_UINT:
  case PROP_BROKEN_INT:
  case PROP_BROKEN_STRING:
  case PROP_BROKEN_ARRAY:
    /* Hands back a value of no type at all. */
    g_value_unset (value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
pm_rogue_set_property (GObject *object, guint prop_id, const GValue *value, GParamSpec *pspec)
{
  PmRogue *self = PM_ROGUE (object);
  switch (prop_id) {
  case PROP_TEXT:
    g_free (self->text);
    self->text = g_value_dup_string (value);
    break;
  default:
    G_OBJECT_WARN_INVALID_PROPERTY_ID (object, prop_id, pspec);
  }
}

static void
pm_rogue_finalize (GObject *object)
{
  g_free (PM_ROGUE (object)->text);
  G_OBJECT_CLASS (pm_rogue_parent_class)->finalize (object);
}

static void
pm_rogue_class_init (PmRogueClass *klass)
{
  GObjectClass *object_class = G_OBJECT_CLASS (klass);
  object_class->get_property = pm_rogue_get_property;
  object_class->set_property = pm_rogue_set_property;
  object_class->finalize = pm_rogue_finalize;

  // Without the writable flag GObject refuses a write before it reaches the setter, which
  // therefore handles only "text".
  const auto flags = static_cast<GParamFlags> (G_PARAM_READABLE | G_PARAM_STATIC_STRINGS);
  g_object_class_install_property (object_class, PROP_BROKEN_BOOLEAN,
    g_param_spec_boolean ("broken-boolean", nullptr, nullptr, FALSE, flags));
  g_object_class_install_property (object_class, PROP_BROKEN_UINT,
    g_param_spec_uint ("broken-uint", nullptr, nullptr, 0, G_MAXUINT, 0, flags));
  g_object_class_install_property (object_class, PROP_BROKEN_INT,
    g_param_spec_int ("broken-int", nullptr, nullptr, G_MININT, G_MAXINT, 0, flags));
  g_object_class_install_property (object_class, PROP_BROKEN_STRING,
    g_param_spec_string ("broken-string", nullptr, nullptr, nullptr, flags));
  g_object_class_install_property (object_class, PROP_BROKEN_ARRAY,
    g_param_spec_boxed ("broken-array", nullptr, nullptr, G_TYPE_ARRAY, flags));
  // G_PARAM_CONSTRUCT makes g_object_new send the default through pm_rogue_set_property, so text
  // is "on" although init does nothing.
  g_object_class_install_property (object_class, PROP_TEXT,
    g_param_spec_string ("text", nullptr, nullptr, "on",
                         static_cast<GParamFlags> (G_PARAM_READWRITE | G_PARAM_CONSTRUCT |
                                                   G_PARAM_STATIC_STRINGS)));
  g_object_class_install_property (object_class, PROP_STATIC_TEXT,
    g_param_spec_string ("static-text", nullptr, nullptr, nullptr, flags));
}

static void
pm_rogue_init (PmRogue *)
{
}

PmRogue *
pm_rogue_new (void)
{
  return PM_ROGUE (g_object_new (PM_TYPE_ROGUE, nullptr));
}

void
pm_rogue_set_static_text (PmRogue *self, const gchar *text)
{
  self->static_text = text;
}
