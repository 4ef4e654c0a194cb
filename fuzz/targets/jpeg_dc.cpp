// The 1/8-scale DC decoder of JPEGs. One thread and both two-thread splits
// must agree, in whether they decode and in every pixel.
#include <cstdlib>

#include "host/jpeg_dc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qv::ByteView b(data, size);
    qv::JpegDcOptions o;
    o.split = qv::JpegDcSplit::Never;
    std::optional<qv::Picture> one = qv::decodeJpegDc(b, o);
    for (qv::JpegDcSplit split : {qv::JpegDcSplit::Restart, qv::JpegDcSplit::Speculative})
        for (double at : {0.3, 0.6}) {
            o.split = split;
            o.splitAt = at;
            std::optional<qv::Picture> two = qv::decodeJpegDc(b, o);
            if (one.has_value() != two.has_value() || (one && one->px != two->px)) std::abort();
        }
    return 0;
}
