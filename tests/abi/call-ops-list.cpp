/* Prints the operations of call-ops.h, one a line: "NAME VERSION". With
 * --call it prints nothing and makes one call of the library (ryn_map_new),
 * for a check that runs it under the tracer. */
#include "call-ops.h"
#include "ryn.h"

#include <stdio.h>
#include <string.h>

int
main (int argc, char **argv)
{
  if (argc > 1 && strcmp (argv[1], "--call") == 0) {
    RynMap *map = ryn_map_new ();
    if (map == nullptr)
      return 1;
    g_object_unref (map);
    return 0;
  }
#define CALL_OP_PRINT(ID, NAME, VERSION, KIND, RETURNS, FALLIBLE, CHANNEL) \
  printf ("%s %s\n", #NAME, VERSION);
  CALL_OPS (CALL_OP_PRINT)
#undef CALL_OP_PRINT
  return fflush (stdout) == 0 ? 0 : 1;
}
