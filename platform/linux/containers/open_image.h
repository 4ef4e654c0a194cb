// Opening an image file as a source: a raw image or fixed VHD directly, a
// container (E01, dynamic/differencing VHD, VHDX, VMDK, QCOW2) through its library.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "engine/disk.h"

namespace qv {

// Handles a container keeps for concurrent reads (see ContainerReader).
constexpr int containerHandles = 4;

struct ImageSource {
    std::shared_ptr<RawReader> reader;
    int64_t size = 0;
    int sector = 512;
    std::string kind;             // shown beside the name: "E01", "VHDX", L("RAW 이미지")…; "" for a device
    std::function<void()> close;  // later reads fail
};

// Opens path (an image file or a block device) read-only. On failure sets err to
// one translated line naming the container kind and the reason.
std::optional<ImageSource> openImageSource(const std::string& path, std::string& err,
                                           int maxHandles = containerHandles);

}  // namespace qv
