// Body of an async function run in the window's page (QV_TEST_SCRIPT): drives a
// quick scan of a fixture image through the page's own
// start screen, waits for the results screen, and answers what it saw.
// The placeholder below is replaced by the test with the image's path.
const image = "@IMAGE@";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (ok, ms) => {
    for (let t = 0; t < ms; t += 100) { if (ok()) return true; await sleep(100); }
    return ok();
};
const out = { bound: {}, errors: [] };
for (const name of ["appInfo", "devices", "startScan", "progress", "exportList", "pickFolder"])
    out.bound[name] = typeof window[name] === "function" && !/bridgeCall/.test(String(window[name]));
out.info = await appInfo();

// A rejected command rejects with the error's text as a string.
try { await preview(1); } catch (e) { out.noScan = typeof e === "string" ? e : "not a string: " + e; }
try { await tree(); } catch (e) { out.badArgs = typeof e === "string"; }

// The end-of-task notice reaches the page.
let notices = 0;
const pageNotice = window.__taskDone;
window.__taskDone = function () { notices++; if (pageNotice) pageNotice(); };

// The start screen has loaded its devices; scan the image the way a user does.
await until(() => typeof pick === "function" && typeof doScan === "function" && S && S.devs, 15000);
pick({ kind: "image", letter: "", disk: 0, path: image, off: 0, size: 0, label: "", fs: "", dsize: 0, ssd: -1, model: "" });
await doScan();
out.results = await until(() => !document.getElementById("v-res").hidden, 60000);
out.notices = await until(() => notices > 0, 10000) ? notices : 0;
const p = await progress();
out.progress = { kind: p.kind, running: p.running, err: p.err, found: p.scan ? p.scan.found : -1 };
out.summary = await summary();
await sleep(1500);  // the list and tree render after the summary

// Calls made together are answered in the order they were made.
const order = [];
await Promise.all([0, 1, 2, 3, 4].map((i) => (i % 2 ? progress() : srcInfo()).then(() => order.push(i))));
out.order = order;

// Navigation away from the page's origin is refused: the page stays.
const here = location.href;
location.href = "http://127.0.0.1:9/elsewhere";
await sleep(800);
out.stayed = location.href === here;
return out;
