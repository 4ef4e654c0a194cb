// quorvex.exe --browser under wine, driven through its page in Debian's
// Chromium: the page and its thumbnails served, a fixture image opened by its
// Windows path and scanned, the folder browser on Windows paths, and fixture
// images mapped as drives D: and E: (the prefix's dosdevices links: "d:" a
// folder, "d::" the drive's raw device) listed, scanned and kept apart as
// destinations. Paths are compared through winepath. Run by the Windows build's ctest with QV_APP set
// to quorvex_wine.sh, QV_WIN_EXE to the program and QV_WINEPREFIX to a prefix
// of the test's own.
"use strict";
const { describe, it, before, after } = require("node:test");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const L = require("../e2e/lib");
const { assert } = L;

const WRAPPER = path.join(__dirname, "quorvex_wine.sh");
const wineEnv = Object.assign({}, process.env, { WINEPREFIX: process.env.QV_WINEPREFIX, WINEDEBUG: "-all" });

// The Windows name wine gives a Linux path ("Z:\work\fixtures\page.img"), through winepath.
const winPath = L.hostPath;

const DOS = path.join(process.env.QV_WINEPREFIX || "", "dosdevices");
const DRIVES = { d: "fat32.img", e: "fat16.img" };
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Each drive letter: its folder ("d:") and its raw device ("d::", the image).
function mapDrives(mounts) {
    for (const [l, img] of Object.entries(DRIVES)) {
        const dir = path.join(mounts, l);
        fs.mkdirSync(dir, { recursive: true });
        fs.rmSync(path.join(DOS, l + ":"), { force: true });
        fs.rmSync(path.join(DOS, l + "::"), { force: true });
        fs.symlinkSync(dir, path.join(DOS, l + ":"));
        fs.symlinkSync(L.fixture(img), path.join(DOS, l + "::"));
    }
}
function unmapDrives() {
    for (const l of Object.keys(DRIVES)) {
        fs.rmSync(path.join(DOS, l + ":"), { force: true });
        fs.rmSync(path.join(DOS, l + "::"), { force: true });
    }
}

// Starts a quick scan of src through the commands and waits for its end; the summary.
async function scan(app, src) {
    await app.call("startScan", Object.assign({ kind: "image", letter: "", disk: 0, path: "", off: 0, size: 0 }, src),
        { deep: false });
    for (;;) {
        const p = await app.call("progress");
        if (!p.running) {
            assert.equal(p.err, "", JSON.stringify(src));
            break;
        }
        await sleep(100);
    }
    const s = await app.call("summary");
    delete s.gen;
    return s;
}

describe("quorvex.exe in browser mode under wine", () => {
    let app, browser, page, mounts;
    before(async () => {
        assert.ok(process.env.QV_WINEPREFIX, "QV_WINEPREFIX names the test's wine prefix");
        // Makes the prefix when it is new, and shows the program starts at all.
        const v = execFileSync(WRAPPER, ["--version"], { env: wineEnv, encoding: "utf8" });
        assert.match(v, /^quorvex \d+\.\d+\.\d+/);
        mounts = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "qv-wine-drives-"));
        mapDrives(mounts);
        app = await L.startApp([]);
        browser = await L.launchBrowser();
        page = await L.openPage(browser, app);
    });
    after(async () => {
        if (browser) await browser.close();
        if (app) await app.stop();
        unmapDrives();
        if (mounts) fs.rmSync(mounts, { recursive: true, force: true });
    });

    it("answers as the browser-mode program", async () => {
        const info = await app.call("appInfo");
        assert.equal(info.browser, true);
        // The system's dialogs are offered, but only a page opened through the
        // program's own start file ("d=1") uses them: this one keeps the path field.
        assert.equal(info.dialogs, true);
        // The page asks appInfo of its own, and may not have its answer yet.
        await page.waitForFunction(() => APP.browser !== undefined);
        assert.equal(await page.evaluate(() => systemDialogs()), false);
        assert.equal(typeof info.admin, "boolean");
        assert.match(info.version, /^\d+\.\d+\.\d+/);
        const icon = await fetch(app.base + "/favicon.ico");
        assert.equal(icon.status, 200);
        assert.deepEqual([...new Uint8Array(await icon.arrayBuffer()).slice(0, 4)], [0x89, 0x50, 0x4e, 0x47]);
        assert.equal((await fetch(app.base + "/call/appInfo?t=wrong", { method: "POST", body: "[]" })).status, 403);
    });

    it("browses folders by their Windows paths, with the drives above their roots", async () => {
        const dir = winPath(L.fixture("."));
        const d = await app.call("listDir", dir);
        assert.equal(d.path.toLowerCase(), dir.replace(/\\\.?$/, "").toLowerCase());
        assert.ok(d.files.some((f) => f.n === "page.img" && f.s === fs.statSync(L.fixture("page.img")).size));
        assert.equal(d.parent.toLowerCase(), winPath(path.dirname(path.resolve(L.fixture(".")))).toLowerCase());
        const top = await app.call("listDir", "\\");
        assert.ok(top.dirs.includes("C:\\") && top.dirs.includes("Z:\\"), JSON.stringify(top.dirs));
        const root = await app.call("listDir", "Z:\\");
        assert.equal(root.parent, "\\");
        await assert.rejects(app.call("listDir", "Z:\\no\\such\\folder"), /422/);
    });

    it("scans a fixture image chosen by its Windows path and shows the thumbnails", async () => {
        const img = winPath(L.fixture("page.img"));
        await L.scanImage(page, L.fixture("page.img"));
        const counts = L.pageCounts();
        assert.equal(await page.evaluate(() => S.total), counts.deleted);
        const src = await app.call("srcInfo");
        assert.equal(src.name, "page.img");
        assert.equal(src.src.path, img);
        assert.equal(src.size, fs.statSync(L.fixture("page.img")).size);

        await page.click('#side .sitem:has-text("Photos")');
        await page.waitForSelector("#list.gal .tile-g .g-name");
        await page.waitForFunction(() => Array.from(document.querySelectorAll("#rows .tile-g img")).every((i) => i.complete && i.naturalWidth > 0));
        const withThumb = await page.$$eval("#rows .tile-g", (els) => els.filter((e) => e.querySelector("img"))
            .map((e) => e.querySelector(".g-name").textContent).sort());
        assert.deepEqual(withThumb, ["<img src=x onerror=alert(1)>.jpg", "pic-1.jpg", "pic-2.jpg", "pic-3.jpg", "pic-4.png",
            "pic-5.gif", "pic-6.bmp", "pic-7.webp"]);
        const thumb = await page.$eval("#rows .tile-g img", (i) => i.getAttribute("src"));
        const r = await fetch(app.base + thumb);
        assert.equal(r.status, 200);
        assert.match(r.headers.get("content-type"), /^image\//);
        await L.shot(page, "windows-grid");
        assert.deepEqual(page.problems, []);
    });

    it("never refuses a destination for an image source, and tells the free space", async () => {
        const c = await app.call("checkDest", winPath(path.resolve(L.fixture(".."))));
        assert.equal(c.blocked, false);
        assert.equal(c.sameVol, false);
        assert.ok(c.free > 0, JSON.stringify(c));
    });

    it("lists a drive mapped to an image and scans it as the image file scans", async () => {
        const devs = await app.call("devices");
        const d = devs.vols.find((v) => v.letter === "D:");
        assert.ok(d, JSON.stringify(devs.vols));
        // wine's stand-in physical drive reads nothing: it must not be offered.
        assert.deepEqual(devs.disks, []);
        const asFile = await scan(app, { path: winPath(L.fixture("fat32.img")) });
        const asDrive = await scan(app, { kind: "vol", letter: "D:" });
        assert.ok(asFile.deleted > 0, JSON.stringify(asFile));
        assert.deepEqual(asDrive, asFile);
        const src = await app.call("srcInfo");
        assert.equal(src.size, fs.statSync(L.fixture("fat32.img")).size);
        assert.equal(src.name, "D: drive");
    });

    it("keeps saves off the scanned drive and lets them go to another", async () => {
        await scan(app, { kind: "vol", letter: "D:" });
        const cases = [
            ["D:\\", true], ["D:\\recovered\\deep", true], ["d:\\out", true],
            ["E:\\", false], ["E:\\out", false],
        ];
        for (const [dest, blocked] of cases) {
            const c = await app.call("checkDest", dest);
            assert.equal(c.blocked, blocked, dest + " " + JSON.stringify(c));
            assert.equal(c.sameVol, blocked, dest);
        }
    });

    it("offers a demo image named in Hangul as the same path", async () => {
        const dir = fs.mkdtempSync(path.join(require("node:os").tmpdir(), "qv-wine-demo-"));
        const img = path.join(dir, "사진 원본 😀.img");
        fs.copyFileSync(L.fixture("fat16.img"), img);
        const demo = await L.startApp(["--demo", winPath(img)]);
        try {
            assert.equal((await demo.call("appInfo")).demo.toLowerCase(), winPath(img).toLowerCase());
        } finally {
            await demo.stop();
            fs.rmSync(dir, { recursive: true, force: true });
        }
    });
});
