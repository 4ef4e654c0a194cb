// quorvex-cli: the scripting and headless front end of the recovery engine.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "cli/common.h"
#include "cli/devices_cmd.h"
#include "cli/image_cmd.h"
#include "cli/recover_cmd.h"
#include "cli/scan_cmd.h"
#include "engine/lang/lang.h"
#include "version.h"
#ifdef _WIN32
#include "platform/windows/system/console.h"
#endif

using namespace qv;
using namespace qv::cli;

namespace {

// The same version the page and the package show.
constexpr const char* version = "quorvex-cli " QV_VERSION;

// --lang, --version and --help are taken before or after the command name
// and anywhere among its arguments, as people type them.
void addCommonOptions(CLI::App& cmd, std::string& lang) {
    // The check returns an empty string to accept a value and a message to reject it; the parser
    // reports a rejection as a usage error.
    cmd.add_option("--lang", lang, "Language of messages and texts for this run only (ko en ja zh-CN zh-TW es fr de vi ru)")
        ->check([](const std::string& c) {
            return isLangCode(c) ? std::string() : "unknown language code '" + c + "'; choose from ko en ja zh-CN zh-TW es fr de vi ru";
        });
    cmd.set_version_flag("--version", version);
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
    windows::ConsoleStart console(argc, argv);
#endif
    CLI::App app{"Quorvex — find and recover deleted files on disks, partitions and disk images", "quorvex-cli"};
    // "/data/disk.img" is a source, not a Windows-style option.
    app.allow_windows_style_options(false);
    // Exactly one command is required, so running with none is a parse error that ends below with
    // the usage exit code.
    app.require_subcommand(1);
    app.footer("Exit codes: 0 done, 1 failed, 2 bad usage, 130 stopped by Ctrl-C (the output is partial).\n"
               "The JSON keys and codes are described in the README.");
    std::string lang;
    // The same lang string is bound on the app and on every command, so --lang given before or
    // after the command name fills it.
    addCommonOptions(app, lang);

    ScanArgs scan;
    CLI::App* scanCmd = app.add_subcommand("scan", "Scan a source and list the files found (live and deleted)");
    addScanOptions(*scanCmd, scan);
    addCommonOptions(*scanCmd, lang);
    scanCmd->add_flag("--json", scan.json, "Print one JSON object instead of text (keys in the README)");
    scanCmd->add_flag("--deleted-only", scan.deletedOnly, "List only deleted entries (the counts still cover every entry)");
    scanCmd->add_option("--csv", scan.csv, "Also write the list of every file found to this CSV file (- for standard output)")
        ->check([](const std::string& v) { return v.empty() ? "a file name (or - for standard output) is expected" : ""; });

    RecoverArgs recover;
    CLI::App* recoverCmd =
        app.add_subcommand("recover", "Scan a source and save the deleted files found into a folder on another drive");
    addRecoverOptions(*recoverCmd, recover);
    addCommonOptions(*recoverCmd, lang);

    ImageArgs image;
    CLI::App* imageCmd = app.add_subcommand("image", "Copy a source sector by sector into an image file (unreadable sectors become zeros)");
    addImageOptions(*imageCmd, image);
    addCommonOptions(*imageCmd, lang);

    DevicesArgs devs;
    CLI::App* devicesCmd = app.add_subcommand("devices", "List disks, partitions and mounted volumes that can be scanned");
    addDevicesOptions(*devicesCmd, devs);
    addCommonOptions(*devicesCmd, lang);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // app.exit prints the help, the version or the error and returns 0 for --help and
        // --version. Those therefore end with ExitOk, and real parse errors end with ExitUsage.
        int rc = app.exit(e);
        return rc == 0 ? ExitOk : ExitUsage;
    }

    // The language is chosen only after parsing; a run without --lang uses the saved choice.
    if (lang.empty()) loadSavedLang();
    else useLang(lang);
    // The interrupt handler is installed only once parsing has succeeded and a command is about to
    // run.
    installInterruptHandler();

    // Only one branch can run because exactly one command is required; the final return is reached
    // only if none of them tested true.
    try {
        if (*scanCmd) return scanCommand(scan);
        if (*recoverCmd) return recoverCommand(recover);
        if (*imageCmd) return imageCommand(image);
        if (*devicesCmd) return devicesCommand(devs);
    } catch (const Failure& f) {
        std::fprintf(stderr, "quorvex-cli: %s\n", f.msg.c_str());
        // Only usage failures get the --help hint; the exit code comes from the Failure itself.
        if (f.code == ExitUsage) std::fprintf(stderr, "Run with --help for more information.\n");
        return f.code;
    } catch (const std::exception& e) {
        // Any other exception is reported as a save error for recover and as a scan error for
        // every other command, including image and devices.
        const char* format = *recoverCmd ? "저장 중 오류: %v" : "스캔 중 오류: %v";
        std::fprintf(stderr, "quorvex-cli: %s\n", strf(L(format), e.what()).c_str());
        return ExitFailed;
    }
    return ExitUsage;
}
