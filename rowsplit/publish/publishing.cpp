#include "publishing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "output_file.h"
#include "output_name.h"

namespace {

// How many other names a kept file may try when its name is taken by a file not of this run.
const unsigned max_variants = 100;

// Where an entry stands while publishing.
enum publish_step {
    NOT_YET = 0,
    LINKED,  // the target has its kept file, a second name
    TO_MOVE,  // the target is to be moved to its kept name just before the rename
    MOVED,  // the target was moved aside to its kept name
    RENAMED,  // the temporary file is at the target's name
};

struct publishing {
    file_table *t;
    publish_step *steps;
};

bool cannot_link(int e) { return e == EPERM || e == EXDEV || e == EMLINK || e == ENOTSUP; }

// Gives an entry's target its kept file (rule 2), unless there is nothing at the target's name.
int keep(publishing *p, size_t i) {
    file_entry *e = &p->t->file_array[i];
    const int folder = folder_fd(p->t, e);
    struct stat st;
    if (fstatat(folder, target_base(e), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? 0 : errno;
    // A rename cannot replace a folder, and moving one aside would let the run go on over it.
    if (S_ISDIR(st.st_mode)) return EISDIR;
    for (unsigned variant = 0; variant < max_variants; variant++) {
        char *kept = make_kept_name(target_base(e), p->t->token, variant, p->t->name_max);
        if (kept == nullptr) return ENOMEM;
        int err = keep_target(folder, target_base(e), kept);
        if (err == 0 || cannot_link(err)) {
            e->kept_name = kept;
            p->steps[i] = err == 0 ? LINKED : TO_MOVE;
            return 0;
        }
        free(kept);
        if (err != EEXIST) return err;
    }
    return EEXIST;
}

// Renames an entry's temporary file over its target, moving the target aside first where it has
// no second name.
int replace(publishing *p, size_t i) {
    file_entry *e = &p->t->file_array[i];
    const int folder = folder_fd(p->t, e);
    if (p->steps[i] == TO_MOVE) {
        int err = rename_in(folder, target_base(e), e->kept_name);
        if (err != 0) return err;
        p->steps[i] = MOVED;
    }
    int err = rename_in(folder, e->temp_name, target_base(e));
    if (err != 0) return err;
    p->steps[i] = RENAMED;
    p->t->folders.folders[e->folder].received = true;
    return 0;
}

// Rule 3: every entry back as it was before publishing, its temporary file where it was.
void roll_back(publishing *p) {
    file_table *t = p->t;
    for (size_t i = t->file_array_size; i-- > 0;) {
        file_entry *e = &t->file_array[i];
        if (e->temp_name == nullptr) continue;
        const int folder = folder_fd(t, e);
        switch (p->steps[i]) {
            case RENAMED:
                // The new file goes back to its temporary name, for remove_files to remove, and
                // the old one (if any) back to the target's name.
                if (rename_in(folder, target_base(e), e->temp_name) != 0)
                    remove_if_same(folder, target_base(e), e->device, e->inode);
                if (e->kept_name != nullptr) rename_in(folder, e->kept_name, target_base(e));
                break;
            case MOVED: rename_in(folder, e->kept_name, target_base(e)); break;
            case LINKED: unlinkat(folder, e->kept_name, 0); break;
            case TO_MOVE:
            case NOT_YET: break;
        }
        p->steps[i] = NOT_YET;
        free(e->kept_name);
        e->kept_name = nullptr;
    }
    // The names put back are made durable as far as they can be; the run fails all the same.
    size_t failed = 0;
    if (t->sync) sync_folders(&t->folders, &failed);
}

split_status fail(publishing *p, size_t i, int err) {
    roll_back(p);
    if (err == EINTR) return split_fail(SPLIT_STOPPED);
    return err == ENOMEM ? split_fail(SPLIT_NO_MEMORY)
                         : split_fail(SPLIT_WRITE_FAILED, err, p->t->file_array[i].file_name);
}

// The path of `name` in the folder of the entry's target, as the target's own path gives it; null
// when memory ran out.
char *path_in_folder(const file_entry *e, const char *name) {
    const size_t n = strlen(name);
    char *path = static_cast<char *>(malloc(e->target_base + n + 1));
    if (path == nullptr) return nullptr;
    memcpy(path, e->target, e->target_base);
    memcpy(path + e->target_base, name, n + 1);
    return path;
}

// A failure of a folder's own (its lock, its sync): everything rolled back, and the message names
// the folder as the names of its files give it ("." for the working folder).
split_status folder_failure(publishing *p, size_t folder, int err) {
    file_table *t = p->t;
    for (size_t i = 0; i < t->file_array_size && t->failed_folder == nullptr; i++) {
        const file_entry *e = &t->file_array[i];
        if (e->folder == folder && e->target != nullptr)
            t->failed_folder = e->target_base != 0 ? path_in_folder(e, "") : path_in_folder(e, ".");
    }
    split_status s = fail(p, 0, err);
    if (s.code == SPLIT_WRITE_FAILED) s.name = t->failed_folder;
    return s.name != nullptr || s.code != SPLIT_WRITE_FAILED ? s : split_fail(SPLIT_NO_MEMORY);
}

}  // namespace

split_status publish_files(file_table *t) {
    if (t->file_array_size == 0) {
        t->call_remove_files = 0;
        return split_ok();
    }
    publishing p{t, static_cast<publish_step *>(calloc(t->file_array_size, sizeof(publish_step)))};
    if (p.steps == nullptr) return split_fail(SPLIT_NO_MEMORY);
    size_t folder = 0;
    int err = lock_folders(&t->folders, t->stop_requested, &folder);
    split_status s = split_ok();
    if (err != 0) s = folder_failure(&p, folder, err);
    // A stop that came while another run held a folder ends this one before anything changes.
    if (s.code == SPLIT_OK && stopping(t)) s = fail(&p, 0, EINTR);
    for (size_t i = 0; s.code == SPLIT_OK && i < t->file_array_size; i++) {
        if (t->file_array[i].temp_name == nullptr) continue;
        err = keep(&p, i);
        if (err != 0) s = fail(&p, i, err);
    }
    for (size_t i = 0; s.code == SPLIT_OK && i < t->file_array_size; i++) {
        if (t->file_array[i].temp_name == nullptr) continue;
        err = replace(&p, i);
        if (err != 0) s = fail(&p, i, err);
    }
    if (s.code == SPLIT_OK && t->sync && (err = sync_folders(&t->folders, &folder)) != 0)
        s = folder_failure(&p, folder, err);
    if (s.code == SPLIT_OK) {
        for (size_t i = 0; i < t->file_array_size; i++) {
            file_entry *e = &t->file_array[i];
            if (e->temp_name == nullptr) continue;
            // A kept file that cannot be removed stays behind under its name (rule 4 says what
            // it is); the run's output is in place all the same.
            if (e->kept_name != nullptr && unlinkat(folder_fd(t, e), e->kept_name, 0) != 0 &&
                t->kept_left == nullptr) {
                t->kept_left_error = errno;
                t->kept_left = path_in_folder(e, e->kept_name);
            }
            free(e->kept_name);
            e->kept_name = nullptr;
            free(e->temp_name);
            e->temp_name = nullptr;
        }
        t->call_remove_files = 0;
    }
    free(p.steps);
    return s;
}
