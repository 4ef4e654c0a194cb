// The save, imaging and report dialogs: saving a selection byte for byte with
// its recovery list, the guards against saving onto the scanned volume,
// stopping a save, imaging a loop disk and scanning the image, and the
// one-page A4 report printed to PDF in Korean and English.
"use strict";
const { describe, it, before, after } = require("node:test");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const L = require("./lib");
const { assert } = L;

const SHOTS = process.env.QV_SHOTS || path.join(__dirname, "../../build/e2e-shots");

function run(cmd, args) {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
}
function quiet(cmd, args) {
    try { execFileSync(cmd, args, { stdio: "ignore" }); } catch (e) { /* already gone */ }
}
function tmpDir(tag) { return fs.mkdtempSync(path.join(os.tmpdir(), "qv-dlg-" + tag + "-")); }

// ---- dialog steps -------------------------------------------------------------------

// Types a path into the browser-mode picker and accepts it.
async function typePath(page, p) {
    await page.waitForSelector("#mPath:not([hidden])");
    await page.waitForFunction(() => ppState && !ppState.loading);
    await page.fill("#ppPath", L.hostPath(p));
    await page.click("#ppOk");
    await page.waitForSelector("#mPath", { state: "hidden" });
}

async function openSaveDialog(page) {
    await page.click("#bSave");
    await page.waitForSelector("#mSave:not([hidden])");
}

async function chooseSaveDest(page, dir) {
    const before = await page.evaluate(() => document.getElementById("svBody").innerHTML);
    await page.click('#svBody button[data-click="pickDest()"]');
    await typePath(page, dir);
    await page.waitForFunction((b) => document.getElementById("svBody").innerHTML !== b, before);
}

// Selects the deleted files whose names match `search` in the results list.
async function selectMatching(page, search, count) {
    await page.fill("#q", search);
    await page.waitForFunction((n) => S.total === n, count, { timeout: 10000 });
    await page.click('button[data-click="selectView(true)"]');
    await page.waitForFunction((n) => S.selN === n, count);
}

async function figures(page) {
    return page.$$eval("#svBody .figs .fig", (els) => els.map((e) => [e.querySelector(".fl").textContent, e.querySelector(".fv").textContent, e.querySelector(".fv").className]));
}

// The single Recovered_* / 복구_* folder a save made under dest.
function savedFolder(dest) {
    const dirs = fs.readdirSync(dest);
    assert.equal(dirs.length, 1, "one save folder: " + dirs.join(", "));
    return path.join(dest, dirs[0]);
}

function csvRows(file) {
    const raw = fs.readFileSync(file);
    assert.deepEqual([...raw.subarray(0, 3)], [0xef, 0xbb, 0xbf], "recovery list starts with the UTF-8 mark");
    return raw.subarray(3).toString("utf8").split("\n").filter((l) => l !== "");
}

// Prints the report from the dialog into a PDF and returns its page count and text.
async function reportPdf(page, name, fields) {
    await page.evaluate(() => { window.__printed = 0; window.print = () => { window.__printed++; }; });
    await page.click("#bReport");
    await page.waitForSelector("#mRep:not([hidden])");
    for (const [id, v] of Object.entries(fields || {})) await page.fill("#" + id, v);
    await L.shot(page, "report-dialog-" + name);
    await page.click("#rpPrint");
    await page.waitForFunction(() => window.__printed === 1);
    assert.ok(!(await page.isVisible("#mRep")), "printing closes the dialog");
    fs.mkdirSync(SHOTS, { recursive: true });
    const pdf = path.join(SHOTS, "report-" + name + ".pdf");
    await page.pdf({ path: pdf, format: "A4", preferCSSPageSize: true, printBackground: true });
    const info = run("pdfinfo", [pdf]);
    const pages = Number(/Pages:\s+(\d+)/.exec(info)[1]);
    const size = /Page size:\s+([\d.]+) x ([\d.]+)/.exec(info);
    run("pdftoppm", ["-png", "-r", "60", "-f", "1", "-l", "1", "-singlefile", pdf, path.join(SHOTS, "report-" + name)]);
    const text = run("pdftotext", ["-layout", pdf, "-"]);
    // pdftotext splits letter-spaced words and drops some spaces: compare
    // texts without white space, and read table rows as cells.
    const flat = text.replace(/\s+/g, "");
    const rows = text.split("\n").map((l) => l.trim().split(/\s{2,}/));
    return { pages, width: Number(size[1]), height: Number(size[2]), text, rows,
        has: (s) => flat.includes(s.replace(/\s+/g, "")), row: (head) => rows.find((r) => r[0] === head) };
}

function assertA4(rep, name) {
    assert.equal(rep.pages, 1, name + ": one page");
    assert.ok(Math.abs(rep.width - 595.28) < 2 && Math.abs(rep.height - 841.89) < 2, name + ": A4, got " + rep.width + " x " + rep.height);
}

function today() {
    const d = new Date();
    return d.getFullYear() + "-" + String(d.getMonth() + 1).padStart(2, "0") + "-" + String(d.getDate()).padStart(2, "0");
}

const FIELDS = { "r-cust": "Kim <Minji>", "r-tel": "010-1234-5678", "r-sym": "formatted & lost", "r-media": "USB 64GB",
    "r-staff": "Lee", "r-shop": "Data & Co", "r-memo": "first line\nsecond line" };

// Texts the printed sheet must show, per language and per state.
const SHEET = {
    en: { title: "DATA RECOVERY REPORT", issued: "Issued ", quick: "Quick scan (file system records)", none: "Files have not been recovered yet.",
        saved: "Saved OK 3 · may be damaged 0 · failed 0", foot: "Recovered with Quorvex", tech: "Technician: Lee (signature)",
        fs: "File system", time: "Scan time", type: "Scan type", total: "Total", cats: ["Photos", "Documents", "Videos", "Music", "Archives", "Other"] },
    ko: { title: "데이터 복구 결과서", issued: "발행일 ", quick: "빠른 스캔 (파일 시스템 기록)", none: "아직 복구 저장을 하지 않았습니다.",
        saved: "정상 저장 3개 · 일부 손상 가능 0개 · 실패 0개", foot: "데이터 복구: 쿼벡스(Quorvex)", tech: "작업자: Lee (인)",
        fs: "파일 시스템", time: "검사 시간", type: "검사 방식", total: "합계", cats: ["사진", "문서", "영상", "음악", "압축", "기타"] },
};

// Photos of ntfs.img found by the search "IMG_0", with their sizes.
const PHOTOS = [["Users/me/Pictures/Old/IMG_0100.jpg", 24000], ["Users/me/Pictures/Old/IMG_0101.jpg", 9000],
    ["Users/me/Pictures/Trip 2023/IMG_0003.jpg", 41000]];

describe("save, imaging and report dialogs", () => {
    let app, browser;
    before(async () => {
        app = await L.startApp();
        browser = await L.launchBrowser();
    });
    after(async () => {
        await browser.close();
        await app.stop();
    });

    it("prints the report without a scan in Korean and English: dashes, zeros and the not-saved line", async () => {
        for (const lang of ["ko", "en"]) {
            await app.call("setLang", lang);
            const page = await L.openPage(browser, app);
            const rep = await reportPdf(page, "noscan-" + lang, FIELDS);
            assertA4(rep, lang);
            const t = SHEET[lang];
            for (const s of [t.title, t.issued + today(), t.none, t.foot, t.tech, "Kim <Minji>", "Data & Co", "formatted & lost", "first line", "second line"])
                assert.ok(rep.has(s), lang + " sheet lacks " + JSON.stringify(s) + ":\n" + rep.text);
            // Scan type, file system and scan time are "-" (no scan was made), every count 0 and every size 0 B.
            assert.deepEqual(rep.row(t.type), [t.type, "-"]);
            assert.deepEqual(rep.row(t.fs), [t.fs, "-"]);
            assert.deepEqual(rep.row(t.time), [t.time, "-"]);
            for (const c of t.cats.concat([t.total])) assert.deepEqual(rep.row(c).slice(1).join("|").replace(/\s/g, ""), "0|0|0B", c);
            // Only the sheet is printed: nothing of the start screen.
            assert.ok(!rep.has(lang === "en" ? "Select the drive to recover" : "복구할 드라이브를 선택하세요"));
            const sheetHtml = await page.evaluate(() => document.getElementById("sheet").innerHTML);
            assert.ok(sheetHtml.includes("Kim &lt;Minji&gt;") && !sheetHtml.includes("<Minji>"), "fields are escaped");
            assert.deepEqual(page.problems, []);
            await page.context().close();
        }
        await app.call("setLang", "en");
    });

    for (const lang of ["en", "ko"]) {
        it("saves a selection byte for byte with its recovery list, shows the outcome and reports it (" + lang + ")", async () => {
            await app.call("setLang", lang);
            const page = await L.openPage(browser, app);
            await L.scanImage(page, L.fixture("ntfs.img"));
            await selectMatching(page, "IMG_0", PHOTOS.length);
            const t = SHEET[lang];

            const before = await reportPdf(page, "before-save-" + lang, { "r-staff": "Lee" });
            assertA4(before, "before save " + lang);
            for (const s of [t.quick, t.none]) assert.ok(before.has(s), lang + " before save lacks " + s + ":\n" + before.text);
            assert.deepEqual(before.row(t.fs), [t.fs, "NTFS"]);
            for (const c of t.cats.concat([t.total])) assert.equal(before.row(c).slice(2).join("|").replace(/\s/g, ""), "0|0B", c + ": nothing recovered yet");
            assert.equal(before.row(t.total)[1], String(await page.evaluate(() => S.sum.deleted)));
            assert.equal(await page.inputValue("#r-dev"), await page.evaluate(() => S.srcName), "device filled from the source");

            const dest = tmpDir("save");
            try {
                await openSaveDialog(page);
                assert.ok(await page.isDisabled("#svStart"), "no destination yet");
                assert.match(await page.textContent("#svBody .sv-line"), lang === "en" ? /3 files · 72\.3 KB/ : /3개 · 72\.3 KB/);
                await chooseSaveDest(page, dest);
                assert.equal(await page.textContent("#svDest"), L.hostPath(dest));
                assert.equal(await page.textContent("#svWarn"), "", "a folder on another drive gets no warning");
                assert.ok(await page.isChecked("#o-keep") && await page.isChecked("#o-time"));
                await L.shot(page, "save-setup-" + lang);
                await page.click("#svStart");
                await page.waitForSelector("#svOpen", { timeout: 60000 });
                await L.shot(page, "save-done-" + lang);

                const figs = await figures(page);
                assert.deepEqual(figs.map((f) => [f[1], f[2].includes("red")]), [["3", false], ["0", false], ["0", false]]);
                const folder = savedFolder(dest);
                assert.match(path.basename(folder), lang === "en" ? /^Recovered_\d{8}_\d{6}$/ : /^복구_\d{8}_\d{6}$/);
                assert.equal(await page.textContent("#svDoneDest"), L.hostPath(folder));
                assert.match(await page.textContent("#svTotal"), lang === "en"
                    ? /^Total 72\.3 KB · took \d\d:\d\d\. RecoveryList\.csv was created in the folder\.$/
                    : /^총 72\.3 KB · \d\d:\d\d 소요\. 저장 폴더에 복구목록\.csv가 함께 만들어졌습니다\.$/);
                for (const [rel] of PHOTOS) {
                    const got = fs.readFileSync(path.join(folder, rel));
                    const want = fs.readFileSync(path.join(L.fixture("ntfs.img.orig"), rel));
                    assert.ok(got.equals(want), rel + " is byte-identical");
                }
                const rows = csvRows(path.join(folder, lang === "en" ? "RecoveryList.csv" : "복구목록.csv"));
                assert.equal(rows.length, 1 + PHOTOS.length, rows.join("\n"));
                assert.deepEqual(rows.slice(1).map((r) => r.split(",")[4]), Array(3).fill(lang === "en" ? "Done" : "완료"));
                assert.deepEqual(await page.evaluate(() => [S.saveRes.ok, S.saveRes.byCat[1], S.saveRes.bySize[1]]), [3, 3, 74000]);

                // "Recovery report" from the outcome opens the report dialog over the page.
                await page.click('#svFoot button[data-click*="openReport"]');
                assert.ok(await page.isVisible("#mRep") && !(await page.isVisible("#mSave")));
                await page.click('#mRep button[data-click="closeModal(\'mRep\')"]');

                const after = await reportPdf(page, "after-save-" + lang, {});
                assertA4(after, "after save " + lang);
                assert.ok(after.has(t.saved), lang + " after save lacks " + t.saved + ":\n" + after.text);
                assert.ok(!after.has(t.none));
                assert.deepEqual(after.row(t.cats[0]).slice(2), ["3", "72.3 KB"], "photos: 3 recovered, 72.3 KB");
                assert.deepEqual(after.row(t.total).slice(2), ["3", "72.3 KB"]);
                assert.deepEqual(page.problems, []);
            } finally {
                fs.rmSync(dest, { recursive: true, force: true });
                await page.context().close();
                await app.call("setLang", "en");
            }
        });
    }

    it("says a stopped save was stopped, with the figures of what was saved", async () => {
        await app.call("setLang", "en");
        const page = await L.openPage(browser, app);
        const outcome = (r) => page.evaluate((r) => {
            renderSaveDone({ err: "" }, r);
            const stopped = document.getElementById("svStopped");
            return { title: document.getElementById("svDoneT").textContent, stoppedMark: !!document.querySelector("#svBody .tick.stopped"),
                line: stopped ? stopped.textContent : "", figs: Array.from(document.querySelectorAll("#svBody .fig .fv")).map((e) => e.textContent) };
        }, r);
        const base = { dest: "/x", total: 1200, done: 3, ok: 2, partial: 1, fail: 0, bytes: 2048, secs: 4, errors: [] };
        assert.deepEqual(await outcome(Object.assign({ stopped: true }, base)),
            { title: "Recovery stopped", stoppedMark: true, line: "Stopped after 3 of 1,200 files.", figs: ["2", "1", "0"] });
        assert.deepEqual(await outcome(Object.assign({ stopped: false }, base, { done: 1200 })),
            { title: "Recovery complete", stoppedMark: false, line: "", figs: ["2", "1", "0"] });
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("warns about the destination from the check answer, and fills the sheet of a deep scan with lost partitions and bad sectors", async () => {
        await app.call("setLang", "en");
        const page = await L.openPage(browser, app);
        const cases = [
            [{ sameVol: true, sameDisk: true, blocked: true, free: 1e12 }, 100, [["red", "You cannot choose the source drive. Choose another drive (external HDD or USB)."]]],
            [{ sameVol: false, sameDisk: true, blocked: true, free: 1e12 }, 100, [["red", "You cannot choose a partition on the source disk. Choose a different disk."]]],
            [{ sameVol: false, sameDisk: true, blocked: false, free: 1e12 }, 100, [["amber", "This is another partition on the source disk. Save to a different disk if possible."]]],
            [{ sameVol: false, sameDisk: false, blocked: false, free: 1024 }, 1536, [["red", "Free space (1.00 KB) is smaller than the selected files (1.50 KB)."]]],
            [{ sameVol: false, sameDisk: false, blocked: false, free: 1536 }, 1536, []],
            [{ sameVol: false, sameDisk: false, blocked: false, free: -1 }, 1536, []],
        ];
        for (const [chk, sel, want] of cases) {
            const got = await page.evaluate(([c, s]) => saveWarnings(c, s).map((w) => [w.cls, w.text]), [chk, sel]);
            assert.deepEqual(got, want, JSON.stringify(chk) + " with " + sel + " bytes selected");
        }
        // The sheet after a deep scan of a failing disk with lost partitions.
        const sheet = await page.evaluate(() => {
            const m = { info: { "File system": "NTFS" }, parts: [{ lost: true }, { lost: false }, { lost: true }], bad: 1234,
                deleted: 5, delSize: 1536, delByCat: [1, 2, 0, 0, 2, 0] };
            const el = document.createElement("div");
            el.innerHTML = reportSheet({}, m, null, { deep: true, secs: 3725 }, new Date());
            return Array.from(el.querySelectorAll("tr")).map((tr) => Array.from(tr.children).map((c) => c.textContent));
        });
        for (const row of [["Scan type", "Deep scan (all sectors)"], ["File system", "NTFS · 2 deleted partition(s) found"], ["Scan time", "1:02:05"],
            ["Read errors (bad sectors)", "1,234 — replacing the drive is recommended"], ["Deleted files found", "5 (1.50 KB)"],
            ["Photos", "2", "0", "0 B"], ["Music", "2", "0", "0 B"], ["Other", "1", "0", "0 B"], ["Total", "5", "0", "0 B"]])
            assert.ok(sheet.some((r) => JSON.stringify(r) === JSON.stringify(row)), "sheet row " + JSON.stringify(row) + " in " + JSON.stringify(sheet));

        // The suggested image name uses the UTC date.
        assert.equal(await page.evaluate(() => imgName(2, new Date(Date.UTC(2024, 0, 31, 23, 30)))), "Disk2_2024-01-31.img");
        await page.context().close();
    });
});

// A mounted NTFS volume on a loop device as the scanned source: a destination
// inside it is refused in the dialog.
describe("save guard on the scanned volume", L.linuxOnly("a loop device mounted with ntfs-3g"), () => {
    let app, browser, work, dev = "", mnt = "", why = "";
    before(async () => {
        work = tmpDir("vol");
        const img = path.join(work, "vol.img");
        mnt = path.join(work, "mnt");
        fs.mkdirSync(mnt);
        try {
            run("truncate", ["-s", "16M", img]);
            run("mkntfs", ["-F", "-f", "-q", "-c", "4096", "-L", "QVSRC", img]);
            dev = run("losetup", ["--find", "--show", img]);
            run("ntfs-3g", [dev, mnt]);
            fs.writeFileSync(path.join(mnt, "keep.txt"), "kept\n");
            fs.writeFileSync(path.join(mnt, "gone.bin"), Buffer.alloc(20000, 7));
            run("sync", []);
            fs.rmSync(path.join(mnt, "gone.bin"));
            run("sync", []);
        } catch (e) {
            why = "loop device or ntfs-3g mount not available here: " + String(e.stderr || e.message).trim();
        }
        app = await L.startApp();
        browser = await L.launchBrowser();
    });
    after(async () => {
        await browser.close();
        await app.stop();
        quiet("umount", [mnt]);
        if (dev) quiet("losetup", ["-d", dev]);
        fs.rmSync(work, { recursive: true, force: true });
    });

    it("refuses a folder on the scanned volume with a toast and a red warning, and accepts one elsewhere", async (t) => {
        if (why) return t.skip(why);
        const page = await L.openPage(browser, app);
        // The mounted volume is chosen as the start screen does for a partition with a letter.
        await page.evaluate((m) => pick({ kind: "vol", letter: m, disk: 0, path: "", off: 0, size: 0, label: "QVSRC", fs: "NTFS", dsize: 0, ssd: -1, model: "" }), mnt);
        await page.click("#bScan");
        await L.waitResults(page);
        assert.ok(await page.evaluate(() => S.total) >= 1, "the deleted file is found");
        await page.click('button[data-click="selectView(true)"]');
        await page.waitForFunction(() => S.selN >= 1);

        await openSaveDialog(page);
        await chooseSaveDest(page, path.join(mnt, "out"));
        assert.equal(await page.textContent("#toast"), "You cannot choose the source drive. Choose another drive (external HDD or USB).");
        assert.equal(await page.textContent("#svWarn .warn.red"), "You cannot choose the source drive. Choose another drive (external HDD or USB).");
        assert.ok(await page.isDisabled("#svStart"), "Start recovery stays disabled");
        assert.equal(await page.textContent("#svDest"), "Choose a destination", "the refused folder is forgotten");
        await L.shot(page, "save-refused");

        // The host refuses it too, even if the page were bypassed.
        await assert.rejects(app.call("startSave", path.join(mnt, "out"), { keepDirs: true, setTime: false }), /422/);

        const dest = tmpDir("ok");
        try {
            await chooseSaveDest(page, dest);
            assert.equal(await page.textContent("#svWarn"), "");
            assert.ok(!(await page.isDisabled("#svStart")));
        } finally {
            fs.rmSync(dest, { recursive: true, force: true });
        }
        assert.ok(!fs.existsSync(path.join(mnt, "out")), "nothing was written on the source volume");
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("refuses an image of the loop disk written onto its own volume and stays in the set-up", async (t) => {
        if (why) return t.skip(why);
        const disk = (await app.call("devices")).disks.find((d) => d.dev === dev);
        assert.ok(disk, "loop disk listed");
        const page = await L.openPage(browser, app);
        await page.waitForSelector("#w-" + disk.num);
        await page.click('button[data-click*="openImaging"]');
        await page.click('#imDisks .im-disk[data-n="' + disk.num + '"]');
        await page.click('#imBody button[data-click="pickImgDest()"]');
        const out = path.join(mnt, "self.img");
        await typePath(page, out);
        await page.click("#imStart");
        await page.waitForFunction(() => !document.getElementById("toast").hidden);
        assert.equal(await page.textContent("#toast"), "The image cannot be saved on the source drive");
        assert.ok(await page.isVisible("#imStart") && !(await page.isVisible("#imStop")), "still in the set-up");
        assert.ok(!fs.existsSync(out));
        await L.shot(page, "image-refused");
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });
});

describe("stopping a save", () => {
    let app, browser;
    before(async () => {
        app = await L.startApp();
        browser = await L.launchBrowser();
    });
    after(async () => {
        await browser.close();
        await app.stop();
    });

    it("stops a save of many files: fewer handled than selected, the list holds exactly those", async () => {
        const page = await L.openPage(browser, app);
        await L.scanImage(page, L.fixture("page.img"));
        const total = L.pageCounts().deleted;
        await page.click('button[data-click="selectView(true)"]');
        await page.waitForFunction((n) => S.selN === n, total);
        const dest = tmpDir("stop");
        try {
            await openSaveDialog(page);
            await chooseSaveDest(page, dest);
            // Stop the moment the button appears, so the save cannot finish first.
            await page.evaluate(() => {
                new MutationObserver((m, obs) => {
                    const b = document.getElementById("svStop");
                    if (b) { obs.disconnect(); b.click(); }
                }).observe(document.getElementById("svFoot"), { childList: true });
                document.getElementById("svStart").click();
            });
            await page.waitForSelector("#svOpen", { timeout: 60000 });
            assert.ok(!(await page.isVisible("#svStop")), "no Stop after the end");
            const r = await page.evaluate(() => S.saveRes);
            assert.ok(r.done < total, "stopped early: " + r.done + " of " + total);
            assert.equal(r.ok + r.partial + r.fail, r.done);
            // said to be stopped, not complete, with how far it got
            assert.equal(r.stopped, true);
            assert.equal(await page.textContent("#svDoneT"), "Recovery stopped");
            assert.equal(await page.textContent("#svStopped"), "Stopped after " + r.done.toLocaleString("en-US") + " of " + total.toLocaleString("en-US") + " files.");
            const folder = savedFolder(dest);
            const rows = csvRows(path.join(folder, "RecoveryList.csv"));
            assert.equal(rows.length, 1 + r.done, "one row per handled file");
            await L.shot(page, "save-stopped");
            assert.deepEqual(page.problems, []);
        } finally {
            fs.rmSync(dest, { recursive: true, force: true });
            await page.context().close();
        }
    });
});

describe("imaging dialog", L.linuxOnly("loop devices as the disks to image"), () => {
    let app, browser, dev = "", why = "";
    const work = tmpDir("img");
    before(async () => {
        try {
            dev = run("losetup", ["--find", "--show", "--read-only", L.fixture("page.img")]);
        } catch (e) {
            why = "loop devices not available here: " + String(e.stderr || e.message).trim();
        }
        app = await L.startApp();
        browser = await L.launchBrowser();
    });
    after(async () => {
        await browser.close();
        await app.stop();
        if (dev) quiet("losetup", ["-d", dev]);
        fs.rmSync(work, { recursive: true, force: true });
    });

    it("images a loop disk into a file identical to it, then scans the image", async (t) => {
        if (why) return t.skip(why);
        const devs = await app.call("devices");
        const disk = devs.disks.find((d) => d.dev === dev);
        assert.ok(disk, "loop disk listed");
        const page = await L.openPage(browser, app);
        await page.waitForSelector("#w-" + disk.num);
        await page.click('button[data-click*="openImaging"]');
        await page.waitForSelector("#mImg:not([hidden])");
        assert.ok(await page.isDisabled("#imStart"), "nothing chosen yet");
        await page.click('#imDisks .im-disk[data-n="' + disk.num + '"]');
        assert.ok(await page.isVisible('#imDisks .im-disk.on[data-n="' + disk.num + '"]'));
        assert.ok(await page.isDisabled("#imStart"), "no destination yet");

        await page.click('#imBody button[data-click="pickImgDest()"]');
        await page.waitForSelector("#mPath:not([hidden])");
        await page.waitForFunction(() => ppState && !ppState.loading);
        const d = new Date();
        const utc = d.getUTCFullYear() + "-" + String(d.getUTCMonth() + 1).padStart(2, "0") + "-" + String(d.getUTCDate()).padStart(2, "0");
        assert.ok((await page.inputValue("#ppPath")).endsWith("/Disk" + disk.num + "_" + utc + ".img"), "suggested name");
        const out = path.join(work, "Disk" + disk.num + ".img");
        await page.fill("#ppPath", out);
        await page.click("#ppOk");
        await page.waitForFunction((o) => document.getElementById("imDest").textContent === o, out);
        await L.shot(page, "image-setup");
        await page.click("#imStart");
        await page.waitForSelector("#imScan", { timeout: 120000 });
        await L.shot(page, "image-done");
        assert.equal((await page.textContent("#imState")).trim(), "Done");
        assert.equal(await page.textContent("#imFigs .fig:first-child .fv"), "100.0%");
        assert.ok(fs.readFileSync(out).equals(fs.readFileSync(L.fixture("page.img"))), "image is identical to the disk");

        await page.click("#imScan");
        assert.ok(!(await page.isVisible("#mImg")));
        assert.equal((await page.textContent("#tgt .tgt-name")).trim(), out);
        await page.click("#bScan");
        await L.waitResults(page);
        assert.equal(await page.evaluate(() => S.total), L.pageCounts().deleted);
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("stops an image: Stopped, the error shown, only Close offered and no bad-sector list", async (t) => {
        if (why) return t.skip(why);
        // A large sparse disk reads fast but not instantly.
        const big = path.join(work, "big.raw");
        run("truncate", ["-s", "8G", big]);
        const bigDev = run("losetup", ["--find", "--show", "--read-only", big]);
        try {
            const disk = (await app.call("devices")).disks.find((d) => d.dev === bigDev);
            assert.ok(disk, "sparse loop disk listed");
            const page = await L.openPage(browser, app);
            await page.waitForSelector("#w-" + disk.num);
            await page.click('button[data-click*="openImaging"]');
            await page.click('#imDisks .im-disk[data-n="' + disk.num + '"]');
            await page.click('#imBody button[data-click="pickImgDest()"]');
            const out = path.join(work, "stopped.img");
            await typePath(page, out);
            await page.click("#imStart");
            await page.waitForFunction(() => /^[1-9]/.test((document.getElementById("imCount") || {}).textContent || ""));
            assert.equal((await page.textContent("#imState")).trim(), "Creating image…");
            assert.match(await page.textContent("#imCount"), / \/ 8\.00 GB$/);
            await L.shot(page, "image-running");
            await page.click("#imStop");
            await page.waitForSelector('#imFoot button:not(#imStop)', { timeout: 60000 });
            assert.equal((await page.textContent("#imState")).trim(), "Stopped");
            assert.equal((await page.textContent("#imErr")).trim(), "Stopped");
            assert.deepEqual(await page.$$eval("#imFoot button", (b) => b.map((e) => e.textContent.trim())), ["Close"]);
            // A stopped copy is never left under the final name: only its .part stays.
            assert.ok(!fs.existsSync(out), "nothing under the final name");
            assert.ok(fs.statSync(out + ".part").size < 8 * 1024 ** 3, "shorter than the disk");
            assert.ok(!fs.existsSync(out + ".badsectors.txt"));
            await L.shot(page, "image-stopped");
            assert.deepEqual(page.problems, []);
            await page.context().close();
        } finally {
            quiet("losetup", ["-d", bigDev]);
        }
    });
});

describe("dialog texts in every language", () => {
    let app, browser;
    before(async () => {
        app = await L.startApp();
        browser = await L.launchBrowser();
    });
    after(async () => {
        await browser.close();
        await app.stop();
    });

    it("leaves no Korean text in the drawn save, imaging and report dialogs", async () => {
        const HANGUL = /[\u1100-\u11ff\u3130-\u318f\uac00-\ud7af]/;
        for (const { code } of await app.call("langs")) {
            if (code === "ko") continue;
            await app.call("setLang", code);
            const page = await L.openPage(browser, app);
            const text = await page.evaluate(() => {
                S.selN = 2;
                S.selSize = 2048;
                openSave();
                renderSaveSetup({ sameVol: false, sameDisk: true, blocked: false, free: 1 });
                renderSaveDone({ err: "" }, { dest: "/x", ok: 1, partial: 0, fail: 1, bytes: 5, secs: 1, errors: ["a: b"] });
                const save = document.getElementById("mSave").innerText;
                openImaging();
                renderImgProgress({ running: true, imgDone: 1, imgTot: 2, speed: 3, bad: 1 });
                const img = document.getElementById("mImg").innerText;
                openReport();
                const rep = document.getElementById("mRep").innerText + " " +
                    Array.from(document.querySelectorAll("#mRep [placeholder]")).map((e) => e.placeholder).join(" ");
                return [save, img, rep].join(" ") + " " + reportSheet({}, null, null, null, new Date()).replace(/<[^>]*>/g, " ");
            });
            assert.doesNotMatch(text, HANGUL, code + ": " + (text.match(new RegExp(".{0,30}" + HANGUL.source + ".{0,30}")) || [""])[0]);
            assert.doesNotMatch(text, /\{[a-z]\}/, code + " left a placeholder");
            assert.deepEqual(page.problems, [], code);
            await page.context().close();
        }
        await app.call("setLang", "en");
    });
});
