// Batches of lines written to temporary files on threads of their own, so that the thread that
// routes the records hands each batch over instead of waiting while the kernel copies it.
//
// 1. A file's batches are written in the order they were handed over, one at a time: no file is
//    with two threads at once.
// 2. A batch's memory is the pool's from the moment it is handed over. Once written it is kept as
//    a spare, for the next batch that needs a buffer of the same size.
// 3. A file's first failed write is kept, and its later batches are dropped unwritten, as a
//    stream's error indicator would have them; finishing the file hands the error back.
// 4. At most `bound` bytes wait or are being written; handing over waits below that.
// 5. Only temporary files come here: regular files, whose writes end. FIFOs and devices, whose
//    writes may wait for a reader, are written by the file table itself.
// 6. A sync request is taken like a batch, after the file's batches before it: the file's
//    bytes handed over so far are made durable (fdatasync) on the pool's thread, and a failure
//    is the file's error as a failed write is.
// 7. The pool's threads block the signals a program catches, which then reach the thread that
//    routes and can stop it.
// 8. They start with small stacks, not the 8 MiB a default thread reserves, so that under an
//    address-space limit the pool leaves the run what one thread would have had.
#ifndef ROWSPLIT_WRITE_POOL_H
#define ROWSPLIT_WRITE_POOL_H

#include <cstddef>

struct write_pool;

// Starts up to `threads` writers; null when not one could start, and the table writes itself.
// With `writeback`, the disk is asked to start writing each file's bytes every writeback_step
// bytes (output_file.h).
write_pool *start_write_pool(unsigned threads, size_t bound, bool writeback = true);

// Hands over the n bytes at `data` (`capacity` bytes from malloc) for the file numbered `file`,
// open at fd. Waits while the pool is full; false, with the batch not taken, when `stop` says
// the run is to stop meanwhile.
bool pool_write(write_pool *p, size_t file, int fd, char *data, size_t n, size_t capacity,
                bool (*stop)(void));

// Asks for the file's bytes handed over so far to be made durable, on a writer's thread, so
// that several files sync at once while the caller goes on. Waits and returns as pool_write.
bool pool_sync(write_pool *p, size_t file, int fd, bool (*stop)(void));

// A buffer of exactly `capacity` bytes, a spare or a new one; null when none can be had.
char *pool_buffer(write_pool *p, size_t capacity);

// Waits until every batch of the file has been written; its first write's errno, or 0.
int pool_finish_file(write_pool *p, size_t file);

// Drops the batches not yet started and waits for those being written: afterwards no thread of
// the pool touches a descriptor.
void pool_abandon(write_pool *p);

// Waits for every batch, ends the threads and releases everything.
void stop_write_pool(write_pool *p);

#endif
