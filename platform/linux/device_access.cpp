/*
 * Opens a block device or file read-only. It tries a direct open first. Only when that open was
 * refused for lack of rights does it ask udisks2, and then the pkexec opener, to hand over a
 * descriptor. take turns each helper's answer into a DeviceOpen and decides whether to stop there,
 * and each fallback is logged to stderr. devicesReachable tells whether any of these ways can
 * exist for this process.
 */
#include "platform/linux/device_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "engine/lang/lang.h"
#include "platform/linux/opener_client.h"
#include "platform/linux/udisks.h"

namespace qv {
namespace {

// Opening failed for lack of rights (not because the device is missing or busy).
bool deniedHere(const std::string& path) {
    struct stat st {};
    // A path that is missing or not a block device never counts as denied, so its direct error is
    // returned unchanged.
    if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return false;
    // A fresh probe open is made, so the errno tested below is the probe's own.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    return errno == EACCES || errno == EPERM;
}

std::string permissionText() {
    return L("디스크를 읽으려면 관리자 권한이 필요합니다. 다시 시도해 암호를 입력하거나 Quorvex를 sudo --browser로 시작하세요");
}

// Turns a handed-over descriptor into a reader; anything else into the reason.
bool take(HandOverResult& h, const std::string& path, DeviceOpen& out) {
    if (h.outcome == HandOver::Opened) {
        // adopt may still fail and leave only out.why. take still returns true, so no other helper
        // is asked.
        out.reader = FileReader::adopt(h.fd.release(), path, out.why);
        return true;
    }
    if (h.outcome == HandOver::Refused) {
        out.why = permissionText();
        out.permission = true;
        return true;
    }
    if (h.outcome == HandOver::Failed) {
        out.why = path + ": " + h.detail;
        return true;
    }
    // Only Unavailable reaches this point.
    return false;  // nobody to ask this way
}

}  // namespace

DeviceOpen openDevice(const std::string& path) {
    DeviceOpen out;
    out.reader = FileReader::open(path, out.why);
    // Any failure other than missing rights, or a direct success, ends here.
    if (out.reader || !deniedHere(path)) return out;

    std::fprintf(stderr, "quorvex: %s needs rights this user lacks; asking udisks2\n", path.c_str());
    HandOverResult viaDaemon = udisks::openForReading(path);
    if (take(viaDaemon, path, out)) return out;
    std::fprintf(stderr, "quorvex: udisks2 cannot help (%s); trying quorvex-open through pkexec\n", viaDaemon.detail.c_str());
    HandOverResult viaOpener = opener::openForReading(path, opener::command());
    if (take(viaOpener, path, out)) return out;
    std::fprintf(stderr, "quorvex: no way to open %s (%s)\n", path.c_str(), viaOpener.detail.c_str());
    // Reached when both helpers answered Unavailable.
    out.why = permissionText();
    out.permission = true;
    return out;
}

// Root opens devices directly, so neither helper is needed.
bool devicesReachable() { return geteuid() == 0 || udisks::present() || !opener::command().empty(); }

}  // namespace qv
