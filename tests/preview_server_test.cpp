// Preview, file and thumbnail answers through the host's own page server, on
// pictures carved from a fixture image by a deep scan.
#include <gtest/gtest.h>
#include <httplib.h>
#include <turbojpeg.h>

#include <chrono>
#include <thread>

#include "engine/lang/lang.h"
#include "engine/output/content.h"
#include "host/commands.h"
#include "host/server.h"
#include "host/thumbs.h"
#include "tests/support/test_support.h"

using namespace qv;
using namespace qv::test;
using JSON = nlohmann::json;

// Asks the server for port 0 and uses the returned port, which must be positive, or the test fails
// and prints err. It then covers the preview answer, the file route with and without a Range, the
// thumbnail route, refusal of missing or wrong tokens, and the retirement of every earlier address
// once a second scan starts.
TEST(PreviewThroughServer, TokenFileAndThumb) {
    LangGuard en("en");
    HostOptions o;
    o.browser = true;
    o.token = makeToken();
    Host host(std::make_shared<BrowserDialogs>(), o);
    PageServer srv(host, nullptr, o.token);
    std::string err;
    int port = srv.start(0, err);
    ASSERT_GT(port, 0) << err;
    httplib::Client cli("127.0.0.1", port);
    cli.set_read_timeout(60, 0);

    JSON src = {{"kind", "image"}, {"path", fixture("carve.img")}};
    ASSERT_EQ(host.call("startScan", JSON{src, {{"deep", true}}}).status, CallResult::Status::Ok);
    // Polls up to 6000 × 50 ms, that is 300 s. value("running", true) treats a reply without the
    // key as still running, so the loop ends only when the host reports running false or the cap
    // is reached.
    for (int i = 0; i < 6000 && host.call("progress", JSON::array()).value.value("running", true); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::shared_ptr<Session> s = host.session();
    ASSERT_TRUE(s);
    const FileEntry* jpg = nullptr;
    for (const FileEntry* e : s->Files)
        if (e->Ext == "jpg" && !jpg) jpg = e;
    ASSERT_NE(jpg, nullptr);

    CallResult p = host.call("preview", JSON{jpg->ID});
    ASSERT_EQ(p.status, CallResult::Status::Ok) << p.value.dump();
    EXPECT_EQ(p.value["kind"], "img");
    EXPECT_EQ(p.value["headOK"], 1);
    std::string url = p.value["url"];
    const std::string gen = std::to_string(host.call("summary", JSON::array()).value["gen"].get<uint64_t>());
    // The address has the form /file/<gen>/<id>?t=<token>. The generation comes from summary,
    // which ties the address to the current scan.
    EXPECT_EQ(url, "/file/" + gen + "/" + std::to_string(jpg->ID) + "?t=" + o.token);

    bytesW content;
    // The bytes WriteFile produces are the expected body for both the whole and the ranged
    // request.
    s->WriteFile(*jpg, content, 0);
    std::string want(content.b.begin(), content.b.end());
    auto whole = cli.Get(url.c_str());
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->status, 200);
    EXPECT_EQ(whole->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_TRUE(whole->body == want);
    // A Range of bytes=2-9 is inclusive at both ends, so 8 bytes starting at offset 2, hence
    // substr(2, 8).
    auto part = cli.Get(url.c_str(), {{"Range", "bytes=2-9"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->body, want.substr(2, 8));
    EXPECT_EQ(part->get_header_value("Accept-Ranges"), "bytes");

    std::string thumbUrl = "/thumb/" + gen + "/" + std::to_string(jpg->ID) + "?t=" + o.token;
    auto thumb = cli.Get(thumbUrl.c_str());
    ASSERT_TRUE(thumb);
    ASSERT_EQ(thumb->status, 200);
    EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/jpeg");
    tjhandle h = tjInitDecompress();
    int w = 0, hgt = 0, sub = 0, cs = 0;
    // A return of 0 means the thumbnail body has a readable JPEG header. The longer side must then
    // be at most 240 pixels.
    EXPECT_EQ(tjDecompressHeader3(h, reinterpret_cast<unsigned char*>(thumb->body.data()), thumb->body.size(), &w, &hgt,
                                  &sub, &cs),
              0);
    tjDestroy(h);
    EXPECT_GT(w, 0);
    EXPECT_LE(std::max(w, hgt), 240);

    // without the token: forbidden, for both routes
    for (std::string path : {"/file/" + gen + "/" + std::to_string(jpg->ID), "/thumb/" + gen + "/" + std::to_string(jpg->ID) + "?t=x"}) {
        // The first path carries no token and the second a wrong one, "x"; both must get 403.
        auto r = cli.Get(path.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 403) << path;
    }
    // Only the single successful thumbnail request adds to the cache; the refused ones add
    // nothing.
    EXPECT_EQ(host.thumbs().size(), 1u);

    // A new scan: the earlier scan's addresses name no file any more, even
    // where the new scan has a file of the same id, and its thumbnails are gone.
    JSON other = {{"kind", "image"}, {"path", fixture("fat16.img")}};
    ASSERT_EQ(host.call("startScan", JSON{other, JSON::object()}).status, CallResult::Status::Ok);
    // The thumbnail cache is already empty when startScan returns, before the new scan has
    // finished.
    EXPECT_EQ(host.thumbs().size(), 0u);
    for (int i = 0; i < 6000 && host.call("progress", JSON::array()).value.value("running", true); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t newGen = host.call("summary", JSON::array()).value["gen"].get<uint64_t>();
    EXPECT_NE(std::to_string(newGen), gen);
    EXPECT_EQ(host.call("progress", JSON::array()).value["gen"], newGen);
    // The new session has an entry with ID 0, so the 404 for /file/<old gen>/0 comes from the old
    // generation, not a missing ID; an address without a generation also gets 404.
    ASSERT_NE(host.session()->File(0), nullptr);
    for (const std::string& old : {url, thumbUrl, "/file/" + gen + "/0?t=" + o.token, "/file/0?t=" + o.token}) {
        auto r = cli.Get(old.c_str());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 404) << old;
    }
    std::string fresh = "/file/" + std::to_string(newGen) + "/0?t=" + o.token;
    auto r = cli.Get(fresh.c_str());
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    srv.stop();
}
