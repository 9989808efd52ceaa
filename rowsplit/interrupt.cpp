#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include "cli.h"
#include "file_table.h"

static volatile sig_atomic_t stop_signal = 0;

static const int stop_signals[] = {SIGINT, SIGTERM, SIGHUP};

static void note_stop(int sig) {
    stop_signal = sig;
    feed_stop_requested = 1;
}

void install_stop_handlers(void) {
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, nullptr);

    struct sigaction catcher = {};
    catcher.sa_handler = note_stop;
    sigemptyset(&catcher.sa_mask);
    for (int sig : stop_signals) sigaddset(&catcher.sa_mask, sig);
    catcher.sa_flags = 0;  // no SA_RESTART: a blocked read must return with EINTR
    for (int sig : stop_signals) {
        struct sigaction old;
        if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        sigaction(sig, &catcher, nullptr);
    }
}

void stop_if_requested(void) {
    if (!feed_stop_requested || !call_remove_files) return;
    int sig = stop_signal != 0 ? stop_signal : SIGTERM;
    cleanup();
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
