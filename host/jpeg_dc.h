// Thumbnail decoding of large baseline JPEGs: the picture at 1/8 scale made
// from each 8 × 8 block's DC value alone (one pixel a block), with the
// entropy-coded data shared by two threads when it is large.
//
// Only what this decoder fully understands is decoded here: baseline or
// extended sequential Huffman frames, 8-bit samples, 1 (grey) or 3 (YCbCr)
// components, any integral sampling factors, restart intervals. Everything
// else, and any damage at all, gives nullopt so that the caller falls back to
// the general decoder.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/bytes.h"
#include "host/pictures.h"

namespace qv {

// How the entropy-coded data is shared between two threads.
enum class JpegDcSplit {
    Auto,         // split data larger than splitMinBytes: at a restart marker when there are any, else speculatively
    Never,        // one thread
    Restart,      // at the restart marker nearest splitAt (one thread when the picture has none)
    Speculative,  // the second thread guesses a block start at splitAt (pictures with restart markers: one thread)
};

struct JpegDcOptions {
    JpegDcSplit split = JpegDcSplit::Auto;
    size_t splitMinBytes = size_t(1) << 20;  // below this, a second thread costs more than it saves
    double splitAt = 0.5;                    // where the second thread starts, as a share of the scan's data
    size_t guessLimit = SIZE_MAX;            // for tests: the speculating thread gives up after this many blocks
};

// What the decoding did, for tests and benchmarks.
struct JpegDcReport {
    bool split = false;         // a second thread decoded part of a scan
    bool synchronised = false;  // speculative: the second thread's blocks were used
};

// The picture at 1/8 scale (ceil(w/8) × ceil(h/8), RGB, fullW/fullH the
// frame's size), or nullopt when the picture is not of the kind described
// above or is damaged in any way.
std::optional<Picture> decodeJpegDc(ByteView jpeg, const JpegDcOptions& opt = {}, JpegDcReport* report = nullptr);

}  // namespace qv
