// How rowsplit ends when it is told to stop (Ctrl-C, kill, a closed terminal): like any failed
// run it leaves none of its files behind, and then it dies by the signal that stopped it, so that
// the shell and any parent see that signal and not an ordinary exit status.
#ifndef ROWSPLIT_INTERRUPT_H
#define ROWSPLIT_INTERRUPT_H

// Catches SIGINT, SIGTERM and SIGHUP (each unless it was ignored when the program started, as
// nohup and background jobs arrange) and ignores SIGXFSZ, so that a write past a file size limit
// fails with EFBIG and takes the failure path instead of killing the process with its files.
// The handler does nothing but note the signal and set feed_stop_requested; it is installed
// without SA_RESTART, so a read that blocks is ended by the signal.
void install_stop_handlers(void);

// When a stop signal has been noted and the run has not yet ended well: removes the run's files
// exactly as a failure would (cleanup), then ends the process by that signal with its default
// action. Otherwise returns at once. Called after each piece of input and before each output file
// is created.
void stop_if_requested(void);

#endif
