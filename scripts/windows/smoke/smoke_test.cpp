// Each library of the Windows build, used a little under wine.
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <libbfio.h>
#include <libewf.h>
#include <libqcow.h>
#include <libvhdi.h>
#include <libvmdk.h>
#include <png.h>
#include <turbojpeg.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A 16×8 picture with a gradient, three bytes a pixel.
std::vector<unsigned char> picture(int w, int h) {
    // Three bytes per pixel, so a 16×8 picture takes 384 bytes.
    std::vector<unsigned char> rgb(size_t(w * h * 3));
    for (int i = 0; i < w * h; i++) {
        // The cast wraps values to a byte: pixel 127 gives 889, stored as 121.
        rgb[size_t(i * 3)] = static_cast<unsigned char>(i * 7);
        rgb[size_t(i * 3 + 1)] = static_cast<unsigned char>(255 - i);
        rgb[size_t(i * 3 + 2)] = 128;
    }
    return rgb;
}

}  // namespace

TEST(WindowsSmoke, TurboJpegEncodesAndDecodes) {
    std::vector<unsigned char> rgb = picture(16, 8);
    tjhandle c = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    // With a null `jpeg`, turbojpeg allocates the output buffer itself. Pitch 0 means w×3, and the
    // picture is compressed with 4:4:4 sampling at quality 95.
    ASSERT_EQ(tjCompress2(c, rgb.data(), 16, 0, 8, TJPF_RGB, &jpeg, &size, TJSAMP_444, 95, 0), 0);
    tjDestroy(c);
    tjhandle d = tjInitDecompress();
    int w = 0, h = 0, sub = 0, space = 0;
    // Reading the header first checks the stored size before any pixels are decoded.
    ASSERT_EQ(tjDecompressHeader3(d, jpeg, size, &w, &h, &sub, &space), 0);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);
    std::vector<unsigned char> back(rgb.size());
    EXPECT_EQ(tjDecompress2(d, jpeg, size, back.data(), 16, 0, 8, TJPF_RGB, 0), 0);
    // JPEG loses detail, so only the first byte is compared, within a tolerance of 8.
    EXPECT_NEAR(back[0], rgb[0], 8);
    tjDestroy(d);
    // The buffer turbojpeg allocated is released with its own function.
    tjFree(jpeg);
}

TEST(WindowsSmoke, PngWritesAndReadsInMemory) {
    std::vector<unsigned char> rgb = picture(16, 8);
    png_image img{};
    img.version = PNG_IMAGE_VERSION;
    img.width = 16;
    img.height = 8;
    img.format = PNG_FORMAT_RGB;
    png_alloc_size_t size = 0;
    // With a null buffer the first call only reports the size needed; the second call writes into
    // a buffer of that size.
    ASSERT_TRUE(png_image_write_to_memory(&img, nullptr, &size, 0, rgb.data(), 0, nullptr));
    std::vector<unsigned char> png(size);
    ASSERT_TRUE(png_image_write_to_memory(&img, png.data(), &size, 0, rgb.data(), 0, nullptr));
    png_image in{};
    in.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&in, png.data(), size));
    in.format = PNG_FORMAT_RGB;
    // Once the format is set to RGB, PNG_IMAGE_SIZE is 16×8×3 bytes, the same as the original.
    std::vector<unsigned char> back(PNG_IMAGE_SIZE(in));
    ASSERT_TRUE(png_image_finish_read(&in, nullptr, back.data(), 0, nullptr));
    // PNG is lossless, so every byte must match.
    EXPECT_EQ(back, rgb);  // lossless, zlib included
}

TEST(WindowsSmoke, WebpEncodesAndDecodes) {
    std::vector<unsigned char> rgb = picture(16, 8);
    uint8_t* webp = nullptr;
    // The stride is 48 bytes, one row of 16 pixels. A size of 0 means encoding failed.
    size_t size = WebPEncodeLosslessRGB(rgb.data(), 16, 8, 48, &webp);
    ASSERT_GT(size, 0u);
    int w = 0, h = 0;
    uint8_t* back = WebPDecodeRGB(webp, size, &w, &h);
    ASSERT_NE(back, nullptr);
    // Lossless WebP, so the decoded picture must match byte for byte.
    EXPECT_EQ(std::memcmp(back, rgb.data(), rgb.size()), 0);
    // Both buffers came from libwebp and go back to it.
    WebPFree(back);
    WebPFree(webp);
}

TEST(WindowsSmoke, GifWritesAndReadsInMemory) {
    struct Buffer {
        std::vector<GifByteType> bytes;
        size_t at = 0;
    } buf;
    auto write = [](GifFileType* g, const GifByteType* b, int n) {
        // `UserData` is the `&buf` given to EGifOpen; each write appends to it.
        auto* o = static_cast<Buffer*>(g->UserData);
        o->bytes.insert(o->bytes.end(), b, b + n);
        return n;
    };
    int err = 0;
    GifFileType* out = EGifOpen(&buf, write, &err);
    ASSERT_NE(out, nullptr);
    GifColorType colours[2] = {{0, 0, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(2, colours);
    // Sets a 4×2 screen with colour resolution 1, background 0 and a global map of two colours.
    ASSERT_EQ(EGifPutScreenDesc(out, 4, 2, 1, 0, map), GIF_OK);
    // A non-interlaced image with no local map, so its pixels index the global map.
    ASSERT_EQ(EGifPutImageDesc(out, 0, 0, 4, 2, false, nullptr), GIF_OK);
    GifPixelType rows[2][4] = {{0, 1, 0, 1}, {1, 0, 1, 0}};
    for (auto& row : rows) ASSERT_EQ(EGifPutLine(out, row, 4), GIF_OK);
    // Closing finishes the GIF in `buf`; `out` is not used after this.
    ASSERT_EQ(EGifCloseFile(out, &err), GIF_OK);
    GifFreeMapObject(map);

    auto read = [](GifFileType* g, GifByteType* b, int n) {
        auto* in = static_cast<Buffer*>(g->UserData);
        // The reader serves what is left from `at` onward and returns fewer bytes than asked at
        // the end.
        size_t k = std::min(size_t(n), in->bytes.size() - in->at);
        std::memcpy(b, in->bytes.data() + in->at, k);
        in->at += k;
        return int(k);
    };
    GifFileType* in = DGifOpen(&buf, read, &err);
    ASSERT_NE(in, nullptr);
    ASSERT_EQ(DGifSlurp(in), GIF_OK);
    ASSERT_EQ(in->ImageCount, 1);
    // RasterBits is row-major at width 4: index 1 is row 0, column 1 and index 4 is row 1, column
    // 0, and both are 1.
    EXPECT_EQ(in->SavedImages[0].RasterBits[1], 1);
    EXPECT_EQ(in->SavedImages[0].RasterBits[4], 1);
    DGifCloseFile(in, &err);
}

TEST(WindowsSmoke, HttplibServesOverWindowsSockets) {
    httplib::Server server;
    server.Get("/hello", [](const httplib::Request&, httplib::Response& res) { res.set_content("안녕", "text/plain"); });
    // Binds to any free port on loopback; a failure gives a port that is not positive.
    int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    // `listen_after_bind` blocks until `stop()`, so it runs on its own thread.
    std::thread t([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::yield();  // listening once it says so
    httplib::Client client("127.0.0.1", port);
    auto res = client.Get("/hello");
    // The server is stopped and its thread joined before any ASSERT can return early, so a failed
    // assertion never leaves the thread unjoined.
    server.stop();
    t.join();
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    // The body must come back as the same UTF-8 bytes.
    EXPECT_EQ(res->body, "안녕");
}

// The libyal libraries: versions, and libbfio reading a real file through the Windows API.
TEST(WindowsSmoke, LibyalLibrariesLinkAndReadFiles) {
    // A non-empty version string from each library shows that it is linked and callable.
    EXPECT_STRNE(libewf_get_version(), "");
    EXPECT_STRNE(libvhdi_get_version(), "");
    EXPECT_STRNE(libvmdk_get_version(), "");
    EXPECT_STRNE(libqcow_get_version(), "");

    // The test program itself, argv[0], is the real file that gets read.
    const char* self = ::testing::internal::GetArgvs()[0].c_str();
    libbfio_handle_t* file = nullptr;
    libbfio_error_t* error = nullptr;
    ASSERT_EQ(libbfio_file_initialize(&file, &error), 1);
    ASSERT_EQ(libbfio_file_set_name(file, self, std::strlen(self), &error), 1);
    ASSERT_EQ(libbfio_handle_open(file, LIBBFIO_OPEN_READ, &error), 1) << self;
    size64_t size = 0;
    ASSERT_EQ(libbfio_handle_get_size(file, &size, &error), 1);
    // The test executable is expected to be larger than 100000 bytes.
    EXPECT_GT(size, 100000u);
    uint8_t mz[2] = {};
    // The seek returns the new offset, which is 0 here.
    ASSERT_EQ(libbfio_handle_seek_offset(file, 0, SEEK_SET, &error), 0);
    EXPECT_EQ(libbfio_handle_read_buffer(file, mz, 2, &error), 2);
    // A Windows executable begins with the bytes "MZ".
    EXPECT_EQ(mz[0], 'M');
    EXPECT_EQ(mz[1], 'Z');
    libbfio_handle_close(file, nullptr);
    libbfio_handle_free(&file, nullptr);

    // Not an E01 file: a clean "no", not a crash.
    libewf_error_t* ewfError = nullptr;
    // A result of 0 means the file is not in this format. An error object, if one was made, is
    // freed.
    EXPECT_EQ(libewf_check_file_signature(self, &ewfError), 0);
    if (ewfError) libewf_error_free(&ewfError);
}
