// The start screen's disk list, from loop devices attached to fixture images:
// cards, partition bars, labels, partition rows and the whole-disk row; then a
// quick scan of one partition chosen there. The browser-mode path picker, which
// browses folders through listDir.
"use strict";
const { describe, it, before, after } = require("node:test");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const L = require("./lib");
const { assert } = L;

function attach(img) {
    return execFileSync("losetup", ["--find", "--show", "--read-only", img], { encoding: "utf8", stdio: ["ignore", "pipe", "pipe"] }).trim();
}
function detach(dev) {
    try { execFileSync("losetup", ["-d", dev], { stdio: "ignore" }); } catch (e) { /* already gone */ }
}

// Deleted files of partition `n` in an image's manifest.
function deletedIn(img, n) {
    return fs.readFileSync(L.fixture(img + ".manifest.tsv"), "utf8").split("\n")
        .filter((l) => l.startsWith(n + "/") && l.split("\t")[1] === "deleted" && l.split("\t")[2] === "file").length;
}

describe("disk list", () => {
    let app, browser;
    const loops = [];
    let why = "";
    before(async () => {
        // Under wine the case that uses them is skipped: nothing is attached.
        if (!L.underWine) try {
            loops.push(attach(L.fixture("ntfs-gpt2.img")));
            loops.push(attach(L.fixture("page.img")));
        } catch (e) {
            why = "loop devices not available here: " + String(e.stderr || e.message).trim();
        }
        app = await L.startApp();
        browser = await L.launchBrowser();
    });
    after(async () => {
        for (const d of loops) detach(d);
        await browser.close();
        await app.stop();
    });

    it("draws a card per loop disk with its partition bar, rows and whole-disk row", L.linuxOnly("loop devices"), async (t) => {
        if (why) return t.skip(why);
        const devs = await app.call("devices");
        const gpt = devs.disks.find((d) => d.dev === loops[0]);
        const bare = devs.disks.find((d) => d.dev === loops[1]);
        assert.ok(gpt && bare, "both loop devices are listed: " + JSON.stringify(devs.disks.map((d) => d.dev)));
        assert.equal(gpt.style, "GPT");
        assert.equal(gpt.parts.length, 2);

        const page = await L.openPage(browser, app);
        await page.waitForSelector("#w-" + gpt.num);
        const card = await page.$("#w-" + gpt.num + " >> xpath=..");
        assert.match(await card.$eval(".dtitle", (e) => e.textContent), new RegExp("Disk " + gpt.num + " · "));
        assert.match(await card.$eval(".dsub", (e) => e.textContent), /GPT/);
        const segs = await card.$$eval(".pbar .pseg", (els) => els.map((e) => [e.textContent, e.title]));
        assert.equal(segs.length, 2);
        assert.deepEqual(segs.map((s) => s[0]), ["Partition 1", "Partition 2"], "segments above 7 % carry a label");
        assert.match(segs[0][1], /NTFS$/);
        const rows = await card.$$eval(".prow:not(.whole)", (els) => els.map((e) => [e.id, e.querySelector(".pname b").textContent, e.querySelector(".tag").textContent]));
        assert.deepEqual(rows, [["p-" + gpt.num + "-1", "QV Left", "NTFS"], ["p-" + gpt.num + "-2", "QV Right", "NTFS"]]);
        assert.equal((await card.$eval("#w-" + gpt.num, (e) => e.textContent)).trim(), "Search whole disk — find deleted or damaged partitions");
        assert.match(await card.$eval("#p-" + gpt.num + "-1 .lbox", (e) => e.textContent), /No letter/);

        const bareCard = await page.$("#w-" + bare.num + " >> xpath=..");
        if (bare.style === "NONE") assert.match(await bareCard.$eval(".dsub .tag.red", (e) => e.textContent), /No partition table/);
        if (!(bare.parts || []).length) assert.equal(await bareCard.$$eval(".pbar .pseg.grey", (e) => e.length), 1);
        await L.shot(page, "disks-en");

        // The whole-disk row turns on the deep scan; a partition chosen afterwards leaves it on.
        await page.click("#w-" + gpt.num);
        assert.ok(await page.isVisible("#sDeep.on"));
        assert.match(await page.textContent("#tgt .tgt-name"), new RegExp("^Whole disk " + gpt.num));
        await page.click("#p-" + gpt.num + "-1");
        assert.ok(await page.isVisible("#sDeep.on"));
        assert.ok(await page.isVisible("#p-" + gpt.num + "-1.on"));
        assert.match(await page.textContent("#tgt .tgt-name"), new RegExp("^Disk " + gpt.num + " · partition without letter"));

        await page.click("#sQuick");
        await page.click("#bScan");
        await L.waitResults(page);
        assert.equal(await page.evaluate(() => S.total), deletedIn("ntfs-gpt2.img", 1));
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("writes a long mount point in full with the device node as tooltip, and names the source by its label", async () => {
        const page = await L.openPage(browser, app);
        const mount = "/media/someone/PHOTOS 2023 backup";
        await page.waitForFunction(() => S.devs !== null);  // the page's own list has come and is replaced
        await page.evaluate((mount) => {
            S.devs = {
                disks: [{ num: 7, model: "Stick", size: 64e9, bus: "USB", ssd: -1, style: "MBR", dev: "/dev/sdz", label: "",
                    parts: [{ index: 1, off: 1048576, size: 63e9, fs: "vfat", label: "PHOTOS", type: "0x0c", letter: mount, dev: "/dev/sdz1" },
                        { index: 2, off: 64e9 - 1048576, size: 1048576, fs: "ext4", label: "", type: "", letter: "/", dev: "/dev/sdz2" }] },
                    { num: 8, model: "Bare", size: 8e9, bus: "USB", ssd: -1, style: "NONE", dev: "/dev/sdy", label: "CAMERA", parts: [] }],
                vols: [{ letter: mount, label: "PHOTOS", fs: "vfat", size: 63e9, free: 1e9, disk: 7, off: 1048576, dev: "/dev/sdz1" }],
            };
            renderDisks();
        }, mount);
        const row = await page.$("#p-7-1");
        assert.equal(await row.getAttribute("title"), "/dev/sdz1");
        assert.equal(await row.$eval(".pmount", (e) => e.textContent), mount);
        assert.equal(await row.$eval(".pname b", (e) => e.textContent), "PHOTOS");
        const wholeMount = await row.$eval(".pmount", (e) => e.scrollWidth <= e.clientWidth + 1);
        assert.ok(wholeMount, "the mount point is not cut");
        assert.equal(await page.$eval("#p-7-2 .lbox .lt", (e) => e.textContent), "/", "a short mount point stays in the box");
        assert.equal(await page.$eval("#w-8 >> xpath=.. >> .dlabel", (e) => e.textContent), "CAMERA");
        await L.shot(page, "disks-labels");
        await page.click("#p-7-1");
        assert.equal(await page.textContent("#tgt .tgt-name"), "Drive " + mount + " · PHOTOS");
        await page.click("#w-8");
        assert.equal(await page.textContent("#tgt .tgt-name"), "Whole disk 8 (Bare) · CAMERA");
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("browses folders to an image in the path picker", async () => {
        const page = await L.openPage(browser, app);
        await page.click('button[data-click="openImageFile()"]');
        await page.waitForFunction(() => ppState && !ppState.loading);
        await page.fill("#ppPath", L.hostPath(L.fixture("")));
        await page.press("#ppPath", "Enter");
        await page.waitForSelector('#ppList .pp-item.file:has-text("page.img")');
        await page.click('#ppList .pp-item.dir >> nth=0');   // ".." to the parent
        await page.waitForFunction(() => !ppState.loading);
        const dirName = path.basename(L.fixture(""));
        await page.click(`#ppList .pp-item.dir .pp-n:text-is("${dirName}")`);
        await page.waitForSelector('#ppList .pp-item.file:has-text("page.img")');
        await page.click('#ppList .pp-item.file .pp-n:text-is("page.img")');
        assert.equal(await page.inputValue("#ppPath"), L.hostPath(L.fixture("page.img")));
        await page.click("#ppOk");
        assert.equal(await page.textContent("#tgt .tgt-name"), L.hostPath(L.fixture("page.img")));
        assert.ok(await page.isEnabled("#bScan"));
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });
});
