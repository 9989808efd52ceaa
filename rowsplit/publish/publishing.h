// Putting a successful run's files in place, all of them or none: the temporary files are
// renamed over their targets, and should any step fail, every target is put back as it was.
//
// Glossary (see output_file.h): kept file, temporary file, target.
//
// 1. Publishing holds an exclusive lock on every output folder (output_folder.h), so that runs
//    into one folder publish one after the other; writing the temporary files stays concurrent.
// 2. Before the first rename, every target that exists gets its kept file, a hard link (where
//    the file system allows none, the target is moved aside to that name just before its rename).
// 3. If a rename, or the sync of a folder after the renames, fails: every target already
//    replaced gets its kept file back under its name, every file the run created new is removed,
//    the other kept files are dropped, and the run fails. Only on success are the kept files
//    dropped.
// 4. After SIGKILL or a power cut during publishing, a folder may hold, for one run's TOKEN, kept
//    files ".NAME.rowsplit-TOKEN.old" and temporary files ".NAME.rowsplit-TOKEN". Every
//    temporary file was complete and durable before the first kept file was made, so the run is
//    finished by renaming each temporary file to NAME and then removing the kept files.
#ifndef ROWSPLIT_PUBLISHING_H
#define ROWSPLIT_PUBLISHING_H

#include "file_table.h"
#include "split_status.h"

// Publishes every temporary file of the table, after close_all_files, and clears
// call_remove_files. On a failure the table is as before publishing: remove_files then removes
// the temporary files. A kept file that cannot be removed at the end is no failure: the table's
// kept_left names it.
split_status publish_files(file_table *t);

#endif
