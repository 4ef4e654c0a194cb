// Legacy Korean text through iconv.
#include <iconv.h>

#include <cerrno>

#include "host/system.h"

namespace qv {
namespace {

class Iconv {
public:
    Iconv(const char* to, const char* from) : cd(iconv_open(to, from)) {}
    ~Iconv() {
        if (ok()) iconv_close(cd);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd != iconv_t(-1); }
    iconv_t get() const { return cd; }

private:
    iconv_t cd;
};

}  // namespace

bool fromCP949(ByteView b, std::string& out) {
    Iconv cv("UTF-8", "CP949");
    if (!cv.ok()) return false;
    std::string res(b.size() * 2 + 16, '\0');  // a CP949 character never takes more than 3 bytes in UTF-8 for 2 in
    char* in = const_cast<char*>(reinterpret_cast<const char*>(b.data()));
    size_t inLeft = b.size();
    char* o = res.data();
    size_t outLeft = res.size();
    if (iconv(cv.get(), &in, &inLeft, &o, &outLeft) == size_t(-1) && errno != EINVAL) return false;
    res.resize(res.size() - outLeft);
    out = std::move(res);
    return true;
}

}  // namespace qv
