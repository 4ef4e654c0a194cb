// Writes an NTFS volume image whose MFT describes many files, for scan
// benchmarks at sizes that mkntfs and ntfs-3g take hours to fill. Only what a
// quick scan reads is made: the boot sector, the MFT (record 0 and its
// mirror), the allocation bitmap (record 6), the root folder, folders and file
// records with times, names and data; folders have no index, file content
// outside the MFT is left as a hole of the sparse image.
//   ntfs_gen IMAGE [files] [files per folder]
// Every tenth file is deleted; every 25th file keeps its data in four
// clusters outside the MFT, the others hold a line of text in their record.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int64_t sector = 512, clusterSize = 4096, recSize = 1024;
constexpr int64_t mftLcn = 16;
constexpr uint32_t rootRec = 5, bitmapRec = 6, firstFree = 24;

void put16(uint8_t* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// FILETIME of a Unix time.
uint64_t fileTime(int64_t unix) { return uint64_t(unix + 11644473600LL) * 10000000ULL; }

// One file record being filled in.
class record {
public:
    record(uint32_t num, uint16_t flags) : b(recSize, 0) {
        std::memcpy(b.data(), "FILE", 4);
        put16(&b[4], 0x30);  // update sequence array
        put16(&b[6], uint16_t(recSize / sector + 1));
        put16(&b[0x10], 1);  // sequence number
        put16(&b[0x12], 1);
        put16(&b[0x14], 0x38);
        put16(&b[0x16], flags);
        put32(&b[0x1C], uint32_t(recSize));
        put32(&b[0x2C], num);
        at = 0x38;
    }
    void resident(uint32_t type, const uint8_t* v, size_t n) {
        size_t len = (0x18 + n + 7) / 8 * 8;
        uint8_t* a = &b[at];
        put32(a, type);
        put32(a + 4, uint32_t(len));
        put32(a + 0x10, uint32_t(n));
        put16(a + 0x14, 0x18);
        std::memcpy(a + 0x18, v, n);
        at += len;
    }
    // One run of n clusters at lcn.
    void nonResident(int64_t lcn, int64_t n, int64_t size) {
        uint8_t* a = &b[at];
        size_t len = 0x40 + 16;
        put32(a, 0x80);
        put32(a + 4, uint32_t(len));
        a[8] = 1;
        put64(a + 0x18, uint64_t(n - 1));
        put16(a + 0x20, 0x40);
        put64(a + 0x28, uint64_t(n * clusterSize));
        put64(a + 0x30, uint64_t(size));
        put64(a + 0x38, uint64_t(size));
        uint8_t* r = a + 0x40;
        r[0] = 0x44;  // four length bytes, four offset bytes
        put32(r + 1, uint32_t(n));
        put32(r + 5, uint32_t(lcn));
        at += len;
    }
    void stdInfo(int64_t t) {
        uint8_t v[48] = {};
        for (int i = 0; i < 4; i++) put64(v + 8 * i, fileTime(t));
        resident(0x10, v, sizeof v);
    }
    void fileName(uint64_t parent, const std::string& name, int64_t t, int64_t size, bool dir) {
        std::vector<uint8_t> v(66 + 2 * name.size(), 0);
        put64(&v[0], parent);
        for (int i = 0; i < 4; i++) put64(&v[8 + 8 * size_t(i)], fileTime(t));
        put64(&v[40], uint64_t(size));
        put64(&v[48], uint64_t(size));
        put32(&v[56], dir ? 0x10000000u : 0x20u);
        v[64] = uint8_t(name.size());
        v[65] = 1;  // Win32 name
        for (size_t i = 0; i < name.size(); i++) v[66 + 2 * i] = uint8_t(name[i]);
        resident(0x30, v.data(), v.size());
    }
    // Ends the attribute list and applies the update sequence.
    const std::vector<uint8_t>& finish() {
        put32(&b[at], 0xFFFFFFFF);
        put32(&b[0x18], uint32_t(at + 8));
        const uint16_t usn = 1;
        put16(&b[0x30], usn);
        for (int64_t i = 1; i <= recSize / sector; i++) {
            uint8_t* end = &b[size_t(i * sector - 2)];
            std::memcpy(&b[0x30 + 2 * size_t(i)], end, 2);
            put16(end, usn);
        }
        return b;
    }

private:
    std::vector<uint8_t> b;
    size_t at;
};

uint64_t ref(uint32_t num) { return uint64_t(num) | uint64_t(1) << 48; }

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s IMAGE [files] [files per folder]\n", argv[0]);
        return 2;
    }
    const int64_t files = argc > 2 ? std::atoll(argv[2]) : 2000000;
    const int64_t perFolder = argc > 3 ? std::atoll(argv[3]) : 1000;
    if (files <= 0 || perFolder <= 0) {
        std::fprintf(stderr, "ntfs_gen: the counts must be positive\n");
        return 2;
    }
    const int64_t folders = (files + perFolder - 1) / perFolder;
    const int64_t groups = (folders + 99) / 100;  // a hundred folders to a group
    const int64_t nrec = firstFree + groups + folders + files;
    const int64_t mftClusters = (nrec * recSize + clusterSize - 1) / clusterSize;
    const int64_t dataLcn = mftLcn + mftClusters + 16;
    const int64_t bigFiles = files / 25 + 1;
    const int64_t dataClusters = bigFiles * 4;
    const int64_t bitmapLcn = dataLcn + dataClusters;
    const int64_t clusters0 = bitmapLcn + 64;
    const int64_t bitmapBytes = (clusters0 + 7) / 8;
    const int64_t bitmapClusters = (bitmapBytes + clusterSize - 1) / clusterSize;
    const int64_t mirrLcn = bitmapLcn + bitmapClusters;
    const int64_t clusters = mirrLcn + 4;
    const int64_t t0 = 1600000000;

    std::FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    auto writeAt = [&](int64_t off, const void* p, size_t n) {
        if (std::fseek(f, long(off), SEEK_SET) != 0 || std::fwrite(p, 1, n, f) != n) {
            std::perror("ntfs_gen: write");
            std::exit(1);
        }
    };

    uint8_t boot[512] = {0xEB, 0x52, 0x90};
    std::memcpy(boot + 3, "NTFS    ", 8);
    put16(boot + 0x0B, uint16_t(sector));
    boot[0x0D] = uint8_t(clusterSize / sector);
    put64(boot + 0x28, uint64_t(clusters * clusterSize / sector - 1));
    put64(boot + 0x30, uint64_t(mftLcn));
    put64(boot + 0x38, uint64_t(mirrLcn));
    boot[0x40] = 0xF6;  // records of 2^10 bytes
    boot[0x44] = 1;
    boot[510] = 0x55;
    boot[511] = 0xAA;
    writeAt(0, boot, sizeof boot);

    // The MFT, written front to back in large pieces.
    std::vector<uint8_t> buf;
    buf.reserve(size_t(4096 * recSize));
    int64_t written = 0;
    auto flush = [&] {
        writeAt(mftLcn * clusterSize + written, buf.data(), buf.size());
        written += int64_t(buf.size());
        buf.clear();
    };
    auto add = [&](const std::vector<uint8_t>& r) {
        buf.insert(buf.end(), r.begin(), r.end());
        if (buf.size() >= 4096 * recSize) flush();
    };
    std::vector<uint8_t> empty(recSize, 0);
    std::vector<uint8_t> mftRec;
    for (uint32_t n = 0; n < firstFree; n++) {
        if (n == 0) {
            record r(0, 1);
            r.stdInfo(t0);
            r.fileName(ref(rootRec), "$MFT", t0, nrec * recSize, false);
            r.nonResident(mftLcn, mftClusters, nrec * recSize);
            mftRec = r.finish();
            add(mftRec);
        } else if (n == rootRec) {
            record r(n, 3);
            r.stdInfo(t0);
            r.fileName(ref(rootRec), ".", t0, 0, true);
            add(r.finish());
        } else if (n == bitmapRec) {
            record r(n, 1);
            r.stdInfo(t0);
            r.fileName(ref(rootRec), "$Bitmap", t0, bitmapBytes, false);
            r.nonResident(bitmapLcn, bitmapClusters, bitmapBytes);
            add(r.finish());
        } else {
            add(empty);
        }
    }
    uint32_t num = firstFree;
    const uint32_t firstGroup = num;
    for (int64_t g = 0; g < groups; g++, num++) {
        record r(num, 3);
        r.stdInfo(t0);
        char name[32];
        std::snprintf(name, sizeof name, "group%03lld", (long long)g);
        r.fileName(ref(rootRec), name, t0, 0, true);
        add(r.finish());
    }
    const uint32_t firstFolder = num;
    for (int64_t d = 0; d < folders; d++, num++) {
        record r(num, 3);
        r.stdInfo(t0);
        char name[32];
        std::snprintf(name, sizeof name, "folder%05lld", (long long)d);
        r.fileName(ref(firstGroup + uint32_t(d / 100)), name, t0, 0, true);
        add(r.finish());
    }
    const char* exts[] = {"jpg", "txt", "docx", "pdf", "mp3", "bin"};
    std::vector<uint8_t> bitmap(size_t(bitmapClusters * clusterSize), 0);
    auto use = [&](int64_t lcn, int64_t n) {
        for (int64_t c = lcn; c < lcn + n; c++) bitmap[size_t(c / 8)] |= uint8_t(1u << (c % 8));
    };
    use(0, mftLcn + mftClusters);
    use(bitmapLcn, bitmapClusters);
    use(mirrLcn, 1);
    int64_t big = 0;
    for (int64_t i = 0; i < files; i++, num++) {
        const bool deleted = i % 10 == 9;
        record r(num, deleted ? 0 : 1);
        const int64_t t = t0 + i * 7;
        r.stdInfo(t);
        char name[48];
        std::snprintf(name, sizeof name, "file_%07lld.%s", (long long)i, exts[i % 6]);
        std::string content = "content of file " + std::to_string(i) + "\n";
        const bool outside = i % 25 == 0;
        const int64_t size = outside ? 16384 : int64_t(content.size());
        r.fileName(ref(firstFolder + uint32_t(i / perFolder)), name, t, size, false);
        if (outside) {
            const int64_t lcn = dataLcn + 4 * big++;
            r.nonResident(lcn, 4, size);
            if (!deleted) use(lcn, 4);
        } else {
            r.resident(0x80, reinterpret_cast<const uint8_t*>(content.data()), content.size());
        }
        add(r.finish());
    }
    flush();
    writeAt(bitmapLcn * clusterSize, bitmap.data(), bitmap.size());
    writeAt(mirrLcn * clusterSize, mftRec.data(), mftRec.size());
    // the last cluster gives the image its full size; the data area stays a hole
    std::vector<uint8_t> last(clusterSize, 0);
    writeAt((clusters - 1) * clusterSize, last.data(), last.size());
    if (std::fclose(f) != 0) {
        std::perror(argv[1]);
        return 1;
    }
    std::printf("%s: %lld files (%lld deleted) in %lld folders, %lld MFT records\n", argv[1], (long long)files,
                (long long)(files / 10), (long long)folders, (long long)nrec);
    return 0;
}
