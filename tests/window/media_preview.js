// Body of an async function run in the window's page (QV_TEST_SCRIPT): scans
// the media image named below (replaced by the test), asks `preview` for every
// file found, and checks what the window does with it: video and audio must
// load and play, a PDF must show in a frame, and a found file that is a page
// (hostile.dat) must neither run in a frame nor reach the commands.
const image = "@IMAGE@";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function playable(kind, url) {
    const el = document.createElement(kind);
    el.muted = true;
    el.preload = "auto";
    document.body.appendChild(el);
    const state = await new Promise((res) => {
        const t = setTimeout(() => res("timeout (readyState " + el.readyState + ")"), 10000);
        el.addEventListener("error", () => { clearTimeout(t); res("error " + (el.error ? el.error.code + " " + el.error.message : "")); });
        el.addEventListener("canplay", async () => {
            try { await el.play(); } catch (e) { clearTimeout(t); res("play refused: " + e); return; }
            const start = el.currentTime;
            await sleep(600);
            clearTimeout(t);
            res(el.currentTime > start ? "playing" : "stuck at " + el.currentTime);
        }, { once: true });
        el.src = url;
    });
    const r = { kind, state, duration: Math.round(el.duration * 10) / 10 };
    if (kind === "video") r.size = el.videoWidth + "x" + el.videoHeight;
    el.pause();
    el.remove();
    return r;
}

async function pdfShown(url) {
    const f = pdfFrame(url);  // the preview's own frame, sandbox and all
    // Magenta behind the frame: a frame that shows nothing stays magenta on the screenshot.
    f.style.cssText = "position:fixed;left:0;top:0;width:900px;height:600px;z-index:99999;border:0;background:#f0f";
    document.body.appendChild(f);
    // The built-in viewer sends no load event to the frame; the test looks at
    // the screenshot instead.
    await sleep(3000);
    let doc = null;
    try { doc = f.contentDocument; } catch (e) { doc = null; }
    return { kind: "pdf", contentType: doc ? doc.contentType : "" };  // the frame stays for the screenshot
}

// hostile.dat would post stopTask to the message handler and tell the page it
// ran. Neither may happen; nor may any frame of the page's own origin in which
// a script does run find the handler.
async function hostileFrame(id) {
    let ran = false;
    const onMessage = (e) => { if (e.data === "ran") ran = true; };
    window.addEventListener("message", onMessage);
    const f = document.createElement("iframe");
    const loaded = new Promise((r) => { f.onload = r; });
    f.src = "/file/" + id + location.search;
    document.body.appendChild(f);
    await loaded;  // a script in the file would have run before its load event
    let type = "";
    try { type = f.contentDocument.contentType; } catch (e) { type = "opaque"; }
    const blank = document.createElement("iframe");
    document.body.appendChild(blank);
    const handler = (w) => !!(w.webkit && w.webkit.messageHandlers && w.webkit.messageHandlers.qv);
    const r = { ran, type, handlerInPage: handler(window), handlerInFrame: handler(blank.contentWindow) };
    window.removeEventListener("message", onMessage);
    f.remove();
    blank.remove();
    return r;
}

await startScan({ kind: "image", letter: "", disk: 0, path: image, off: 0, size: 0 }, { deep: false });
let p;
for (let i = 0; i < 600; i++) { p = await progress(); if (!p.running) break; await sleep(100); }
const q = { delOnly: false, cat: -1, dir: "", sub: true, search: "", minQ: 0, minSize: 0, sort: "", desc: false,
            offset: 0, limit: 200, src: 0 };
const page = await query(q);
const out = {};
for (const row of (page && page.rows) || []) {
    const pv = await preview(row.id);
    if (pv.kind === "video" || pv.kind === "audio") out[row.n] = await playable(pv.kind, pv.url);
}
for (const row of (page && page.rows) || []) {
    const pv = await preview(row.id);
    if (pv.kind === "pdf") out[row.n] = await pdfShown(pv.url);
    if (row.n === "hostile.dat") out[row.n] = await hostileFrame(row.id);
}
return out;
