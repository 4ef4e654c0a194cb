// The footer of an image file opened as a source (raw or fixed VHD).
#include <sys/mman.h>
#include <unistd.h>

#include "engine/output/image.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fd = memfd_create("vhd", 0);
    if (fd < 0) return 0;
    if (size == 0 || ::write(fd, data, size) == ssize_t(size)) {
        auto [content, kind] = qv::ImageSize(fd);
        if (content < 0 || content > int64_t(size)) __builtin_trap();
    }
    ::close(fd);
    return 0;
}
