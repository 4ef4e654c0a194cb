// HEIC and AVIF pictures through libheif.
#include <libheif/heif.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>

#include "host/picture_decoders.h"

namespace qv {

namespace {

// Each deleter lets a unique_ptr release its libheif object with the matching call, so every early
// return below frees what was already made.
struct CtxFree {
    void operator()(heif_context* c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image* i) const { heif_image_release(i); }
};

}  // namespace

// Bytes 4 to 7 must be the "ftyp" box type and bytes 8 to 11 its major brand, matched against a
// fixed list; compatible brands later in the box are not read, so a file whose major brand is not
// listed is refused.
bool looksHeif(ByteView b) {
    if (b.size() < 12 || std::memcmp(b.data() + 4, "ftyp", 4) != 0) return false;
    std::string_view brand(reinterpret_cast<const char*>(b.data()) + 8, 4);
    for (std::string_view known : {"heic", "heix", "heim", "heis", "hevc", "hevx", "mif1", "msf1", "avif", "avis"})
        if (brand == known) return true;
    return false;
}

std::optional<Picture> decodeHeif(ByteView b) {
    static std::once_flag once;
    // heif_init runs once per process; call_once keeps two first decodes on different threads from
    // both running it.
    std::call_once(once, [] { heif_init(nullptr); });
    std::unique_ptr<heif_context, CtxFree> ctx(heif_context_alloc());
    if (!ctx) return std::nullopt;
    // The without-copy read keeps pointing into b, so b must outlive ctx; ctx is declared first
    // and so destroyed after image and handle.
    if (heif_context_read_from_memory_without_copy(ctx.get(), b.data(), b.size(), nullptr).code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle* rawHandle = nullptr;
    if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok) return std::nullopt;
    std::unique_ptr<heif_image_handle, HandleFree> handle(rawHandle);
    int64_t w = heif_image_handle_get_width(handle.get()), h = heif_image_handle_get_height(handle.get());
    // The handle's size is checked before decoding, so an oversized picture is refused without its
    // pixels being made; int64_t keeps w × h from overflowing.
    if (w < 1 || h < 1 || w * h > maxPicturePixels) return std::nullopt;
    heif_image* rawImage = nullptr;
    if (heif_decode_image(handle.get(), &rawImage, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr).code !=
        heif_error_Ok)
        return std::nullopt;
    std::unique_ptr<heif_image, ImageFree> image(rawImage);
    int stride = 0;
    const uint8_t* plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    // The decoded plane's own size is what gets copied, so it is checked again, and stride must
    // cover four bytes for each pixel of a row.
    if (!plane || iw < 1 || ih < 1 || int64_t(iw) * ih > maxPicturePixels || stride < iw * 4) return std::nullopt;
    Picture p;
    p.w = p.fullW = iw;
    p.h = p.fullH = ih;
    p.ch = 4;
    p.px.resize(size_t(iw) * size_t(ih) * 4);
    // Copied row by row because libheif's stride can exceed iw × 4 while the Picture's rows are
    // packed.
    for (int y = 0; y < ih; y++) std::memcpy(&p.px[size_t(y) * size_t(iw) * 4], plane + size_t(y) * size_t(stride), size_t(iw) * 4);
    return p;
}

}  // namespace qv
