// What a rowsplit module answers when it cannot go on. The modules never print and never end the
// process: they return one of these, and the driver alone turns it into the run's message and exit
// status.
#ifndef ROWSPLIT_SPLIT_STATUS_H
#define ROWSPLIT_SPLIT_STATUS_H

enum split_code {
    SPLIT_OK = 0,
    SPLIT_NO_MEMORY,  // "Out of memory"
    SPLIT_OPEN_FAILED,  // "Failed to open file"
    SPLIT_WRITE_FAILED,  // "Failed to write file NAME: REASON", REASON from error
    SPLIT_INPUT_OVERWRITE,  // "Refusing to overwrite the input file NAME"
    SPLIT_TWO_VALUES,  // "Refusing to write two values into one file: NAME is OTHER"
    SPLIT_NAME_NOT_FOUND,  // "Couldn't find field 'NAME'"
    SPLIT_STOPPED,  // a stop signal was noted: the driver ends the run by it
};

struct split_status {
    split_code code;
    int error;  // errno, for SPLIT_WRITE_FAILED
    const char *name;  // the file (or field) the message names; owned by the module's tables
    const char *other;  // the second file of SPLIT_TWO_VALUES
};

inline split_status split_ok(void) { return split_status{SPLIT_OK, 0, nullptr, nullptr}; }
inline split_status split_fail(split_code code, int error = 0, const char *name = nullptr,
                               const char *other = nullptr) {
    return split_status{code, error, name, other};
}

#endif
