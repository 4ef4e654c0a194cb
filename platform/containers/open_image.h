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

// Opens the container in the image file at path read-only. Nothing with err
// empty when path holds no container (a raw image, a fixed VHD, a device or
// something unreadable: the system's raw reader takes it and tells why), nothing
// with err set to one translated line naming the container kind and the reason
// when it holds one that cannot be read.
std::optional<ImageSource> openContainerImage(const std::string& path, std::string& err,
                                              int maxHandles = containerHandles);

// Opens path (an image file or a block device) read-only: its container, else
// the raw image or device. On failure sets err to one translated line.
// (The Linux build's; the Windows one opens raw images in its source reader.)
std::optional<ImageSource> openImageSource(const std::string& path, std::string& err,
                                           int maxHandles = containerHandles);

}  // namespace qv
