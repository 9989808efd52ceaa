#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "feed.h"

static volatile sig_atomic_t stop_signal = 0;

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXCPU};

static void note_stop(int sig) {
    stop_signal = sig;
    // Also wakes a read that waits for input, so that a stop landing just before it blocks
    // still ends the run at once.
    request_feed_stop(sig);
}

static void ignore(int sig) {
    struct sigaction ignored = {};
    ignored.sa_handler = SIG_IGN;
    sigemptyset(&ignored.sa_mask);
    sigaction(sig, &ignored, nullptr);
}

void install_stop_handlers(void) {
    ignore(SIGXFSZ);
    struct sigaction catcher = {};
    catcher.sa_handler = note_stop;
    sigemptyset(&catcher.sa_mask);
    for (int sig : stop_signals) sigaddset(&catcher.sa_mask, sig);
    catcher.sa_flags = 0;  // no SA_RESTART: a blocked call must return with EINTR
    for (int sig : stop_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &catcher, nullptr);
    }
}

void ignore_broken_pipes(void) { ignore(SIGPIPE); }

bool stop_requested(void) { return stop_signal != 0; }

void die_by_stop_signal(void) {
    int sig = stop_signal != 0 ? stop_signal : SIGTERM;
    // The default action of each of these signals ends the process; it has to be restored and
    // the signal unblocked (it may be delivered while its own handler's mask holds it) before it
    // is raised again.
    struct sigaction deflt = {};
    deflt.sa_handler = SIG_DFL;
    sigemptyset(&deflt.sa_mask);
    sigaction(sig, &deflt, nullptr);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, sig);
    sigprocmask(SIG_UNBLOCK, &only, nullptr);
    raise(sig);
    _exit(128 + sig);
}
