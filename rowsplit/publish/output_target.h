// The file an output name becomes, found the way opening the name for writing would find it: the
// name itself or, where a step of it is a symbolic link, where the link leads. rowsplit writes a
// temporary file in that file's folder and renames it there at the end, so it has to know that
// folder and that last step itself rather than leave the links to the kernel.
//
// 1. Links are followed wherever they stand in the name, at most 40 of them, as the kernel does.
// 2. In a folder that is sticky and world-writable a link is followed only when it belongs to the
//    running user or to the folder's owner, whatever fs.protected_symlinks says: another user may
//    plant links there, and following one would send the run's data where that user chose.
// 3. The path found holds no link: every folder step in it was a folder, not a link, when it was
//    looked at, and a ".." step only ever leads back over a step that was a folder.
#ifndef ROWSPLIT_OUTPUT_TARGET_H
#define ROWSPLIT_OUTPUT_TARGET_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

struct output_target {
    char *path = nullptr;  // owned: the file the name becomes
    size_t base_offset = 0;  // path + base_offset is its last step; before it, its folder ("" for
        // the working folder, else ending in '/')
    int exists = 0;  // something is there (never a link: links were followed)
    struct stat st;  // that file, when it exists
    struct stat folder_st;  // its folder
};

// What the kernel's sysctls say about creating over files of other users in sticky folders
// (fs.protected_regular, fs.protected_fifos: 0, 1 or 2; -1 while not read), and who runs.
struct sticky_rules {
    uid_t user;
    int protected_regular;
    int protected_fifos;
};

// The effective user, the settings not read yet.
sticky_rules current_sticky_rules(void);

// Reads the kernel's settings not read yet into the rules (0 where the system has none). EMFILE
// or ENFILE when a setting could not be opened for lack of a descriptor: it stays unread, to be
// read again once one is free, since taking it for 0 would let through what the kernel refuses.
int read_sticky_settings(sticky_rules *rules);

// Finds the file `name` becomes for `user`. 0, or the errno of the failure: ENOMEM; ENOENT,
// ENOTDIR, ELOOP, ENAMETOOLONG, EACCES as the walk meets them; EISDIR when the name ends in a
// folder step ("x/", "x/.", "x/.."); EACCES for a link that rule 2 does not follow.
int resolve_output_target(const char *name, uid_t user, output_target *out);

// 0 when `user` may put a file in the target's place today, else the errno that opening it for
// writing would have met, or that replacing it would meet: EISDIR for a folder; the sticky-folder
// rules of the kernel for a file of another user (EACCES, as protected_regular and protected_fifos
// give it; EPERM for a regular file that only its owner or the folder's may replace); the file's
// own permissions (EACCES, EROFS, ...). A missing file is checked when it is created.
int check_target_writable(const output_target *t, const sticky_rules *rules);

void free_output_target(output_target *t);

#endif
