/* A C host of the probe library: loads it and calls its one exported function. */
#include <stdio.h>

#include "tw/core/export_macro.h"

TW_EXPORT int tw_probe_run(void);

int main(void) {
  int rc = tw_probe_run();
  if (rc != 0) fprintf(stderr, "tw_probe_run failed: %d\n", rc);
  return rc;
}
