// 1. The header is read alone, so that the break field is known, and the header line stored,
//    before any worker starts; the workers start at a record start after it.
// 2. Workers only parse and quote (chunk_routes.h); files are made and written on this thread,
//    by take_routes, in file order.
#include "split_input.h"

#include <unistd.h>

#include <cerrno>

#include "decoded_input.h"
#include "progress.h"

namespace {

route_settings settings_of(const split_router *r) {
    const split_options *o = r->options;
    return route_settings{r->break_field, o->remove_break_field ? r->break_field : 0, o->delimiter,
                          o->quote, o->just_print_counts};
}

void init_segment(void *segment, void *result) {
    start_chunk_routes(static_cast<chunk_routes *>(segment),
                       settings_of(static_cast<const split_router *>(result)));
}
void release_segment(void *segment) { free_chunk_routes(static_cast<chunk_routes *>(segment)); }
void clear_segment(void *segment) { clear_chunk_routes(static_cast<chunk_routes *>(segment)); }
void finish_segment(void *segment) { group_chunk_routes(static_cast<chunk_routes *>(segment)); }
int usable_segment(const void *segment) {
    return !static_cast<const chunk_routes *>(segment)->failed;
}
void take_segment(void *result, void *segment) {
    take_routes(static_cast<split_router *>(result), static_cast<chunk_routes *>(segment));
}

const record_join split_join = {
    init_segment, release_segment, finish_segment, usable_segment, take_segment, cb1, cb2};
const record_join count_join = {init_segment, release_segment, nullptr, usable_segment,
                                take_segment, cb1_counts,      cb2};
const segment_kind split_kind = {
    sizeof(chunk_routes), clear_segment, nullptr, chunk_cb1, chunk_cb2, &split_join, 0};
const segment_kind count_kind = {
    sizeof(chunk_routes), clear_segment, nullptr, chunk_cb1, chunk_cb2, &count_join, 0};

// Whether the workers may start: the header is stored, and nothing has failed.
int header_done(const void *data) {
    const split_router *r = static_cast<const split_router *>(data);
    return r->status.code == SPLIT_OK && (!r->first_record || !r->options->write_header);
}

}  // namespace

void split_plan(input_options *input, bool counting) {
    if (counting) return;
    // This thread, making the files' batches, is what a split waits for, not the workers: a
    // chunk or two in flight for each of them keeps it busy, and 512 KiB chunks measured as fast
    // as larger ones.
    input->plan.chunk_size = 512u << 10;
    input->plan.window = static_cast<size_t>(input->jobs) + 2;
    // The writer threads and the durable end cost more than counting's threads: in chunks a split
    // was slower at 8 MiB on every core, and faster from 16 MiB on.
    input->parallel_from *= 2;
}

int read_split_input(int fd, csv_parser *parser, split_router *router, const input_options &options,
                     progress *meter, feed_ending *end, int *decode_error) {
    const bool counting = router->options->just_print_counts;
    const segment_kind &kind = counting ? count_kind : split_kind;
    *decode_error = 0;
    if (start_input(fd, &router->input_bom))
        return feed_decoded(fd, parser, options.jobs, kind, router, meter, end, &router->input_bom,
                            decode_error);
    // Decided once: the header, the writer threads and the rest must agree on it.
    const chunk_choice choice = choose_chunks(fd, options);
    if (choice.chunked) {
        const off_t start = lseek(fd, 0, SEEK_CUR);
        // Read in pieces the size of a worker's reads, which a test build makes tiny.
        int fed = feed_until_ready(fd, parser, kind.join->cb1, kind.join->cb2, router, header_done,
                                   options.plan.piece_size, &end->stop_offset,
                                   meter != nullptr ? progress_show : nullptr, meter);
        if (fed == FEED_PARSE_FAILED) end->status = csv_error(parser);
        if (fed == FEED_READ_FAILED) end->read_errno = errno;
        if (fed != FEED_READY && fed != FEED_END) return fed;
        if (meter != nullptr)
            progress_count_from(meter,
                                static_cast<unsigned long long>(lseek(fd, 0, SEEK_CUR) - start));
    }
    // Splitting, the kernel's copies into the files would keep this thread from taking the
    // workers' lines as fast as they come: two threads of their own make them (one below four
    // jobs), which measured as fast as more.
    if (!counting && choice.chunked) write_with_threads(router->files, options.jobs >= 4 ? 2 : 1);
    return feed_rest(fd, parser, options, choice, kind, router, meter, end);
}
