#include "platform/linux/volume_label.h"

#include <blkid/blkid.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>

namespace qv::labels {

namespace {

struct ProbeFree {
    void operator()(blkid_struct_probe* p) const { blkid_free_probe(p); }
};

// A label as the user will see it: text up to the first control character.
std::string clean(const char* v, size_t n) {
    std::string s(v, n);
    size_t cut = 0;
    while (cut < s.size() && static_cast<unsigned char>(s[cut]) >= 0x20 && s[cut] != 0x7f) cut++;
    s.resize(cut);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

}  // namespace

std::string at(int fd, int64_t off, int64_t size) {
    std::unique_ptr<blkid_struct_probe, ProbeFree> pr(blkid_new_probe());
    if (!pr || blkid_probe_set_device(pr.get(), fd, off, size) != 0) return "";
    blkid_probe_enable_superblocks(pr.get(), 1);
    blkid_probe_set_superblocks_flags(pr.get(), BLKID_SUBLKS_LABEL);
    // Partition tables are not looked at: the label of this one file system is wanted.
    blkid_probe_enable_partitions(pr.get(), 0);
    if (blkid_do_safeprobe(pr.get()) != 0) return "";
    const char* v = nullptr;
    size_t n = 0;
    if (blkid_probe_lookup_value(pr.get(), "LABEL", &v, &n) != 0 || !v) return "";
    return clean(v, n > 0 ? n - 1 : 0);  // n counts the closing zero
}

std::string ofDevice(const std::string& devPath) {
    int fd = ::open(devPath.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        std::string l = at(fd, 0, 0);
        ::close(fd);
        return l;
    }
    blkid_cache cache = nullptr;
    if (blkid_get_cache(&cache, nullptr) != 0) return "";
    std::string l;
    // Without read rights blkid answers from its cache and does not probe.
    if (char* v = blkid_get_tag_value(cache, "LABEL", devPath.c_str())) {
        l = clean(v, std::char_traits<char>::length(v));
        std::free(v);
    }
    blkid_put_cache(cache);
    return l;
}

}  // namespace qv::labels
