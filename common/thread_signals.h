// Threads that a program starts for its own work leave the signals it catches to the thread
// that started them: that thread checks for a stop, and a signal is what ends its waiting
// system calls.
#ifndef BRINDLE_THREAD_SIGNALS_H
#define BRINDLE_THREAD_SIGNALS_H

#include <pthread.h>
#include <signal.h>

// While one of these lives, the calling thread blocks every signal but those a fault raises;
// threads started meanwhile begin with that mask. The old mask comes back at its end.
class signals_held {
public:
    signals_held() {
        sigset_t held;
        sigfillset(&held);
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGABRT})
            sigdelset(&held, sig);
        pthread_sigmask(SIG_BLOCK, &held, &before_);
    }
    ~signals_held() { pthread_sigmask(SIG_SETMASK, &before_, nullptr); }
    signals_held(const signals_held &) = delete;
    signals_held &operator=(const signals_held &) = delete;

private:
    sigset_t before_;
};

#endif
