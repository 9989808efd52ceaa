/*
 * Walks a folder tree into a map from relative path to each entry's state, so that a test can
 * compare the tree before and after a run. The inode is part of equality, so a file replaced by
 * one with identical bytes still counts as changed.
 */
#include "folder_snapshot.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

namespace fs = std::filesystem;

bool operator==(const EntryState &a, const EntryState &b) {
    return a.kind == b.kind && a.bytes == b.bytes && a.mode == b.mode && a.owner == b.owner &&
           a.inode == b.inode && a.links == b.links;
}

std::ostream &operator<<(std::ostream &os, const EntryState &e) {
    // Back to decimal after the mode, since std::oct would stick to the stream and change the
    // numbers that follow.
    return os << e.kind << " mode " << std::oct << e.mode << std::dec << " owner " << e.owner
              << " inode " << e.inode << " links " << e.links << " bytes " << e.bytes.size()
              << (e.kind == 'l' ? " -> " + e.bytes : "");
}

FolderSnapshot snapshot(const std::string &folder) {
    FolderSnapshot result;
    for (auto &entry : fs::recursive_directory_iterator(folder)) {
        const std::string path = entry.path().string();
        struct stat st;
        // lstat describes a link itself, not its target; an entry it cannot examine is left out.
        if (lstat(path.c_str(), &st) != 0) continue;
        EntryState e;
        e.mode = st.st_mode & 07777;
        e.owner = st.st_uid;
        e.inode = st.st_ino;
        // A folder's count moves with its subfolders.
        e.links = S_ISDIR(st.st_mode) ? 0 : st.st_nlink;
        if (S_ISREG(st.st_mode)) {
            e.kind = 'f';
            std::ifstream in(path, std::ios::binary);
            e.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        } else if (S_ISLNK(st.st_mode)) {
            e.kind = 'l';
            e.bytes = fs::read_symlink(path).string();
        } else if (S_ISDIR(st.st_mode)) {
            e.kind = 'd';
        } else if (S_ISFIFO(st.st_mode)) {
            // Never opened: reading a FIFO could block.
            e.kind = 'p';
        } else {
            // Whatever is left, sockets included.
            e.kind = 'c';
        }
        // Lexically: fs::relative would follow the links it is asked about.
        result[entry.path().lexically_relative(folder).string()] = e;
    }
    return result;
}

bool is_temporary_name(const std::string &path) {
    // The whole path must match: "out/.a.csv.rowsplit-abc0123456-7" does,
    // "a.csv.rowsplit-abc0123456" lacks the leading dot.
    static const std::regex temporary(R"((^|.*/)\..*\.rowsplit-[a-z0-9]{10}(-[0-9]+)?)");
    return std::regex_match(path, temporary);
}
