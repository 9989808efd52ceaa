// Design note.
//  1. Only standard error is written, and a failed write is ignored: the display never changes
//     the results, the messages or the exit status.
//  2. On a terminal one line is redrawn in place (carriage return, erase to the end) at most
//     ten times a second and erased at the end, so no message is printed over it.
//  3. Elsewhere (a log file) a plain line now and then, and nothing to erase.
//  4. One display at a time, driven from the thread that reads or resolves the input.
#include "progress.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>

long progress_line_interval_ms = 5000;

struct progress {
    const char *name;
    long long total;
    unsigned long long done;
    unsigned long long offset;  // bytes done before those that updates count
    int terminal;
    int shown;  // a line is on the terminal
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point last;
};

namespace {

progress the_display;

void put_size(char *out, size_t room, double bytes) {
    const double mib = 1024.0 * 1024.0;
    if (bytes >= 1024.0 * mib)
        snprintf(out, room, "%.1f GiB", bytes / (1024.0 * mib));
    else if (bytes >= mib)
        snprintf(out, room, "%.1f MiB", bytes / mib);
    else
        snprintf(out, room, "%.1f KiB", bytes / 1024.0);
}

void put_duration(char *out, size_t room, double seconds) {
    unsigned long s = static_cast<unsigned long>(seconds + 0.5);
    if (s >= 3600)
        snprintf(out, room, "%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(out, room, "%lu:%02lu", s / 60, s % 60);
}

void draw(progress *p, std::chrono::steady_clock::time_point now) {
    double elapsed = std::chrono::duration<double>(now - p->start).count();
    double rate = elapsed > 0 ? static_cast<double>(p->done) / elapsed : 0;
    char done[32], total[32], speed[32], left[32], line[256];
    put_size(done, sizeof done, static_cast<double>(p->done));
    put_size(speed, sizeof speed, rate);
    if (p->total >= 0) {
        put_size(total, sizeof total, static_cast<double>(p->total));
        double remaining = static_cast<double>(p->total) - static_cast<double>(p->done);
        if (rate > 0 && remaining > 0)
            put_duration(left, sizeof left, remaining / rate);
        else
            snprintf(left, sizeof left, "0:00");
        int percent = p->total > 0 ? static_cast<int>(100.0 * static_cast<double>(p->done) /
                                                      static_cast<double>(p->total))
                                   : 100;
        snprintf(line, sizeof line, "%s%s: %s of %s (%d%%), %s/s, %s left%s",
                 p->terminal ? "\r" : "", p->name, done, total, percent, speed, left,
                 p->terminal ? "\033[K" : "\n");
    } else {
        snprintf(line, sizeof line, "%s%s: %s, %s/s%s", p->terminal ? "\r" : "", p->name, done,
                 speed, p->terminal ? "\033[K" : "\n");
    }
    ssize_t ignored = write(2, line, strlen(line));
    (void)ignored;
    p->shown = p->terminal;
    p->last = now;
}

void draw_if_due(progress *p) {
    auto now = std::chrono::steady_clock::now();
    long interval = p->terminal ? 100 : progress_line_interval_ms;
    if (now - p->last >= std::chrono::milliseconds(interval)) draw(p, now);
}

}  // namespace

progress *progress_start(const char *name, long long total) {
    progress *p = &the_display;
    p->name = name;
    p->total = total;
    p->done = 0;
    p->offset = 0;
    p->terminal = isatty(2);
    p->shown = 0;
    p->start = p->last = std::chrono::steady_clock::now();
    return p;
}

void progress_update(progress *p, unsigned long long done) {
    p->done = p->offset + done;
    draw_if_due(p);
}

void progress_tick(progress *p) { draw_if_due(p); }

void progress_show(unsigned long done, void *meter) {
    progress_update(static_cast<progress *>(meter), done);
}

void progress_count_from(progress *p, unsigned long long done) {
    p->offset = done;
    p->done = done;
}

void progress_end(progress *p) {
    if (p->shown) {
        ssize_t ignored = write(2, "\r\033[K", 4);
        (void)ignored;
    }
    p->shown = 0;
}
