// print_fields.c again, through the C++ interface: prints every field and record of a CSV file
// as fieldwick reports them.
//
//   print_fields_cpp FILE
#include <cstdio>
#include <string_view>

#include "fieldwick.hpp"

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 1;
    }
    std::FILE *in = std::fopen(argv[1], "rb");
    if (!in) {
        std::perror(argv[1]);
        return 1;
    }
    unsigned long field_count = 0;
    auto on_field = [&](std::string_view field) {
        std::printf("  field %lu: [%.*s]\n", ++field_count, static_cast<int>(field.size()),
                    field.data());
    };
    auto on_record = [&](int terminator) {
        std::printf("record end (%s)\n", terminator == -1 ? "end of input" : "terminator");
        field_count = 0;
    };

    fieldwick::parser parser;  // released when it goes out of scope
    char chunk[1024];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, in)) > 0) {
        if (parser.parse(std::string_view(chunk, got), on_field, on_record) != got) {
            std::fprintf(stderr, "%s: %s\n", argv[1], parser.message());
            std::fclose(in);
            return 1;
        }
    }
    std::fclose(in);
    return parser.finish(on_field, on_record) == 0 ? 0 : 1;
}
