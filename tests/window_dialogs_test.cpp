// The desktop window's decisions that need no display: dialog filters, the
// folder chooser's source-drive check with its ten refusals, the ".csv" rule of
// the list export (through the command table with scripted dialogs), and the
// binding, navigation and profile rules of the window.
#include <sys/stat.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "engine/lang/lang.h"
#include "host/commands.h"
#include "host/dialog_rules.h"
#include "host/window_rules.h"
#include "platform/linux/profile_folder.h"
#include "tests/support/test_support.h"

namespace qv {
namespace {
namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using test::TempDir;

TEST(DialogRules, FiltersFromTheirText) {
    test::LangGuard en("en");
    std::vector<FileFilter> open = parseFilters(imageOpenFilter());
    ASSERT_EQ(open.size(), 2u);
    EXPECT_EQ(open[0].label, "Disk images (*.img;*.dd;*.raw;*.bin;*.vhd;*.vhdx;*.vmdk;*.qcow2;*.qcow;*.e01;*.ex01;*.001)");
    EXPECT_EQ(open[0].patterns, (std::vector<std::string>{"*.img", "*.dd", "*.raw", "*.bin", "*.vhd", "*.vhdx", "*.vmdk",
                                                          "*.qcow2", "*.qcow", "*.e01", "*.ex01", "*.001"}));
    EXPECT_EQ(open[1].label, "All files");
    EXPECT_EQ(open[1].patterns, std::vector<std::string>{"*.*"});

    std::vector<FileFilter> csv = parseFilters(csvFilter());
    ASSERT_EQ(csv.size(), 1u);
    EXPECT_EQ(csv[0].label, "CSV (*.csv)");

    // A trailing label without patterns, and empty patterns, are dropped.
    std::vector<FileFilter> odd = parseFilters("A|*.a;;*.b|Dangling|");
    ASSERT_EQ(odd.size(), 1u);
    EXPECT_EQ(odd[0].patterns, (std::vector<std::string>{"*.a", "*.b"}));
    EXPECT_TRUE(parseFilters("").empty());
}

TEST(DialogRules, PatternsIgnoreCase) {
    struct Case {
        const char* pattern;
        const char* glob;
    } cases[] = {
        {"*.img", "*.[iI][mM][gG]"},
        {"*.001", "*.001"},
        {"*.VHD", "*.[vV][hH][dD]"},
        {"*.*", "*"},  // every file, also names without a dot
    };
    for (const Case& c : cases) EXPECT_EQ(caseBlindGlob(c.pattern), c.glob) << c.pattern;
}

TEST(DialogRules, FolderChooserAllowsAndWarns) {
    auto refuseSrc = [](const std::string& p) { return p == "/src"; };
    std::function<bool(const std::string&)> none;
    EXPECT_TRUE(folderAllowed("/other", refuseSrc));
    EXPECT_FALSE(folderAllowed("/src", refuseSrc));
    EXPECT_FALSE(folderAllowed("", refuseSrc));
    EXPECT_TRUE(folderAllowed("/src", none));
    EXPECT_FALSE(folderAllowed("", none));

    EXPECT_EQ(folderPrompt(true, "Pick", "⚠ no"), "Pick");
    EXPECT_EQ(folderPrompt(false, "Pick", "⚠ no"), "⚠ no");
    EXPECT_EQ(folderPrompt(false, "Pick", ""), "Pick");
}

// MAJ:MIN of the mount that holds `path` (longest mount point that is a
// prefix of its real path), as /proc/self/mountinfo lists it.
std::string majMinHolding(const std::string& path) {
    std::string real = fs::canonical(path).string();
    std::ifstream in("/proc/self/mountinfo");
    std::string line, best, bestPoint;
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string id, parent, majmin, root, point;
        f >> id >> parent >> majmin >> root >> point;
        bool under = point == "/" || real == point || real.rfind(point + "/", 0) == 0;
        if (under && point.size() >= bestPoint.size()) {
            best = majmin;
            bestPoint = point;
        }
    }
    return best;
}

// Dialogs that answer from a script and record what they were asked.
struct ScriptedDialogs : Dialogs {
    std::deque<std::string> answers;
    std::vector<std::string> messages;
    std::vector<bool> refusedAtPick;  // what the chooser's own check said of each answer
    std::string start;
    std::string warning;
    int picks = 0;

    std::string next() {
        if (answers.empty()) return "";
        std::string a = answers.front();
        answers.pop_front();
        return a;
    }
    std::string pickFolder(const std::string&, const std::function<bool(const std::string&)>& refused,
                           const std::string& startFolder, const std::string& warn) override {
        picks++;
        start = startFolder;
        warning = warn;
        std::string a = next();
        refusedAtPick.push_back(!a.empty() && refused(a));
        return a;
    }
    std::string pickImage() override { return next(); }
    std::string pickSaveImage(const std::string&) override { return next(); }
    std::string saveCsv(const std::string&) override { return next(); }
    void message(const std::string& text) override { messages.push_back(text); }
};

// A host whose scans open a fixture image but report it as lying on the
// volume that holds `sourceDir`, as a "vol" source of that volume would.
struct DialogHost {
    explicit DialogHost(const std::string& sourceDir) {
        HostOptions o;
        std::string volId = majMinHolding(sourceDir);
        o.opener = [volId](const SourceSpec& s, std::string& err) -> std::shared_ptr<Opened> {
            auto op = std::make_shared<Opened>();
            op->d = test::openFixture(s.path);
            if (!op->d) {
                err = "no fixture";
                return nullptr;
            }
            op->name = "fixture";
            op->volGUID = volId;
            op->close = [] {};
            return op;
        };
        host = std::make_unique<Host>(dialogs, o);
    }
    CallResult call(const std::string& name, const json& args = json::array()) { return host->call(name, args); }
    void scan(const std::string& fixtureName) {
        CallResult r = call("startScan", {{{"kind", "image"}, {"path", fixtureName}}, {{"deep", false}}});
        ASSERT_EQ(r.status, CallResult::Status::Ok) << r.value.dump();
        for (int i = 0; i < 3000; i++) {
            if (!call("progress").value.value("running", true)) return;
            std::this_thread::sleep_for(20ms);
        }
        FAIL() << "scan did not end";
    }
    std::shared_ptr<ScriptedDialogs> dialogs = std::make_shared<ScriptedDialogs>();
    std::unique_ptr<Host> host;
};

TEST(PickFolder, RefusesTheSourceVolumeUpToTenTimes) {
    test::LangGuard en("en");
    TempDir onSource;  // the temporary folder's volume plays the source volume
    const std::string warning =
        "⚠ You cannot choose the source drive. Choose another drive (external HDD or USB).";
    struct Case {
        const char* what;
        std::vector<std::string> answers;  // "S" = a folder on the source volume
        std::string result;                // "S" = that folder
        int picks;
        size_t messages;
    } cases[] = {
        {"cancelled at once", {""}, "", 1, 0},
        {"refused twice, then cancelled", {"S", "S", ""}, "", 3, 2},
        {"ten refusals end as if cancelled", std::vector<std::string>(12, "S"), "", 10, 10},
    };
    for (const Case& c : cases) {
        DialogHost h(onSource.str());
        h.scan("exfat.img");
        for (const std::string& a : c.answers) h.dialogs->answers.push_back(a == "S" ? onSource.str() : a);
        CallResult r = h.call("pickFolder", {"Choose a folder"});
        ASSERT_EQ(r.status, CallResult::Status::Ok) << c.what;
        EXPECT_EQ(r.value, c.result == "S" ? onSource.str() : c.result) << c.what;
        EXPECT_EQ(h.dialogs->picks, c.picks) << c.what;
        ASSERT_EQ(h.dialogs->messages.size(), c.messages) << c.what;
        for (const std::string& m : h.dialogs->messages) EXPECT_EQ(m, warning) << c.what;
        EXPECT_EQ(h.dialogs->warning, warning) << c.what;
        // The chooser's own check refuses the same folders, so it can grey out OK.
        for (size_t i = 0; i < h.dialogs->refusedAtPick.size(); i++)
            EXPECT_EQ(h.dialogs->refusedAtPick[i], c.answers[i] == "S") << c.what << " pick " << i;
    }
}

TEST(PickFolder, NoScanRefusesNothing) {
    TempDir dir;
    DialogHost h(dir.str());
    h.dialogs->answers = {dir.str()};
    CallResult r = h.call("pickFolder", {"Choose a folder"});
    EXPECT_EQ(r.value, dir.str());
    EXPECT_TRUE(h.dialogs->messages.empty());
}

TEST(ExportList, CsvExtensionRule) {
    test::LangGuard en("en");
    TempDir src, out;
    DialogHost h(src.str());
    CallResult none = h.call("exportList");
    EXPECT_EQ(none.status, CallResult::Status::Error);
    EXPECT_EQ(none.value, "No results");

    h.scan("exfat.img");
    struct Case {
        const char* typed;
        const char* written;
    } cases[] = {{"list", "list.csv"}, {"list.CSV", "list.CSV"}, {"list.txt", "list.txt.csv"}, {"a.csv.bak", "a.csv.bak.csv"}};
    for (const Case& c : cases) {
        h.dialogs->answers = {out / c.typed};
        CallResult r = h.call("exportList");
        ASSERT_EQ(r.status, CallResult::Status::Ok) << c.typed << ": " << r.value.dump();
        EXPECT_EQ(r.value, out / c.written);
        EXPECT_EQ(test::readText(out / c.written).substr(0, 3), "\xEF\xBB\xBF") << c.written;
    }
    // A cancelled dialog writes nothing and is no error.
    size_t before = std::distance(fs::directory_iterator(out.p), fs::directory_iterator());
    h.dialogs->answers = {""};
    CallResult r = h.call("exportList");
    EXPECT_EQ(r.status, CallResult::Status::Ok);
    EXPECT_EQ(r.value, "");
    EXPECT_EQ(size_t(std::distance(fs::directory_iterator(out.p), fs::directory_iterator())), before);
}

TEST(WindowRules, NavigationStaysOnThePageOrigin) {
    const std::string origin = originOf("http://127.0.0.1:8000/?t=abc");
    EXPECT_EQ(origin, "http://127.0.0.1:8000");
    struct Case {
        const char* uri;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:8000/?t=abc", true},
        {"http://127.0.0.1:8000/file/3?t=abc", true},
        {"http://127.0.0.1:8000", true},
        {"about:blank", true},
        {"http://127.0.0.1:80001/", false},  // a longer port is another origin
        {"http://127.0.0.1:8000.evil.example/", false},
        {"http://127.0.0.1:8000@evil.example/", false},
        {"https://127.0.0.1:8000/", false},
        {"http://localhost:8000/", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(navigationAllowed(c.uri, origin), c.allowed) << c.uri;
    EXPECT_FALSE(navigationAllowed("http://x/", ""));
}

TEST(WindowRules, PageCallMessages) {
    PageCall c;
    ASSERT_TRUE(parsePageCall(R"({"id":7,"name":"tree","args":["\\DCIM",true]})", c));
    EXPECT_EQ(c.id, 7);
    EXPECT_EQ(c.name, "tree");
    EXPECT_EQ(c.args, json::array({"\\DCIM", true}));
    for (const char* bad : {"", "[]", "not json", R"({"id":"7","name":"tree","args":[]})",
                            R"({"id":7,"name":3,"args":[]})", R"({"id":7,"name":"tree","args":{}})",
                            R"({"id":7,"name":"tree"})", R"({"id":1.5,"name":"tree","args":[]})"})
        EXPECT_FALSE(parsePageCall(bad, c)) << bad;
}

TEST(WindowRules, SettleScriptIsPlainAsciiScript) {
    // A file name with invalid UTF-8, a line separator and a quote cannot break
    // out of the script or make the writer throw.
    json v = {{"n", std::string("a\xff\"b\xe2\x80\xa8</script>")}};
    std::string s = settleScript(12, true, v);
    EXPECT_EQ(s.rfind("window.__qv_settle(12,true,", 0), 0u) << s;
    for (unsigned char ch : s) EXPECT_LT(ch, 0x80) << s;
    EXPECT_NE(s.find("\\u2028"), std::string::npos) << s;
    EXPECT_NE(s.find("\\\"b"), std::string::npos) << s;
    EXPECT_EQ(settleScript(3, false, "No results"), "window.__qv_settle(3,false,\"No results\");");

    // The page's world only raises events; the handler is named in the relay alone.
    std::string bind = bindingScript({"appInfo", "startScan"}, "qv-call");
    EXPECT_NE(bind.find(R"(["appInfo","startScan"])"), std::string::npos);
    EXPECT_NE(bind.find(R"(const ev="qv-call")"), std::string::npos);
    EXPECT_EQ(bind.find("messageHandlers"), std::string::npos) << bind;
    std::string relay = relayScript("qv-call", "qv");
    EXPECT_NE(relay.find(R"(messageHandlers["qv"])"), std::string::npos);
    EXPECT_NE(relay.find(R"(addEventListener("qv-call")"), std::string::npos);
}

TEST(WindowRules, ProfileFolderIsNeverRelative) {
    struct Case {
        const char* xdg;
        const char* home;
        const char* folder;
    } cases[] = {
        {"/c", "/h", "/c/Quorvex/webview"},
        {nullptr, "/h", "/h/.cache/Quorvex/webview"},
        {"", "/h", "/h/.cache/Quorvex/webview"},
        {"rel", "/h", "/h/.cache/Quorvex/webview"},
        {nullptr, nullptr, ""},
        {"rel", "also-rel", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(profileFolder(c.xdg, c.home), c.folder) << (c.xdg ? c.xdg : "null") << " " << (c.home ? c.home : "null");

    TempDir t;
    std::string profile = profileFolder(t.str().c_str(), nullptr);
    fs::create_directories(fs::path(profile) / "data");
    std::ofstream(fs::path(profile) / "data" / "x") << "old";
    fs::create_directories(t.p / "keep");
    emptyProfileFolder((t.p / "keep").string());  // not a profile folder: left alone
    emptyProfileFolder("Quorvex/webview");        // relative: left alone
    EXPECT_TRUE(fs::exists(t.p / "keep"));
    emptyProfileFolder(profile);
    EXPECT_FALSE(fs::exists(profile));
    EXPECT_TRUE(fs::exists(t.p / "Quorvex"));
    // Made again open to its owner only: the web view caches tokened addresses there.
    ::umask(022);
    makePrivateProfileFolder(profile);
    struct stat st {};
    ASSERT_EQ(::stat(profile.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    makePrivateProfileFolder((t.p / "keep" / "webview").string());  // not a profile folder: nothing made
    EXPECT_FALSE(fs::exists(t.p / "keep" / "webview"));
}

}  // namespace
}  // namespace qv
