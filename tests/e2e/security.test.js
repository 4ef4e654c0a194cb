// Attacks on the real program, each shown failing: found files that are pages
// (hostile.img), another local user reading command lines, slow clients and
// deeply nested bodies against the page server, names that spreadsheets would
// run or split, and a desktop helper started on a folder of the caller's
// choosing or as root.
"use strict";
const { describe, it, before, after } = require("node:test");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");
const L = require("./lib");
const { assert } = L;

const HOSTILE = L.hostPath(L.fixture("hostile.img"));
const ALL = { delOnly: false, cat: -1, dir: "", sub: true, search: "", minQ: 0, minSize: 0, sort: "", desc: false,
    offset: 0, limit: 200, src: 0 };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const isRoot = process.getuid() === 0;
const NOBODY = 65534;

async function scanHostile(app) {
    await app.call("startScan", { kind: "image", letter: "", disk: 0, path: HOSTILE, off: 0, size: 0 }, { deep: false });
    for (;;) {
        const p = await app.call("progress");
        if (!p.running) {
            assert.equal(p.err, "");
            break;
        }
        await sleep(100);
    }
    const rows = (await app.call("query", ALL)).rows;
    const gen = (await app.call("summary")).gen;
    // A found file's address: its scan's generation, then its id.
    return Object.fromEntries(rows.map((r) => [r.n, Object.assign(r, { at: gen + "/" + r.id })]));
}

async function until(what, cond, ms = 20000) {
    const end = Date.now() + ms;
    while (!(await cond())) {
        if (Date.now() > end) throw new Error("timed out waiting until " + what);
        await sleep(50);
    }
}

// RFC 4180: cells separated by commas, quoted cells with "" for a quote.
function parseCsv(text) {
    const records = [];
    let rec = [], cell = "", quoted = false;
    for (let i = 0; i < text.length; i++) {
        const c = text[i];
        if (quoted) {
            if (c === '"' && text[i + 1] === '"') { cell += '"'; i++; }
            else if (c === '"') quoted = false;
            else cell += c;
        } else if (c === '"') quoted = true;
        else if (c === ",") { rec.push(cell); cell = ""; }
        else if (c === "\n" || (c === "\r" && text[i + 1] === "\n")) {
            if (c === "\r") i++;
            rec.push(cell); records.push(rec); rec = []; cell = "";
        } else cell += c;
    }
    if (cell !== "" || rec.length) { rec.push(cell); records.push(rec); }
    return records;
}

// A fake xdg-open that writes its arguments, then the first one's mode and
// owner and its contents, to log (atomically, so that a reader sees it whole).
function fakeOpener(dir, log) {
    const bin = path.join(dir, "bin");
    fs.mkdirSync(bin);
    fs.writeFileSync(path.join(bin, "xdg-open"), "#!/bin/sh\n" +
        `{ printf 'arg %s\\n' "$@"; [ -f "$1" ] && stat -c 'mode %a %u' "$1" && cat "$1"; } >"${log}.part"\n` +
        `mv "${log}.part" "${log}"\n`, { mode: 0o755 });
    return bin;
}

describe("security", () => {
    let app, browser, files;
    const opened = fs.mkdtempSync(path.join(os.tmpdir(), "qv-open-"));
    const openLog = path.join(opened, "log");
    before(async () => {
        const bin = fakeOpener(opened, openLog);
        app = await L.startApp([], { env: { QV_LOG: "1", PATH: bin + ":" + process.env.PATH } });
        browser = await L.launchBrowser();
        files = await scanHostile(app);
    });
    after(async () => {
        await browser.close();
        await app.stop();
        fs.rmSync(opened, { recursive: true, force: true });
    });

    it("serves found pages, XML and SVG as inert text that never runs on the page's origin", async () => {
        const ctx = await browser.newContext();
        const page = await ctx.newPage();
        const calls = [];
        page.on("request", (r) => { if (r.url().includes("/call/")) calls.push(r.url()); });
        for (const name of ["evil.dat", "feed.dat", "drawing.svg", "page.htm"]) {
            assert.ok(files[name], name + " found");
            const url = app.base + "/file/" + files[name].at + "?t=" + app.token;
            const r = await fetch(url);
            assert.equal(r.status, 200);
            const type = r.headers.get("content-type");
            assert.match(type, /^(text\/plain|application\/octet-stream)/, name + " served as " + type);
            assert.equal(r.headers.get("x-content-type-options"), "nosniff", name);
            assert.equal(r.headers.get("content-security-policy"), "sandbox; default-src 'none'", name);
            assert.equal(r.headers.get("referrer-policy"), "no-referrer", name);
            assert.match(await r.text(), /<script>/, name + " is served whole, as text");

            await page.goto(url);
            assert.equal(await page.evaluate(() => document.contentType), "text/plain", name);
            assert.doesNotMatch(await page.title(), /PWNED/, name);
            // A script that ran would have fetched listDir before the load event.
            assert.deepEqual(calls, [], name + " called a command");
        }
        assert.doesNotMatch(app.log(), /listDir/);
        const thumb = await fetch(app.base + "/thumb/" + files["evil.dat"].at + "?t=" + app.token);
        assert.equal(thumb.headers.get("content-security-policy"), "sandbox; default-src 'none'");
        assert.equal(thumb.headers.get("x-content-type-options"), "nosniff");
        await ctx.close();
    });

    it("keeps answering the page while many clients send their requests slowly, and drops them in time", async () => {
        const port = Number(new URL(app.base).port);
        const slow = [];
        for (let i = 0; i < 32; i++) {
            const s = net.connect(port, "127.0.0.1");
            s.ended = new Promise((r) => s.on("close", r));
            s.on("error", () => {});
            s.on("connect", () => s.write("GET / HTTP/1.1\r\nHost: 127.0.0.1:" + port + "\r\n"));
            slow.push(s);
        }
        await Promise.all(slow.map((s) => new Promise((r) => s.once("connect", r))));
        // One more header line a second, for ever: a whole request never arrives.
        let dripped;
        const firstDrip = new Promise((r) => { dripped = r; });
        const drip = setInterval(() => {
            for (const s of slow) if (!s.destroyed) s.write("X-Slow: 1\r\n");
            dripped();
        }, 1000);
        try {
            await firstDrip;  // the slow requests are being read now
            const t0 = Date.now();
            const r = await fetch(app.url, { signal: AbortSignal.timeout(10000) });
            assert.equal(r.status, 200);
            assert.match(await r.text(), /<title>/);
            assert.equal((await app.call("appInfo")).version, "1.0.0");
            const answered = Date.now() - t0;
            // The server ends each slow connection once its time to send a request is up.
            await Promise.race([Promise.all(slow.map((s) => s.ended)),
                sleep(30000).then(() => { throw new Error("slow connections still open after 30 s"); })]);
            console.log("page answered in " + answered + " ms beside 32 slow clients; all of them dropped");
        } finally {
            clearInterval(drip);
            for (const s of slow) s.destroy();
        }
    });

    it("refuses a command body nested 500,000 deep with a clear error and goes on", async () => {
        const body = "[".repeat(500000) + "]".repeat(500000);
        const r = await fetch(app.base + "/call/selectIds?t=" + app.token, {
            method: "POST", headers: { "Content-Type": "application/json" }, body });
        assert.equal(r.status, 400);
        assert.match(await r.text(), /nests more than \d+ levels/);
        assert.equal((await app.call("appInfo")).version, "1.0.0");
        assert.deepEqual(await app.call("selectIds", [files["evil.dat"].id], false), [0, 0]);
    });

    it("writes listed names as single text cells in the exported list and the recovery list", async () => {
        const r = await fetch(app.base + "/export?t=" + app.token);
        assert.equal(r.status, 200);
        const rows = parseCsv((await r.text()).replace(/^\ufeff/, ""));
        assert.equal(rows[0].length, 8);
        const names = rows.slice(1).map((c) => {
            assert.equal(c.length, 8, "a name split its row: " + JSON.stringify(c));
            return c[1];
        });
        for (const n of ["'=cmd.txt", "'+sum.txt", "'-minus.txt", "'@at.txt", "a,b.txt"]) assert.ok(names.includes(n), n);
        for (const c of rows.flat()) assert.doesNotMatch(c, /^[=+\-@\t\r]/, "a cell a spreadsheet would run: " + c);

        const dest = fs.mkdtempSync(path.join(os.tmpdir(), "qv-save-"));
        try {
            await app.call("selectQuery", ALL, true);
            await app.call("startSave", L.hostPath(dest), { keepDirs: true, setTime: false });
            let p;
            do { p = await app.call("progress"); } while (p.running && (await sleep(100), true));
            assert.equal(p.err, "");
            const folder = L.localPath(p.save.dest);
            const list = fs.readdirSync(folder).find((f) => f.endsWith(".csv"));
            const recs = parseCsv(fs.readFileSync(path.join(folder, list), "utf8").replace(/^\ufeff/, ""));
            const width = recs[0].length;
            for (const c of recs) assert.equal(c.length, width, "a name split its record: " + JSON.stringify(c));
            for (const c of recs.flat()) assert.doesNotMatch(c, /^[=+\-@\t\r]/, "a cell a spreadsheet would run: " + c);
            assert.ok(recs.flat().includes("'=cmd.txt"), JSON.stringify(recs));
        } finally {
            fs.rmSync(dest, { recursive: true, force: true });
        }
    });

    it("opens only the last save's folder, and starts no desktop helper as root",
        L.linuxOnly("xdg-open and root; Windows opens the folder through the shell"), async () => {
        const before = fs.existsSync(openLog);
        assert.equal(before, false);
        const dest = fs.mkdtempSync(path.join(os.tmpdir(), "qv-save-"));
        try {
            // Any other folder: nothing is started, nothing reported.
            assert.equal(await app.call("openPath", "/"), null);
            assert.equal(await app.call("openPath", os.homedir()), null);
            await app.call("selectQuery", ALL, true);
            await app.call("startSave", dest, { keepDirs: true, setTime: false });
            let p;
            do { p = await app.call("progress"); } while (p.running && (await sleep(100), true));
            const folder = p.save.dest;
            if (isRoot) {
                await assert.rejects(app.call("openPath", folder), (e) => {
                    assert.match(e.message, /not opened/);
                    assert.ok(e.message.includes(folder), e.message);
                    return true;
                });
            } else {
                assert.equal(await app.call("openPath", folder), null);
                await until("xdg-open ran", () => fs.existsSync(openLog));
                assert.match(fs.readFileSync(openLog, "utf8"), new RegExp("^arg " + folder.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + "$", "m"));
                fs.rmSync(openLog);
            }
            await app.call("appInfo");
            assert.equal(fs.existsSync(openLog), false, "xdg-open was started: " + (fs.existsSync(openLog) && fs.readFileSync(openLog, "utf8")));
        } finally {
            fs.rmSync(dest, { recursive: true, force: true });
        }
    });
});

describe("browser start", L.linuxOnly("xdg-open, XDG_RUNTIME_DIR, file modes and setpriv"), () => {
    // As root the program opens no browser; the start is shown by a user's run.
    const wrapper = isRoot ? ["setpriv", "--reuid=" + NOBODY, "--regid=" + NOBODY, "--clear-groups"] : [];
    const owner = isRoot ? NOBODY : process.getuid();

    for (const where of ["runtime folder", "folder of its own"]) {
        it("sends the browser through a private start file in a " + where + ", never the token on a command line", async () => {
            const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-start-"));
            fs.chmodSync(dir, 0o755);
            const log = path.join(dir, "log", "opened");
            fs.mkdirSync(path.dirname(log), { mode: 0o777 });
            fs.chmodSync(path.dirname(log), 0o777);
            const bin = fakeOpener(dir, log);
            const runtime = path.join(dir, "run");
            const tmp = path.join(dir, "tmp");
            fs.mkdirSync(runtime, { mode: 0o700 });
            fs.mkdirSync(tmp, { mode: 0o700 });
            if (isRoot) for (const d of [runtime, tmp]) fs.chownSync(d, owner, owner);
            const env = { DISPLAY: ":97", PATH: bin + ":" + process.env.PATH, TMPDIR: tmp };
            if (where === "runtime folder") env.XDG_RUNTIME_DIR = runtime;
            else env.XDG_RUNTIME_DIR = "";
            const app = await L.startApp([], { env, wrapper });
            try {
                await until("xdg-open ran", () => fs.existsSync(log));
                const text = fs.readFileSync(log, "utf8");
                const args = text.split("\n").filter((l) => l.startsWith("arg ")).map((l) => l.slice(4));
                assert.equal(args.length, 1, text);
                assert.ok(!text.split("\n").filter((l) => l.startsWith("arg ")).join("").includes(app.token),
                    "the token is on the command line: " + args);
                const file = args[0];
                const folder = path.dirname(file);
                if (where === "runtime folder") assert.equal(folder, runtime);
                else {
                    assert.equal(path.dirname(folder), tmp);
                    const st = fs.statSync(folder);
                    assert.equal(st.mode & 0o777, 0o700);
                    assert.equal(st.uid, owner);
                }
                assert.match(text, new RegExp("^mode 600 " + owner + "$", "m"));
                assert.ok(text.includes('url=' + app.url + '"'), "the file forwards to the page: " + text);
                // Once the page has been opened with the token, the file goes.
                await app.call("appInfo");
                await until("the start file is removed", () => !fs.existsSync(file));
                if (where !== "runtime folder") assert.equal(fs.existsSync(folder), false, "its folder stays");
                assert.doesNotMatch(app.log(), new RegExp(app.token), "the token was printed on stderr");
            } finally {
                await app.stop();
                fs.rmSync(dir, { recursive: true, force: true });
            }
        });
    }
});
