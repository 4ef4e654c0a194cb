// qv-udisks-mock: a stand-in for udisks2 on a test's private system bus. It
// knows one block device and answers OpenDevice/OpenForBackup as told:
//
//   qv-udisks-mock --device /dev/loop3 --answer allow|deny|cancel [--old]
//
// allow hands out a read-only descriptor of the device; deny and cancel answer
// udisks2's NotAuthorized and NotAuthorizedDismissed errors. --old plays a
// daemon without Manager.ResolveDevice and Block.OpenDevice. A call made
// without interactive authorization is refused, as the real daemon's polkit
// check would. Prints "ready" once the name is owned, and one line per call.
#include <fcntl.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Command-line settings. main fills rdev and objectPath from stat and the device's base name
// before the bus name is requested, because every handler reads them.
struct Config {
    std::string device;
    std::string answer = "allow";
    bool old = false;
    dev_t rdev = 0;
    std::string objectPath;
};
// Global because the GDBus callbacks are registered with null user data and reach the settings
// through this object.
Config cfg;

// Introspection data for the exported objects. exportObject registers only the first interface of
// each node, so each string declares exactly one.
const char* managerXml =
    "<node><interface name='org.freedesktop.UDisks2.Manager'>"
    "<method name='ResolveDevice'><arg direction='in' type='a{sv}'/><arg direction='in' type='a{sv}'/>"
    "<arg direction='out' type='ao'/></method></interface></node>";
// The old variants leave out ResolveDevice and OpenDevice, so GDBus rejects calls to them as
// unknown methods, while OpenForBackup stays.
const char* managerXmlOld = "<node><interface name='org.freedesktop.UDisks2.Manager'></interface></node>";
const char* rootXml =
    "<node><interface name='org.freedesktop.DBus.ObjectManager'>"
    "<method name='GetManagedObjects'><arg direction='out' type='a{oa{sa{sv}}}'/></method></interface></node>";
const char* blockXml =
    "<node><interface name='org.freedesktop.UDisks2.Block'>"
    "<method name='OpenForBackup'><arg direction='in' type='a{sv}'/><arg direction='out' type='h'/></method>"
    "<method name='OpenDevice'><arg direction='in' type='s'/><arg direction='in' type='a{sv}'/>"
    "<arg direction='out' type='h'/></method>"
    "<property name='Device' type='ay' access='read'/><property name='DeviceNumber' type='t' access='read'/>"
    "</interface></node>";
const char* blockXmlOld =
    "<node><interface name='org.freedesktop.UDisks2.Block'>"
    "<method name='OpenForBackup'><arg direction='in' type='a{sv}'/><arg direction='out' type='h'/></method>"
    "<property name='Device' type='ay' access='read'/><property name='DeviceNumber' type='t' access='read'/>"
    "</interface></node>";

// The Block properties reported by GetManagedObjects: the device path as a nul-terminated
// bytestring (ay) and the device number taken from stat.
GVariant* blockProps() {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&b, "{sv}", "Device", g_variant_new_bytestring(cfg.device.c_str()));
    g_variant_builder_add(&b, "{sv}", "DeviceNumber", g_variant_new_uint64(cfg.rdev));
    return g_variant_builder_end(&b);
}

// Shared reply for both open methods. It logs the call first, so the test sees refused attempts
// too. It then checks the interactive-authorization flag, then the mode, then the configured
// answer, and only then opens the device.
void answerOpen(GDBusMethodInvocation* inv, const char* method, const char* mode) {
    std::printf("%s %s\n", method, mode);
    std::fflush(stdout);
    GDBusMessage* m = g_dbus_method_invocation_get_message(inv);
    // Without this message flag the call is refused before the answer is looked at, so a client
    // that omits it fails even with --answer allow.
    if (!(g_dbus_message_get_flags(m) & G_DBUS_MESSAGE_FLAGS_ALLOW_INTERACTIVE_AUTHORIZATION)) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.UDisks2.Error.NotAuthorizedCanObtain",
                                                   "Not authorized (no interactive authorization asked)");
        return;
    }
    // Only mode "r" is served; OpenForBackup always passes "r".
    if (std::strcmp(mode, "r") != 0) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.UDisks2.Error.Failed", "only mode r here");
        return;
    }
    if (cfg.answer == "deny") {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.UDisks2.Error.NotAuthorized",
                                                   "Not authorized to perform operation");
        return;
    }
    if (cfg.answer == "cancel") {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.UDisks2.Error.NotAuthorizedDismissed",
                                                   "The authentication dialog was dismissed");
        return;
    }
    // The device is opened anew for each allowed call, and O_CLOEXEC keeps the descriptor out of
    // any child process.
    int fd = open(cfg.device.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.UDisks2.Error.Failed", std::strerror(errno));
        return;
    }
    GUnixFDList* list = g_unix_fd_list_new_from_array(&fd, 1);  // takes fd
    // Handle 0 in the reply is an index into the attached fd list, not a descriptor number.
    g_dbus_method_invocation_return_value_with_unix_fd_list(inv, g_variant_new("(h)", 0), list);
    // The return call does not take our reference to the list, so it is dropped here.
    g_object_unref(list);
}

// One vtable serves all three objects, so calls are dispatched by method name alone; interface and
// object path are ignored.
void onCall(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
            GDBusMethodInvocation* inv, gpointer) {
    if (std::strcmp(method, "OpenDevice") == 0) {
        const char* mode = nullptr;
        // OpenDevice takes (mode, options). The mode is borrowed from params, and the options
        // dictionary is skipped by passing null.
        g_variant_get(params, "(&s@a{sv})", &mode, nullptr);
        answerOpen(inv, method, mode);
    } else if (std::strcmp(method, "OpenForBackup") == 0) {
        answerOpen(inv, method, "r");
    } else if (std::strcmp(method, "ResolveDevice") == 0) {
        // Only the "path" entry of the spec dictionary is read. The reply lists the block object
        // when the path equals --device, and is an empty array otherwise, including when no path
        // is given.
        GVariant* spec = g_variant_get_child_value(params, 0);
        const char* path = nullptr;
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("ao"));
        if (g_variant_lookup(spec, "path", "&s", &path) && cfg.device == path)
            g_variant_builder_add(&b, "o", cfg.objectPath.c_str());
        // path points into spec, so it is used only before spec's reference is released here.
        g_variant_unref(spec);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(ao)", &b));
    } else if (std::strcmp(method, "GetManagedObjects") == 0) {
        // Exactly one object is reported, the block device, with only its Block interface.
        GVariantBuilder ifaces;
        g_variant_builder_init(&ifaces, G_VARIANT_TYPE("a{sa{sv}}"));
        g_variant_builder_add(&ifaces, "{s@a{sv}}", "org.freedesktop.UDisks2.Block", blockProps());
        GVariantBuilder objs;
        g_variant_builder_init(&objs, G_VARIANT_TYPE("a{oa{sa{sv}}}"));
        g_variant_builder_add(&objs, "{oa{sa{sv}}}", cfg.objectPath.c_str(), &ifaces);
        g_dbus_method_invocation_return_value(inv, g_variant_new("(a{oa{sa{sv}}})", &objs));
    }
}

// "Device" yields the path bytestring; any other property name yields the device number.
GVariant* onGet(GDBusConnection*, const char*, const char*, const char*, const char* prop, GError**, gpointer) {
    if (std::strcmp(prop, "Device") == 0) return g_variant_new_bytestring(cfg.device.c_str());
    return g_variant_new_uint64(cfg.rdev);
}

void exportObject(GDBusConnection* c, const char* path, const char* xml) {
    // Static because GDBus keeps a pointer to the vtable for as long as the object stays
    // registered.
    static const GDBusInterfaceVTable vt = {onCall, onGet, nullptr, {}};
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml, nullptr);
    g_dbus_connection_register_object(c, path, node->interfaces[0], &vt, nullptr, nullptr, nullptr);
    g_dbus_node_info_unref(node);
}

// Runs once the system-bus connection is up, before the name is acquired, so all three objects
// exist by the time "ready" is printed.
void onBus(GDBusConnection* c, const char*, gpointer) {
    exportObject(c, "/org/freedesktop/UDisks2", rootXml);
    exportObject(c, "/org/freedesktop/UDisks2/Manager", cfg.old ? managerXmlOld : managerXml);
    exportObject(c, cfg.objectPath.c_str(), cfg.old ? blockXmlOld : blockXml);
}

// Flushed at once because stdout is usually a pipe here, and the test waits for this line.
void onName(GDBusConnection*, const char*, gpointer) {
    std::printf("ready\n");
    std::fflush(stdout);
}

// Called when the name cannot be owned or the bus is unreachable; quitting the loop makes main
// return 1.
void onLost(GDBusConnection*, const char*, gpointer loop) {
    std::fprintf(stderr, "qv-udisks-mock: cannot own org.freedesktop.UDisks2\n");
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

// An unknown argument, or an option without its value, exits with 2 after printing the usage line.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "--device" && i + 1 < argc) cfg.device = argv[++i];
        else if (a == "--answer" && i + 1 < argc) cfg.answer = argv[++i];
        else if (a == "--old") cfg.old = true;
        else {
            std::fprintf(stderr, "usage: qv-udisks-mock --device DEV --answer allow|deny|cancel [--old]\n");
            return 2;
        }
    }
    struct stat st {};
    if (cfg.device.empty() || stat(cfg.device.c_str(), &st) != 0) {
        std::fprintf(stderr, "qv-udisks-mock: no device %s\n", cfg.device.c_str());
        return 2;
    }
    // For a block device, st_rdev holds its major and minor numbers, which are reported as
    // DeviceNumber.
    cfg.rdev = st.st_rdev;
    g_autofree char* base = g_path_get_basename(cfg.device.c_str());
    // Example: --device /dev/loop3 gives /org/freedesktop/UDisks2/block_devices/loop3.
    cfg.objectPath = std::string("/org/freedesktop/UDisks2/block_devices/") + base;
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name(G_BUS_TYPE_SYSTEM, "org.freedesktop.UDisks2", G_BUS_NAME_OWNER_FLAGS_NONE, onBus, onName, onLost, loop,
                   nullptr);
    // Only onLost ends the loop, so reaching the return means the name was not held.
    g_main_loop_run(loop);
    return 1;
}
