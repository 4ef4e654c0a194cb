/*
 * Opens a block device read-only through the udisks2 daemon on the system bus, and tells whether
 * that daemon is running or can be started. Each public call opens a private connection of its own
 * (Bus), which closes when the call returns. openForReading goes stat, connect, blockObject
 * (ResolveDevice, or a walk over GetManagedObjects when the daemon lacks that method), openCall,
 * then takes the descriptor out of the returned fd list and checks it with fstat. Each D-Bus step
 * overwrites one shared ErrorPtr, and the caller sorts the last error into Unavailable, Refused or
 * Failed.
 */
#include "platform/linux/udisks.h"

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

namespace qv::udisks {
namespace {

constexpr const char* busName = "org.freedesktop.UDisks2";
constexpr const char* blockIface = "org.freedesktop.UDisks2.Block";
// The password prompt waits for a person.
constexpr int promptTimeoutMs = 10 * 60 * 1000;
// For calls that need no person: lookups and the presence checks.
constexpr int quickTimeoutMs = 10 * 1000;

// Deleters that let unique_ptr release GLib values with their own free and unref functions, so
// every early return frees them.
struct GErrorFree {
    void operator()(GError* e) const { g_error_free(e); }
};
struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
struct ObjectUnref {
    void operator()(gpointer o) const { g_object_unref(o); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;
using FdListPtr = std::unique_ptr<GUnixFDList, ObjectUnref>;

// A private connection each time: the address is read afresh (tests point
// DBUS_SYSTEM_BUS_ADDRESS at a bus of their own) and nothing stays open.
struct Bus {
    // Null until connect succeeds; a failed connect leaves nothing for the destructor to close.
    GDBusConnection* c = nullptr;
    ~Bus() {
        if (!c) return;
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
};

bool connect(Bus& bus, std::string& why) {
    GError* e = nullptr;
    // On failure addr is null and e holds the reason, which the ErrorPtr below takes over.
    gchar* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &e);
    if (addr) {
        // A connection made from an address does not authenticate or register with the bus by
        // itself; these flags ask it to do both.
        auto flags = GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
        bus.c = g_dbus_connection_new_for_address_sync(addr, flags, nullptr, nullptr, &e);
        g_free(addr);
    }
    // Owns whichever error came from the address lookup or the connection, so it is freed on both
    // paths.
    ErrorPtr err(e);
    if (!bus.c) why = err ? err->message : "no system bus";
    return bus.c != nullptr;
}

// GDBus checks the reply against replyType, so a reply of another shape arrives as an error. err
// is overwritten on every call and left null on success.
VariantPtr call(const Bus& bus, const char* path, const char* iface, const char* method, GVariant* args,
                const char* replyType, ErrorPtr& err, int timeoutMs = quickTimeoutMs) {
    GError* e = nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus.c, busName, path, iface, method, args, G_VARIANT_TYPE(replyType),
                                              G_DBUS_CALL_FLAGS_NONE, timeoutMs, nullptr, &e);
    err.reset(e);
    return VariantPtr(r);
}

// False for a null err and for errors outside the G_DBUS_ERROR domain.
bool isError(const ErrorPtr& err, GDBusError code) { return err && g_error_matches(err.get(), G_DBUS_ERROR, code); }

// The D-Bus error name carried by a remote error; "" when err is null or has none.
std::string remoteName(const ErrorPtr& err) {
    if (!err) return "";
    gchar* n = g_dbus_error_get_remote_error(err.get());
    std::string s = n ? n : "";
    g_free(n);
    return s;
}

// No daemon to talk to, as opposed to a daemon that said no.
bool unreachable(const ErrorPtr& err) {
    return isError(err, G_DBUS_ERROR_SERVICE_UNKNOWN) || isError(err, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
           isError(err, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND) || isError(err, G_DBUS_ERROR_NO_REPLY) ||
           isError(err, G_DBUS_ERROR_TIMED_OUT) || isError(err, G_DBUS_ERROR_DISCONNECTED);
}

// rfind(..., 0) == 0 is a prefix test, so any error name beginning with NotAuthorized counts, as
// do the bus's own access-denied and auth-failed errors.
bool notAuthorized(const ErrorPtr& err) {
    const std::string n = remoteName(err);
    return n.rfind("org.freedesktop.UDisks2.Error.NotAuthorized", 0) == 0 || isError(err, G_DBUS_ERROR_ACCESS_DENIED) ||
           isError(err, G_DBUS_ERROR_AUTH_FAILED);
}

// D-Bus byte strings ("ay") arrive with a closing zero; trailing zeros are dropped, so the bytes
// "/dev/sda\0" become "/dev/sda".
std::string bytes(GVariant* ay) {
    gsize n = 0;
    const char* p = static_cast<const char*>(g_variant_get_fixed_array(ay, &n, 1));
    std::string s(p ? p : "", n);
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

// Block objects whose Device is path or whose DeviceNumber is the node's device.
std::string walkObjects(const Bus& bus, const std::string& path, dev_t rdev, ErrorPtr& err) {
    // Every object the daemon manages is fetched in one reply, and the loop stops at the first
    // match. Objects without the Block interface are skipped.
    VariantPtr r = call(bus, "/org/freedesktop/UDisks2", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects",
                        nullptr, "(a{oa{sa{sv}}})", err);
    if (!r) return "";
    GVariantIter* objects = nullptr;
    g_variant_get(r.get(), "(a{oa{sa{sv}}})", &objects);
    const char* obj = nullptr;
    GVariant* ifaces = nullptr;
    std::string found;
    // "&o" borrows the path from the reply, which stays alive through the loop. "@" hands ifaces a
    // new reference, which ifs frees each round.
    while (found.empty() && g_variant_iter_next(objects, "{&o@a{sa{sv}}}", &obj, &ifaces)) {
        VariantPtr ifs(ifaces);
        VariantPtr props(g_variant_lookup_value(ifs.get(), blockIface, G_VARIANT_TYPE("a{sv}")));
        if (!props) continue;
        VariantPtr num(g_variant_lookup_value(props.get(), "DeviceNumber", G_VARIANT_TYPE_UINT64));
        VariantPtr dev(g_variant_lookup_value(props.get(), "Device", G_VARIANT_TYPE_BYTESTRING));
        // An rdev of 0 never matches by number, so only the Device path can match then.
        if ((num && rdev != 0 && g_variant_get_uint64(num.get()) == rdev) || (dev && bytes(dev.get()) == path))
            found = obj;
    }
    g_variant_iter_free(objects);
    return found;
}

// The first object path of the ResolveDevice answer is taken. An empty list returns "" with err
// still null, which openForReading reports as a path udisks2 does not know.
std::string blockObject(const Bus& bus, const std::string& path, dev_t rdev, ErrorPtr& err) {
    GVariantBuilder spec;
    g_variant_builder_init(&spec, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&spec, "{sv}", "path", g_variant_new_string(path.c_str()));
    VariantPtr r = call(bus, "/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager", "ResolveDevice",
                        g_variant_new("(a{sv}a{sv})", &spec, nullptr), "(ao)", err);
    if (r) {
        VariantPtr list(g_variant_get_child_value(r.get(), 0));
        if (g_variant_n_children(list.get()) > 0) {
            const char* o = nullptr;
            g_variant_get_child(list.get(), 0, "&o", &o);
            // Copied into the returned string while list still owns the borrowed path.
            return o;
        }
        return "";
    }
    // Daemons older than ResolveDevice: look through the objects instead.
    if (isError(err, G_DBUS_ERROR_UNKNOWN_METHOD)) return walkObjects(bus, path, rdev, err);
    return "";
}

// OpenDevice("r") opens without O_EXCL, so mounted volumes can be read too;
// OpenForBackup is for daemons that predate it.
VariantPtr openCall(const Bus& bus, const std::string& obj, FdListPtr& fds, ErrorPtr& err) {
    // Each attempt replaces fds and err, so after the fallback they describe the second call only.
    // Interactive authorization lets polkit prompt for a password, hence the long timeout.
    auto once = [&](const char* method, GVariant* args) {
        GError* e = nullptr;
        GUnixFDList* out = nullptr;
        GVariant* r = g_dbus_connection_call_with_unix_fd_list_sync(
            bus.c, busName, obj.c_str(), blockIface, method, args, G_VARIANT_TYPE("(h)"),
            G_DBUS_CALL_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION, promptTimeoutMs, nullptr, &out, nullptr, &e);
        fds.reset(out);
        err.reset(e);
        return VariantPtr(r);
    };
    VariantPtr r = once("OpenDevice", g_variant_new("(s@a{sv})", "r", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    if (!r && isError(err, G_DBUS_ERROR_UNKNOWN_METHOD))
        r = once("OpenForBackup", g_variant_new("(@a{sv})", g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)));
    return r;
}

HandOverResult answer(HandOver o, std::string detail) {
    HandOverResult r;
    r.outcome = o;
    r.detail = std::move(detail);
    return r;
}

}  // namespace

// Neither question keeps its error: a failed call counts as "no". The name has an owner now, or
// failing that it is among the names the bus can start.
bool present() {
    Bus bus;
    std::string why;
    if (!connect(bus, why)) return false;
    auto ask = [&](const char* method, GVariant* args, const char* type) {
        GVariant* r = g_dbus_connection_call_sync(bus.c, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", method, args, G_VARIANT_TYPE(type),
                                                  G_DBUS_CALL_FLAGS_NONE, quickTimeoutMs, nullptr, nullptr);
        return VariantPtr(r);
    };
    if (VariantPtr r = ask("NameHasOwner", g_variant_new("(s)", busName), "(b)")) {
        gboolean has = FALSE;
        g_variant_get(r.get(), "(b)", &has);
        if (has) return true;
    }
    // Not running now: it still counts when the bus can start it on demand.
    VariantPtr r = ask("ListActivatableNames", nullptr, "(as)");
    if (!r) return false;
    GVariantIter* it = nullptr;
    g_variant_get(r.get(), "(as)", &it);
    const char* n = nullptr;
    bool found = false;
    while (!found && g_variant_iter_next(it, "&s", &n)) found = std::strcmp(n, busName) == 0;
    g_variant_iter_free(it);
    return found;
}

// The stat records the device number the returned descriptor must match. A path that is not a
// block device is Unavailable before the bus is touched.
HandOverResult openForReading(const std::string& path) {
    struct stat want {};
    if (::stat(path.c_str(), &want) != 0 || !S_ISBLK(want.st_mode)) return answer(HandOver::Unavailable, "not a block device");
    Bus bus;
    std::string why;
    if (!connect(bus, why)) return answer(HandOver::Unavailable, why);

    ErrorPtr err;
    const std::string obj = blockObject(bus, path, want.st_rdev, err);
    if (obj.empty()) {
        // notAuthorized is false on a null err, so err->message is read only when an error exists.
        if (notAuthorized(err)) return answer(HandOver::Refused, err->message);
        return answer(HandOver::Unavailable, err ? err->message : "udisks2 does not know " + path);
    }
    FdListPtr fds;
    VariantPtr r = openCall(bus, obj, fds, err);
    if (!r) {
        // unreachable is true only for a non-null err.
        if (unreachable(err)) return answer(HandOver::Unavailable, err->message);
        return answer(notAuthorized(err) ? HandOver::Refused : HandOver::Failed, err ? err->message : "no answer");
    }
    // The reply holds an index into the returned fd list, not the descriptor itself.
    gint32 index = -1;
    g_variant_get(r.get(), "(h)", &index);
    GError* e = nullptr;
    // With no list, fd stays -1 and the check below reports Failed.
    UniqueFd fd(fds ? g_unix_fd_list_get(fds.get(), index, &e) : -1);
    ErrorPtr getErr(e);
    fds.reset();  // closes the list's own copies
    struct stat got {};
    // The descriptor must be a block device with the same device number that stat gave for path.
    if (!fd || fstat(fd.get(), &got) != 0 || !S_ISBLK(got.st_mode) || got.st_rdev != want.st_rdev)
        return answer(HandOver::Failed, "udisks2 handed back something other than " + path);
    HandOverResult ok = answer(HandOver::Opened, "");
    ok.fd = std::move(fd);
    return ok;
}

}  // namespace qv::udisks
