// Everything a folder holds, as far as rowsplit could harm it: each entry below it (hidden ones
// and links included, links not followed) with its kind, bytes or link text, permission bits,
// owner, inode and link count. Two snapshots compare equal when nothing was changed, replaced or
// added.
#ifndef BRINDLE_TEST_FOLDER_SNAPSHOT_H
#define BRINDLE_TEST_FOLDER_SNAPSHOT_H

#include <sys/types.h>

#include <map>
#include <ostream>
#include <string>

struct EntryState {
    char kind = '?';  // 'f' file, 'd' folder, 'l' link, 'p' FIFO, 'c' device
    std::string bytes;  // a file's bytes, a link's text
    mode_t mode = 0;  // permission bits
    uid_t owner = 0;
    ino_t inode = 0;
    nlink_t links = 0;
};

bool operator==(const EntryState &a, const EntryState &b);
std::ostream &operator<<(std::ostream &os, const EntryState &e);

using FolderSnapshot = std::map<std::string, EntryState>;  // by path relative to the folder

FolderSnapshot snapshot(const std::string &folder);

// The names of the run's temporary files in a snapshot: ".NAME.rowsplit-TOKEN" and variants.
bool is_temporary_name(const std::string &path);

#endif
