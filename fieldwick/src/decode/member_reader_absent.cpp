// The compressed side in a build without the compression libraries (FIELDWICK_DECOMPRESS=OFF,
// as in a cross build that lacks them): a compressed input is recognised and then refused, so
// that its bytes are never taken for CSV.
#include "decoder_state.h"
#include "fieldwick.h"

int members_begin(csv_decoder *) { return CSV_DECODE_UNSUPPORTED; }
long members_read(csv_decoder *d, unsigned char *, size_t) {
    return decoder_fail(d, CSV_DECODE_UNSUPPORTED, 0);
}
void members_end(csv_decoder *) {}
