/*
 * Makes a uniquely named folder under the system's temporary directory and deletes it with the
 * object. Names given to write and read are joined to that folder's path, and files() reads the
 * whole tree back through read().
 */
#include "temp_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "brindle-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

// The error_code overload keeps a failed removal from throwing out of the destructor.
TempDir::~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// Replaces an existing file; a subfolder in the name must already exist.
void TempDir::write(const std::string &name, const std::string &bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + name);
}

std::string TempDir::read(const std::string &name) const {
    std::ifstream in(file(name), std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + name);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::map<std::string, std::string> TempDir::files() const {
    std::map<std::string, std::string> result;
    for (auto &entry : fs::recursive_directory_iterator(path_)) {
        // Folders are skipped, so an empty one leaves no trace in the map.
        if (entry.is_regular_file())
            result[fs::relative(entry.path(), path_).string()] =
                read(fs::relative(entry.path(), path_).string());
    }
    return result;
}
