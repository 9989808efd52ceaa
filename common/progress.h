// The --progress display: how much of an input has been read, on standard error only.
#ifndef BRINDLE_PROGRESS_H
#define BRINDLE_PROGRESS_H

struct progress;

// Milliseconds between two plain lines when standard error is not a terminal. On a terminal
// the line is redrawn in place at most every 100 ms.
extern long progress_line_interval_ms;

// Starts the display for one input; `total` is its size in bytes, or -1 when it is not known
// (a pipe). Nothing is shown before the first interval has passed.
progress *progress_start(const char *name, long long total);
// The bytes done so far; redraws when the interval has passed.
void progress_update(progress *p, unsigned long long done);
// A feed's on_block callback: progress_update on the progress `meter`.
void progress_show(unsigned long done, void *meter);
// The updates that follow count their bytes after the `done` bytes already read.
void progress_count_from(progress *p, unsigned long long done);
// Redraws with the last count when the interval has passed (time goes on while a read waits).
void progress_tick(progress *p);
// Ends the display; on a terminal the line is cleared.
void progress_end(progress *p);

#endif
