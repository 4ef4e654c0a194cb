// One answer of a Windows storage I/O control, read as each kind of answer:
// nothing is read past the bytes, and what is listed fits in them.
#include "platform/windows/device_answers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace qv::windows;
    qv::ByteView b(data, size);
    devSize(b);
    int s = devSector(b);
    if (s < 512 || s > 4096 || (s & (s - 1))) __builtin_trap();
    diskGeometry(b);
    StorageProps p = storageProps(b);
    for (const std::string* t : {&p.model, &p.serial})
        for (char c : *t)
            if (c < 0x09 || c >= 0x7F) __builtin_trap();
    seekPenalty(b);
    volExtents(b);
    if (auto xs = volumeDiskExtents(b); xs && xs->size() > (size - layout::extentsHead) / layout::extentSize)
        __builtin_trap();
    if (auto d = driveLayout(b); d && d->entries.size() > (size - layout::layoutHead) / layout::partitionSize)
        __builtin_trap();
    return 0;
}
