// One output file's descriptor: how it is created, reopened, written, made durable, put in place
// and taken away again. The file table decides when; this says how, for one file at a time.
// Every name here is one step, taken relative to the descriptor of its folder (output_folder.h).
//
// Glossary:
// - target: the file an output becomes (see output_target.h).
// - temporary file: where a target's bytes are written until the run has succeeded; created
//   exclusively in the target's folder, so that renaming it there replaces the target at once.
// - kept file: a second name (a hard link) for a target about to be replaced, under which the
//   old file is put back should publishing fail (see output_name.h for the name).
// - direct output: a target that is a FIFO or a device, written in place as it always was; there
//   is nothing to replace and nothing a failure could take back.
//
// 1. Every call returns an errno (0 for success) and ends nothing; EINTR is given back to the
//    caller, which decides whether a stop was asked for.
// 2. A temporary file is only ever opened through O_NOFOLLOW and checked to be the file the run
//    created, so a name swapped behind the run's back is not written to or removed.
#ifndef ROWSPLIT_OUTPUT_FILE_H
#define ROWSPLIT_OUTPUT_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

// Creates a temporary file exclusively, with the creation mode (0666 less the umask, or what the
// folder's default ACL gives). On success *fd is open for writing and *st describes the new file.
int create_temp_file(int folder, const char *name, int *fd, struct stat *st);

// Opens a direct output for writing, without creating anything. EEXIST for a regular file: the
// target changed since it was looked at, and in-place writing is only for FIFOs and devices.
int open_direct_output(int folder, const char *name, int *fd);

// Opens again, for appending, a file the run had open before: a temporary file (checked to be
// the same device and inode) or a direct output.
int reopen_output(int folder, const char *name, bool temporary, dev_t device, ino_t inode, int *fd);

// Writes all n bytes at the descriptor. EINTR when a signal interrupted the write before anything
// more went out; *written tells how much did.
int write_bytes(int fd, const char *bytes, size_t n, size_t *written);

// Closes the descriptor; a failure to close (the last of the bytes not stored) is an error.
int close_output(int fd);

// Asks the kernel to start writing the file's dirty pages to the disk, without waiting for
// them: making the file durable at the end then finds little left to write. Every
// writeback_step bytes written to a temporary file. A failure here is met again, and
// reported, when the file is made durable.
void start_writeback(int fd);
const size_t writeback_step = 1u << 20;

// Makes a temporary file's bytes durable (fdatasync), so that after a power cut the name it is
// renamed to never holds less than them.
int sync_file(int fd);

// Gives the target `name` a second name `kept` in the same folder, so that it can be put back.
// EXDEV, EPERM, EMLINK or ENOTSUP where the file system or the kernel's rules allow no hard link
// to it: then it can only be moved aside (move_aside).
int keep_target(int folder, const char *name, const char *kept);

// Renames `from` to `to` in the folder, replacing what `to` names.
int rename_in(int folder, const char *from, const char *to);

// Removes `name` from the folder if it still names the file (device, inode) given.
int remove_if_same(int folder, const char *name, dev_t device, ino_t inode);

#endif
