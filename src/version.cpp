/* The module's name and version as plain text in its read-only data, so that
 * `strings` on the file on a device tells which release it is. */

namespace {

[[gnu::used]] constexpr char plugin_ryn_ident[] = PLUGIN_RYN_IDENT;

}  // namespace
