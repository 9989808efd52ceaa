// What a user set on a file that a run replaces, carried over to its replacement before the
// rename: owner and group (where the process may set them), the permission bits, and the
// extended attributes, ACLs among them (system.posix_acl_access is one).
//
// 1. The mode is copied last: setting an owner clears the set-user-ID and set-group-ID bits, and
//    the permission bits and an access ACL's mask are one and the same, so the old file's mode
//    agrees with its ACL.
// 2. What the process may not set (another owner, a group it is not in, a trusted.* attribute) is
//    left as the new file has it, and the set-ID bits are then dropped: a copy of them would
//    grant the rights of someone the old file did not name.
// 3. Any other failure is the run's: a replacement that silently lost an ACL would widen or
//    narrow who may read the data.
#ifndef ROWSPLIT_FILE_ATTRIBUTES_H
#define ROWSPLIT_FILE_ATTRIBUTES_H

#include <sys/stat.h>

// Copies onto the file open at `to` what `from` (described by *from_st) carries. `from` may be
// -1 where the old file could not be opened for reading: the owner and mode are still copied.
// 0, or the errno of the failure.
int copy_file_attributes(int from, const struct stat *from_st, int to);

#endif
