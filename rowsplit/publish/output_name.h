// The names of the output files: the name a value's file gets, the values that may not name one,
// and the names of the temporary files the run writes before it renames them into place.
//
// 1. A temporary name is the target's last step between a leading "." and ".rowsplit-TOKEN", so a
//    run's leftovers (after SIGKILL or a power cut) are told apart from everything else by name,
//    and sort next to the file they stood for.
// 2. The token is one per run, so the temporary names of two targets are equal exactly when
//    their last steps are. Where the file system folds case, two targets that fold to one file
//    therefore get temporary names that fold together too, and the second exclusive creation
//    fails: that is how the run sees two values meet in one file before either exists.
// 3. A name too long for the folder is shortened by keeping its start and putting a hash of the
//    whole step, its ASCII letters folded to lower case, in place of the rest, so that rule 2
//    still holds for the folding that matters most.
// 4. A kept file's name is ".NAME.rowsplit-TOKEN.old" (shortened as in rule 3 where needed).
#ifndef ROWSPLIT_OUTPUT_NAME_H
#define ROWSPLIT_OUTPUT_NAME_H

#include <cstddef>

// prefix + value + suffix, in a new block the caller releases with free(); null when memory ran
// out.
char *make_file_name(const char *prefix, const char *value, size_t value_length,
                     const char *suffix);

// Whether a new value may not name a file: it holds a slash or a backslash, or, being ".", ".."
// or empty, it would make a path step of its own, between the start of the name or a prefix that
// ends with "/" and the end of the name or a suffix that starts with "/".
bool value_is_refused(const char *value, size_t value_length, const char *prefix,
                      const char *suffix);

enum { RUN_TOKEN_LENGTH = 10 };

// A token of RUN_TOKEN_LENGTH lower-case letters and digits, NUL-terminated, from the system's
// random source (or, failing that, from the process id and the time).
void make_run_token(char *token);

// The last step of a temporary name for a target whose last step is `base`, in a new block (null
// when memory ran out): "." BASE ".rowsplit-" TOKEN, and "-VARIANT" after it when variant is not
// 0. When that is longer than name_max bytes, the shortened form of rule 3, which sets *shortened;
// null too when even that cannot be made short enough.
char *make_temp_name(const char *base, const char *token, unsigned variant, size_t name_max,
                     bool *shortened);

// The last step of a kept file (output_file.h) for a target whose last step is `base`: the
// temporary name made for name_max less four bytes, with ".old" after it, so that the file that
// stood at a name before the run is told apart by name from the run's own new file. Null when
// memory ran out or no such name fits.
char *make_kept_name(const char *base, const char *token, unsigned variant, size_t name_max);

// Where in a temporary name the word "rowsplit" starts, for the case-folding test of the file
// table: 0 when the name has no such word.
size_t temp_name_word(const char *temp_name);

#endif
