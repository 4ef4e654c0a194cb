// quorvex-cli: the scripting and headless front end of the recovery engine.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <exception>

#include "cli/common.h"
#include "cli/image_cmd.h"
#include "cli/recover_cmd.h"
#include "cli/scan_cmd.h"
#include "engine/lang/lang.h"

using namespace qv;
using namespace qv::cli;

int main(int argc, char** argv) {
    CLI::App app{"Quorvex — find and recover deleted files on disks, partitions and disk images", "quorvex-cli"};
    app.require_subcommand(1);
    std::string lang;
    app.add_option("--lang", lang, "Language of messages for this run only (ko en ja zh-CN zh-TW es fr de vi ru)")
        ->check([](const std::string& c) { return isLangCode(c) ? std::string() : "unknown language code " + c; });

    ScanArgs scan;
    CLI::App* scanCmd = app.add_subcommand("scan", "Scan a source and list the files found (live and deleted)");
    addScanOptions(*scanCmd, scan);
    scanCmd->add_flag("--json", scan.json, "Print one JSON object instead of text");
    scanCmd->add_option("--csv", scan.csv, "Also write the list of every file found to this CSV file");

    RecoverArgs recover;
    CLI::App* recoverCmd =
        app.add_subcommand("recover", "Scan a source and save the deleted files found into a folder on another drive");
    addRecoverOptions(*recoverCmd, recover);

    ImageArgs image;
    CLI::App* imageCmd = app.add_subcommand("image", "Copy a source sector by sector into an image file (unreadable sectors become zeros)");
    addImageOptions(*imageCmd, image);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int rc = app.exit(e);
        return rc == 0 ? ExitOk : ExitUsage;
    }

    if (lang.empty()) loadSavedLang();
    else useLang(lang);
    installInterruptHandler();

    try {
        if (*scanCmd) return scanCommand(scan);
        if (*recoverCmd) return recoverCommand(recover);
        if (*imageCmd) return imageCommand(image);
    } catch (const Failure& f) {
        std::fprintf(stderr, "quorvex-cli: %s\n", f.msg.c_str());
        return ExitFailed;
    } catch (const std::exception& e) {
        const char* format = *recoverCmd ? "저장 중 오류: %v" : "스캔 중 오류: %v";
        std::fprintf(stderr, "quorvex-cli: %s\n", strf(L(format), e.what()).c_str());
        return ExitFailed;
    }
    return ExitUsage;
}
