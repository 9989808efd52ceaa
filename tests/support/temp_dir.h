// A fresh folder for one test case, removed with everything in it when the case ends.
#ifndef BRINDLE_TEST_TEMP_DIR_H
#define BRINDLE_TEST_TEMP_DIR_H

#include <map>
#include <string>

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;

    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }
    void write(const std::string &name, const std::string &bytes) const;
    std::string read(const std::string &name) const;
    // Every regular file below the folder (names relative to it) with its bytes.
    std::map<std::string, std::string> files() const;

private:
    std::string path_;
};

#endif
