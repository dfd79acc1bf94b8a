/* What the plug-in's own sources share and nobody else includes: the
 * assertion that names the plain function, text equality, an error's
 * message, and owning pointers (GLib errors here; the video library's
 * objects in ryn-ptr.h). Nothing here knows the video library. */
#pragma once

#include <glib-object.h>

/* GLib's assertion message with the plain function name: in C++ GLib's own
 * g_assert names the whole signature (__PRETTY_FUNCTION__). Never compiled out. */
#define plugin_assert(expr) plugin_assert_check (__func__, expr, #expr)

/* The same, naming func: for a check that a helper makes on behalf of the
 * function whose contract it is (the entry point's check of each element of
 * the host's "channels" array). */
#define plugin_assert_in(func, expr) plugin_assert_check (func, expr, #expr)

/* Each form above spells out its expression itself: the text is the
 * expression as written, NULL included, not as the preprocessor expands it. */
#define plugin_assert_check(func, expr, text)                                  \
  do {                                                                         \
    if (G_LIKELY (expr)) {                                                     \
    } else {                                                                   \
      g_assertion_message_expr (G_LOG_DOMAIN, __FILE__, __LINE__, func, text); \
    }                                                                          \
  } while (0)

/* Whole-text, case-sensitive equality, as g_strcmp0 () == 0 gives for two
 * texts; a null text equals only another null text. Inline, so that the
 * comparisons made for every notification cost a few instructions per
 * character instead of a call. */
constexpr bool
plugin_text_equal (const gchar *a, const gchar *b)
{
  if (a == nullptr || b == nullptr)
    return a == b;
  while (*a != '\0' && *a == *b) {
    a++;
    b++;
  }
  return *a == *b;
}

/* An error's message for a log line, or "(null)" when an operation failed
 * without setting its error. */
inline const gchar *
plugin_error_message (const GError *error)
{
  return error != nullptr ? error->message : "(null)";
}

/* The release function of a type an out-parameter slot (unique_gout_ptr)
 * may hold; PLUGIN_DEFINE_GPTR_DELETER names it, once per type. Locals and
 * members own through g_autoptr, g_autofree and g_auto. */
template <typename T>
struct gptr_deleter;

#define PLUGIN_DEFINE_GPTR_DELETER(Type, release) \
  template <> struct gptr_deleter<Type> { void operator() (Type *ptr) const noexcept { release (ptr); } }

PLUGIN_DEFINE_GPTR_DELETER (GError, g_error_free);

/* An out-parameter such as an error slot: empty until an operation stores
 * an object through out(), released when it goes out of scope. out() empties
 * the slot first, the way WebKit's outPtr() does: an operation always gets an
 * empty slot, also when the slot serves a second call, and what the first
 * call stored is released, not overwritten. */
template <typename T>
class unique_gout_ptr {
 public:
  unique_gout_ptr () = default;
  unique_gout_ptr (const unique_gout_ptr &) = delete;
  unique_gout_ptr &operator= (const unique_gout_ptr &) = delete;
  ~unique_gout_ptr () { reset (); }

  /* The slot to hand to an operation, emptied. */
  T **out () noexcept
  {
    reset ();
    return &ptr_;
  }
  /* Releases what the slot holds, if anything. */
  void reset () noexcept
  {
    if (ptr_ != nullptr)
      gptr_deleter<T> () (ptr_);
    ptr_ = nullptr;
  }
  T *get () const noexcept { return ptr_; }
  T *operator-> () const noexcept { return ptr_; }
  explicit operator bool () const noexcept { return ptr_ != nullptr; }

 private:
  T *ptr_ = nullptr;
};

using error_slot = unique_gout_ptr<GError>;
