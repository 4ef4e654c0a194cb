// The results screen on page.img: counts, filters, search, sort, the photo grid,
// paging while scrolling, keyboard moves, selection, preview and hostile names.
"use strict";
const { describe, it, before, after } = require("node:test");
const L = require("./lib");
const { assert } = L;

const nf = (n) => n.toLocaleString("en-US");

describe("results screen", () => {
    let app, browser, page, calls;
    const counts = L.pageCounts();
    before(async () => {
        app = await L.startApp();
        browser = await L.launchBrowser();
        page = await L.openPage(browser, app);
        calls = L.recordCalls(page);
        await L.scanImage(page, L.fixture("page.img"));
    });
    after(async () => {
        assert.deepEqual(page.problems, [], "no script errors and no alert box");
        await browser.close();
        await app.stop();
    });

    const rowNames = () => page.$$eval("#rows .row .nm", (els) => els.map((e) => e.textContent));
    const queriesSince = (n) => calls.slice(n).filter((c) => c.name === "query").map((c) => c.args[0]);
    const settle = () => page.waitForFunction(() => Object.values(S.rowsCache).every((v) => v !== "loading"));

    it("opens with the scan's counts in the summary, filters and path line", async () => {
        assert.equal(await page.textContent(".sum-big b"), nf(counts.deleted));
        assert.match(await page.textContent("#side .sumcard"), new RegExp("· " + nf(counts.deleted + counts.live) + " items in total"));
        const cats = await page.$$eval("#side .sitem", (els) => els.map((e) => [e.querySelector(".sname").textContent, (e.querySelector(".scount") || {}).textContent]));
        assert.deepEqual(cats.slice(0, 2), [["All", nf(counts.deleted)], ["Photos", String(counts.photos + 1)]]);
        assert.match(await page.textContent("#pathLine"), new RegExp("All locations " + nf(counts.deleted) + " · "));
        assert.equal(await page.evaluate(() => S.total), counts.deleted);
        assert.ok(await page.isChecked("#selAll") === false);
        await L.shot(page, "results-en");
    });

    it("filters by folder, search, size and the deleted switch, and sorts by a column", async () => {
        await page.click('#tree .titem[data-p="\\\\many"]');
        await settle();
        assert.equal(await page.evaluate(() => S.total), counts.many);
        assert.match(await page.textContent("#pathLine b"), /^\\many$/);

        await page.click('#tree .titem[data-p=""]');
        await page.fill("#q", "PIC-");
        await page.waitForFunction(() => S.total === 7 && document.querySelectorAll("#rows .row .nm").length === 7);
        assert.deepEqual(await rowNames(), ["pic-1.jpg", "pic-2.jpg", "pic-3.jpg", "pic-4.png", "pic-5.gif", "pic-6.bmp", "pic-7.webp"]);

        const sizes = async () => page.$$eval("#rows .row", (els) => els.sort((a, b) => a.offsetTop - b.offsetTop).map((e) => Number(e.dataset.i)))
            .then(() => page.evaluate(() => Array.from({ length: S.total }, (_, i) => S.rowsCache["r" + i].s)));
        await page.click('#colHead [data-k="size"]');
        await settle();
        const desc = await sizes();
        assert.deepEqual(desc, [...desc].sort((a, b) => b - a), "first click on Size sorts descending");
        await page.click('#colHead [data-k="size"]');
        await settle();
        const asc = await sizes();
        assert.deepEqual(asc, [...desc].reverse().sort((a, b) => a - b), "second click turns it ascending");
        assert.equal(await page.textContent('#colHead [data-k="size"] .arr'), "▲");

        await page.selectOption("#minSize", "10240");
        await settle();
        const big = await page.evaluate(() => S.total);
        assert.ok(big > 0 && big < 7, "the size selector narrows the list (" + big + ")");
        await page.selectOption("#minSize", "0");
        await page.fill("#q", "");
        await page.click('#colHead [data-k="name"]');
        await page.waitForFunction((n) => S.total === n, counts.deleted);

        await page.click("#side .switch-row");
        await page.waitForFunction((n) => S.total === n, counts.deleted + counts.live);
        // The tree comes by a request of its own, after or before the list.
        await page.waitForSelector('#tree .titem[data-p="\\\\keep"]', { state: "visible", timeout: 10000 })
            .catch(() => assert.fail("live folders show with the switch off"));
        await page.click("#side .switch-row");
        await page.waitForFunction((n) => S.total === n, counts.deleted);
        await page.waitForSelector('#tree .titem[data-p="\\\\keep"]', { state: "hidden", timeout: 10000 })
            .catch(() => assert.fail("live folders go with the switch on"));
    });

    it("shows photos as a grid with a thumbnail for every picture, and goes back to the list", async () => {
        await page.click('#side .sitem:has-text("Photos")');
        await page.waitForSelector("#list.gal .tile-g .g-name");
        assert.ok(await page.isHidden("#colHead"));
        await page.waitForFunction(() => Array.from(document.querySelectorAll("#rows .tile-g img")).every((i) => i.complete && i.naturalWidth > 0));
        const tiles = await page.$$eval("#rows .tile-g", (els) => els.map((e) => [e.querySelector(".g-name").textContent, !!e.querySelector("img")]));
        const withThumb = tiles.filter(([, t]) => t).map(([n]) => n).sort();
        assert.deepEqual(withThumb, ["<img src=x onerror=alert(1)>.jpg", "pic-1.jpg", "pic-2.jpg", "pic-3.jpg", "pic-4.png", "pic-5.gif",
            "pic-6.bmp", "pic-7.webp"]);
        assert.equal(tiles.length, counts.photos + 1);
        await L.shot(page, "grid-en");

        // Keyboard in the grid: right moves one file, down one grid row.
        const per = await page.evaluate(() => geometry().per);
        await page.keyboard.press("ArrowRight");
        await page.keyboard.press("ArrowRight");
        assert.equal(await page.evaluate(() => S.curIdx), 1);
        await page.keyboard.press("ArrowDown");
        assert.equal(await page.evaluate(() => S.curIdx), Math.min(1 + per, counts.photos));

        await page.click('#side .sitem:has-text("All")');
        await page.waitForSelector("#list:not(.gal) .row .nm");
        assert.ok(await page.isVisible("#colHead"));
    });

    it("shows the category's icon where the program could make no thumbnail", async () => {
        // The answer of a picture no decoder reads, for pic-2.jpg only.
        const { rows } = await app.call("query", { delOnly: true, cat: -1, dir: "", sub: true, search: "pic-2.jpg", minQ: 0, minSize: 0,
            sort: "", desc: false, offset: 0, limit: 10, src: 0 });
        assert.equal(rows.length, 1);
        const id = rows[0].id;
        await page.route(new RegExp("/thumb/\\d+/" + id + "\\?"), (route) => route.fulfill({ status: 415, body: "" }));
        try {
            await page.click('#side .sitem:has-text("Photos")');
            const tile = '#rows .tile-g:has(.g-name:text-is("pic-2.jpg"))';
            await page.waitForSelector(tile + " .g-pic svg.ic");
            assert.equal(await page.$$eval(tile + " img", (e) => e.length), 0);
            await page.waitForFunction(() => Array.from(document.querySelectorAll("#rows .tile-g img")).every((i) => i.complete && i.naturalWidth > 0));
            assert.equal(await page.$$eval("#rows .tile-g img", (e) => e.length), 7, "the other pictures keep theirs");
        } finally {
            await page.unrouteAll();
            await page.click('#side .sitem:has-text("All")');
            await page.waitForSelector("#list:not(.gal) .row .nm");
        }
    });

    it("fetches each page of 200 rows once while scrolling to the end", async () => {
        await page.click('#tree .titem[data-p="\\\\many"]');
        await settle();
        const from = calls.length;
        await page.click('#tree .titem[data-p="\\\\many"]');  // a fresh list generation
        await settle();
        const list = await page.$("#list");
        for (let top = 0; ; top += 500) {
            await list.evaluate((el, t) => { el.scrollTop = t; }, top);
            // the list draws on the next animation frame after a scroll
            await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
            await settle();
            if (await list.evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 1)) break;
        }
        await page.waitForSelector('#rows .row .nm:text-is("file-1000.txt")');
        const offsets = queriesSince(from).map((q) => q.offset);
        assert.deepEqual(offsets, [0, 200, 400, 600, 800]);
        assert.ok(queriesSince(from).every((q) => q.dir === "\\many" && q.limit === 200));
    });

    it("moves with the keyboard and selects with the space bar, the boxes and select-all", async () => {
        await page.click('#tree .titem[data-p="\\\\docs"]');
        await settle();
        await page.click("#rows .row[data-i='0'] .nm");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");
        await page.keyboard.press("ArrowDown");   // stays on the last file
        assert.equal(await page.evaluate(() => S.curIdx), 2);
        await page.keyboard.press("ArrowUp");
        assert.equal(await page.evaluate(() => S.curIdx), 1);
        await page.keyboard.press(" ");
        await page.waitForFunction(() => S.selN === 1);
        assert.match(await page.textContent("#selTxt"), /^Selected 1 · /);
        assert.ok(await page.isEnabled("#bSave"));
        assert.ok(await page.evaluate(() => document.getElementById("selAll").indeterminate), "1 of 3 selected: half-set");
        await page.click("#rows .row[data-i='2'] input");
        await page.waitForFunction(() => S.selN === 2);

        // Select all in the list with a search active takes every match, loaded or not.
        await page.click('#tree .titem[data-p=""]');
        await page.fill("#q", "file-09");
        await page.waitForFunction(() => S.total === 100);
        await page.click('button[data-click="selectView(true)"]');
        await page.waitForFunction(() => S.selN === 102);
        assert.equal(await page.textContent("#toast"), "100 selected");
        assert.ok(await page.isChecked("#selAll"));
        assert.ok(await page.$$eval("#rows .row input", (els) => els.every((e) => e.checked)));
        await page.click('button[data-click="clearSelAll()"]');
        await page.waitForFunction(() => S.selN === 0);
        assert.ok(await page.isDisabled("#bSave"));
        assert.ok(await page.$$eval("#rows .row input", (els) => els.every((e) => !e.checked)));
        await page.fill("#q", "");
        await page.waitForFunction((n) => S.total === n, counts.deleted);
    });

    it("previews a picture, a PDF, a text and a file with only a hexadecimal dump", async () => {
        const choose = async (name) => {
            await page.fill("#q", name);
            await page.waitForFunction((n) => S.total === 1 && S.rowsCache.r0 && S.rowsCache.r0.n === n, name);
            await page.click("#rows .row[data-i='0'] .nm");
            await page.waitForSelector("#pvInfo .pv-name");
        };
        await choose("pic-2.jpg");
        await page.waitForFunction(() => { const i = document.querySelector("#pvArea img"); return i && i.complete && i.naturalWidth === 240; });
        assert.match(await page.textContent("#pvInfo .pv-badges"), /Recoverability: Good/);
        assert.match(await page.textContent("#pvInfo .pv-badges"), /File type verified/);
        assert.match(await page.textContent("#pvInfo"), /Location\\photos/);
        await L.shot(page, "preview-picture-en");

        await choose("report.pdf");
        const src = await page.getAttribute("#pvArea iframe", "src");
        // The viewer keeps its scripts; the frame may not navigate the page, open windows or post forms.
        assert.equal(await page.getAttribute("#pvArea iframe", "sandbox"), "allow-scripts allow-same-origin");
        assert.match(src, /\/file\/\d+\/\d+\?t=[0-9a-f]+#toolbar=0&view=FitH$/);
        const pdf = await page.evaluate(async (u) => { const r = await fetch(u); return [r.status, (await r.text()).slice(0, 8)]; }, src.split("#")[0]);
        assert.deepEqual(pdf, [200, "%PDF-1.4"]);

        await choose("notes.txt");
        assert.match(await page.textContent("#pvArea pre.pv-text"), /^Quorvex notes line 1\nQuorvex notes line 2\n/);
        await L.shot(page, "preview-text-en");

        await choose("data.bin");
        assert.equal((await page.textContent("#pvArea .pv-none")).trim(), "BIN file · no preview");
        // 8 bytes a line, so the dump fits the pane without sideways scrolling
        assert.match(await page.textContent("#pvInfo .hexbox"), /^00000000  (?:[0-9A-F]{2} ){7}[0-9A-F]{2}  .{8}\n00000008  /);
        assert.ok(await page.$eval("#pvInfo .hexbox", (e) => e.scrollWidth <= e.clientWidth));
        await page.fill("#q", "");
    });

    it("downloads the list export in browser mode", async () => {
        const [dl] = await Promise.all([page.waitForEvent("download"), page.click('button[data-click="doExport()"]')]);
        assert.match(dl.suggestedFilename(), /\.csv$/);
        const text = require("node:fs").readFileSync(await dl.path(), "utf8");
        assert.equal(text.split("\n").filter((l) => l.trim()).length, 1 + counts.deleted + counts.live);
    });

    it("shows hostile file and folder names as text and runs nothing", async () => {
        await page.fill("#q", "onerror");
        await page.waitForFunction(() => S.total === 1 && S.rowsCache.r0 && S.rowsCache.r0.n.includes("onerror") &&
            document.querySelector("#rows .row .nm"));
        assert.equal(await page.textContent("#rows .row .nm"), "<img src=x onerror=alert(1)>.jpg");
        await page.click("#rows .row[data-i='0'] .nm");
        await page.waitForSelector("#pvInfo .pv-name");
        assert.equal(await page.textContent("#pvInfo .pv-name"), "<img src=x onerror=alert(1)>.jpg");
        await page.fill("#q", "");
        const evil = '\\"><svg onload=alert(2)>';
        await page.click("#tree .titem[data-p='" + evil.replace(/\\/g, "\\\\").replace(/"/g, '\\"') + "']");
        await page.waitForFunction(() => S.total === 1 && S.rowsCache.r0 && S.rowsCache.r0.n === "evil.txt");
        assert.equal(await page.textContent("#pathLine b"), evil);
        assert.equal(await page.$$eval("#v-res img[src='x'], #v-res svg[onload]", (els) => els.length), 0);
        // every picture on the screen has loaded or failed: an onerror would have run by now
        await page.waitForFunction(() => Array.from(document.images).every((i) => i.complete));
        assert.deepEqual(page.problems, []);
        await L.shot(page, "hostile-en");
    });
});
