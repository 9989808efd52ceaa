// How rowsplit is told to stop (Ctrl-C, Ctrl-\, kill, a closed terminal, a CPU-time limit): the
// handler only notes the signal; the run then fails like any other, removing its temporary files,
// and at last dies by the signal that stopped it, so that the shell and any parent see that
// signal and not an ordinary exit status.
//
// 1. The noted signal is the only state of the run that is not in its context: a handler can
//    reach nothing else.
#ifndef ROWSPLIT_INTERRUPT_H
#define ROWSPLIT_INTERRUPT_H

// Catches SIGINT, SIGTERM, SIGHUP, SIGQUIT and SIGXCPU (each unless it was ignored when the
// program started, as nohup and background jobs arrange) and ignores SIGXFSZ, so that a write past
// a file size limit fails with EFBIG and takes the failure path instead of killing the process.
// The handler notes the signal and asks the feed to stop (request_feed_stop), which also wakes a
// read that waits for input; it is installed without SA_RESTART, so a write or an open that
// blocks is ended by the signal too.
void install_stop_handlers(void);

// Ignores SIGPIPE, so that a reader leaving a FIFO the run writes to makes the write fail, and the
// run with it, instead of killing the process.
void ignore_broken_pipes(void);

// Whether a stop signal has been noted.
bool stop_requested(void);

// Ends the process by the noted signal, with its default action.
[[noreturn]] void die_by_stop_signal(void);

#endif
