#include "helper.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

// Some C libraries answer a request for zero bytes with a null pointer, which is not a failure;
// glibc's realloc even frees the block then. Asking for one byte instead gives every caller a
// block it can use and free, whatever the platform does with zero.
void *xmalloc(size_t size) {
    void *block = malloc(size != 0 ? size : 1);
    if (block == nullptr) err("Out of memory");
    return block;
}

void *xrealloc(void *block, size_t size) {
    void *moved = realloc(block, size != 0 ? size : 1);
    if (moved == nullptr) err("Out of memory");
    return moved;
}

void end_on_failed_new(void) {
    std::set_new_handler([] { err("Out of memory"); });
}

void err(const char *msg) {
    fprintf(stderr, "%s\n", msg);
    exit(1);
}

int Is_numeric(const char *s) {
    for (; *s != '\0'; s++) {
        if (!isdigit(static_cast<unsigned char>(*s))) return 0;
    }
    return 1;
}

char *Strdup(const char *s) {
    size_t size = strlen(s) + 1;
    char *copy = static_cast<char *>(xmalloc(size));
    memcpy(copy, s, size);
    return copy;
}

char *Strndup(const char *s, size_t n) {
    char *copy = static_cast<char *>(xmalloc(n + 1));
    if (n != 0) memcpy(copy, s, n);
    copy[n] = '\0';
    return copy;
}

void Strupper(char *s) {
    for (; *s != '\0'; s++) *s = static_cast<char>(toupper(static_cast<unsigned char>(*s)));
}
