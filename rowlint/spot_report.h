// How rowlint words what it found: a line of text or a JSON Lines object for each spot, and the
// JSON object that closes each input. All of it goes to standard output.
#ifndef ROWLINT_SPOT_REPORT_H
#define ROWLINT_SPOT_REPORT_H

#include "spot_scan.h"

// "NAME: malformed at byte N (line L, record R): KIND" and the like. Each line begins as the
// line a plain check prints for the same spot.
void print_spot_line(const lint_spot &spot, const char *name);

// {"file":NAME,"byte":N,"line":L,"record":R,"kind":KEY}, with "message" for a library failure.
void print_spot_json(const lint_spot &spot, const char *name);

// {"file":NAME,"well_formed":B,"findings":N}, with "error" holding `reason` when it is not null
// (an input that could not be read).
void print_input_json(const char *name, int well_formed, unsigned long findings,
                      const char *reason);

#endif
