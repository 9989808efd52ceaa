#include "output_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "line_buffer.h"

namespace {

const int max_links = 40;  // the kernel's limit on links followed in one name

// Reads a setting into *value unless it is read already; 0, or the errno of an open refused for
// lack of a descriptor.
int read_setting(const char *path, int *value) {
    if (*value >= 0) return 0;
    FILE *f = fopen(path, "r");
    if (f == nullptr) {
        if (errno == EMFILE || errno == ENFILE) return errno;
        *value = 0;
        return 0;
    }
    if (fscanf(f, "%d", value) != 1 || *value < 0) *value = 0;
    fclose(f);
    return 0;
}

// A NUL-terminated copy of the buffer's bytes in the buffer itself.
bool terminate(line_buffer *b) {
    if (!line_append_byte(b, '\0')) return false;
    b->length--;
    return true;
}

const char *folder_path(const line_buffer *resolved) {
    return resolved->length == 0 ? "." : resolved->data;
}

// The folder above `resolved`, which names a folder reached without links (rule 3), so that
// dropping its last step is the same as following "..".
bool step_up(line_buffer *r) {
    const char *d = r->data;
    size_t n = r->length;
    bool at_dots = n == 2 ? memcmp(d, "..", 2) == 0 : n > 2 && memcmp(d + n - 3, "/..", 3) == 0;
    if (n == 0) return line_append(r, "..", 2) && terminate(r);
    if (at_dots) return line_append(r, "/..", 3) && terminate(r);
    if (n == 1 && d[0] == '/') return true;
    while (n > 0 && d[n - 1] != '/') n--;
    // "a" becomes "", "/a" becomes "/", "a/b" becomes "a".
    r->length = n > 1 ? n - 1 : n;
    return terminate(r);
}

// Whether rule 2 lets the walk follow a link that lives in a folder.
bool may_follow(const struct stat *link, const struct stat *folder, uid_t user) {
    const bool shared = (folder->st_mode & S_ISVTX) && (folder->st_mode & S_IWOTH);
    return !shared || link->st_uid == user || link->st_uid == folder->st_uid;
}

// The link's contents, NUL-terminated, in *out.
int read_link(const char *path, off_t size_hint, line_buffer *out) {
    size_t room = size_hint > 0 ? static_cast<size_t>(size_hint) + 1 : 256;
    for (;;) {
        out->length = 0;
        if (!line_reserve(out, room)) return ENOMEM;
        ssize_t n = readlink(path, out->data, out->capacity);
        if (n < 0) return errno;
        if (static_cast<size_t>(n) < out->capacity) {
            out->length = static_cast<size_t>(n);
            return terminate(out) ? 0 : ENOMEM;
        }
        room = out->capacity * 2;  // it may have grown since it was looked at
    }
}

struct walk {
    line_buffer resolved = {nullptr, 0, 0};  // the folder reached so far ("" the working one)
    line_buffer rest = {nullptr, 0, 0};  // what is left of the name to walk
    line_buffer scratch = {nullptr, 0, 0};
    ~walk() {
        line_release(&resolved);
        line_release(&rest);
        line_release(&scratch);
    }
};

// Takes the resolved folder and the last step as the target.
int finish(walk *w, const char *step, size_t n, output_target *out) {
    size_t folder_length = w->resolved.length;
    if (folder_length != 0 && w->resolved.data[folder_length - 1] != '/') {
        if (!line_append_byte(&w->resolved, '/')) return ENOMEM;
        folder_length++;
    }
    if (!line_append(&w->resolved, step, n) || !terminate(&w->resolved)) return ENOMEM;
    out->base_offset = folder_length;
    out->path = w->resolved.data;
    w->resolved = line_buffer{nullptr, 0, 0};
    return 0;
}

// Replaces the walked part of w->rest, up to `end`, by the link's contents.
int splice_link(walk *w, size_t end) {
    line_buffer *link = &w->scratch;
    if (link->length == 0) return ENOENT;
    if (!line_append(link, w->rest.data + end, w->rest.length - end) || !terminate(link))
        return ENOMEM;
    line_buffer old = w->rest;
    w->rest = *link;
    *link = old;
    if (w->rest.data[0] == '/') {
        w->resolved.length = 0;
        if (!line_append_byte(&w->resolved, '/') || !terminate(&w->resolved)) return ENOMEM;
    }
    return 0;
}

}  // namespace

sticky_rules current_sticky_rules(void) { return sticky_rules{geteuid(), -1, -1}; }

int read_sticky_settings(sticky_rules *rules) {
    int e = read_setting("/proc/sys/fs/protected_regular", &rules->protected_regular);
    return e != 0 ? e : read_setting("/proc/sys/fs/protected_fifos", &rules->protected_fifos);
}

int resolve_output_target(const char *name, uid_t user, output_target *out) {
    *out = output_target{};
    walk w;
    const size_t name_length = strlen(name);
    if (name_length == 0) return ENOENT;
    if (!line_append(&w.rest, name, name_length) || !terminate(&w.rest) || !terminate(&w.resolved))
        return ENOMEM;
    if (name[0] == '/' && (!line_append_byte(&w.resolved, '/') || !terminate(&w.resolved)))
        return ENOMEM;
    int links = 0;
    size_t pos = 0;
    for (;;) {
        const char *rest = w.rest.data;
        while (pos < w.rest.length && rest[pos] == '/') pos++;
        if (pos == w.rest.length) return EISDIR;  // the name ends with a folder
        size_t end = pos;
        while (end < w.rest.length && rest[end] != '/') end++;
        size_t after = end;
        while (after < w.rest.length && rest[after] == '/') after++;
        const bool last = after == w.rest.length;
        const char *step = rest + pos;
        const size_t n = end - pos;
        const bool dot = n == 1 && step[0] == '.';
        const bool dots = n == 2 && step[0] == '.' && step[1] == '.';
        if (last && (dot || dots || end != w.rest.length)) return EISDIR;
        if (dot || dots) {
            if (dots && !step_up(&w.resolved)) return ENOMEM;
            pos = end;
            continue;
        }

        // The step as a path of its own, in scratch.
        line_buffer *candidate = &w.scratch;
        candidate->length = 0;
        bool slash = w.resolved.length != 0 && w.resolved.data[w.resolved.length - 1] != '/';
        if (!line_append(candidate, w.resolved.data, w.resolved.length) ||
            (slash && !line_append_byte(candidate, '/')) || !line_append(candidate, step, n) ||
            !terminate(candidate))
            return ENOMEM;
        struct stat st;
        if (lstat(candidate->data, &st) != 0) {
            int e = errno;
            if (e != ENOENT || !last) return e;
            if (stat(folder_path(&w.resolved), &out->folder_st) != 0) return errno;
            return finish(&w, step, n, out);
        }
        if (S_ISLNK(st.st_mode)) {
            if (++links > max_links) return ELOOP;
            struct stat folder;
            if (stat(folder_path(&w.resolved), &folder) != 0) return errno;
            if (!may_follow(&st, &folder, user)) return EACCES;
            // scratch is read as the candidate's path, then filled with the link's contents.
            line_buffer link = {nullptr, 0, 0};
            int e = read_link(candidate->data, st.st_size, &link);
            if (e != 0) {
                line_release(&link);
                return e;
            }
            line_release(candidate);
            *candidate = link;
            e = splice_link(&w, end);
            if (e != 0) return e;
            pos = 0;
            continue;
        }
        if (last) {
            if (stat(folder_path(&w.resolved), &out->folder_st) != 0) return errno;
            out->exists = 1;
            out->st = st;
            return finish(&w, step, n, out);
        }
        if (!S_ISDIR(st.st_mode)) return ENOTDIR;
        line_buffer old = w.resolved;
        w.resolved = *candidate;
        *candidate = old;
        pos = end;
    }
}

int check_target_writable(const output_target *t, const sticky_rules *rules) {
    if (!t->exists) return 0;
    const struct stat *st = &t->st;
    const struct stat *folder = &t->folder_st;
    if (S_ISDIR(st->st_mode)) return EISDIR;
    // The kernel's rule for opening another user's file with O_CREAT in a sticky folder, which
    // "wb" did and the run's own checks now stand in for.
    if (folder->st_mode & S_ISVTX) {
        const int setting = S_ISREG(st->st_mode)    ? rules->protected_regular
                            : S_ISFIFO(st->st_mode) ? rules->protected_fifos
                                                    : 0;
        const bool others = st->st_uid != rules->user && st->st_uid != folder->st_uid;
        if (others && (((folder->st_mode & S_IWOTH) && setting >= 1) ||
                       ((folder->st_mode & S_IWGRP) && setting >= 2)))
            return EACCES;
        // Only the file's owner, the folder's, or a privileged user may rename over it.
        if (S_ISREG(st->st_mode) && rules->user != 0 && st->st_uid != rules->user &&
            folder->st_uid != rules->user)
            return EPERM;
    }
    if (S_ISREG(st->st_mode) && faccessat(AT_FDCWD, t->path, W_OK, AT_EACCESS) != 0) return errno;
    return 0;
}

void free_output_target(output_target *t) {
    free(t->path);
    t->path = nullptr;
}
