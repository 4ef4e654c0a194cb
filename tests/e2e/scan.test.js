// The scan screen during a deep scan: ring, figures, tiles and the live list
// with its category filter and search. The page's view of `progress` is held at
// "running" (the scan itself has ended) so that the screen can be examined.
"use strict";
const { describe, it, before, after } = require("node:test");
const L = require("./lib");
const { assert } = L;

const nf = (n) => n.toLocaleString("en-US");

describe("scan screen", () => {
    let app, browser;
    before(async () => {
        app = await L.startApp(["--demo", L.hostPath(L.fixture("page.img"))]);
        browser = await L.launchBrowser();
    });
    after(async () => {
        await browser.close();
        await app.stop();
    });

    it("refuses a path that is not an image and stays on the start screen", async () => {
        const page = await L.openPage(browser, app);
        await L.pickImagePath(page, "/nonexistent/disk.img");
        assert.ok((await page.textContent("#tgt")).includes(L.hostPath("/nonexistent/disk.img")));
        await page.click("#bScan");
        await page.waitForSelector("#toast:not([hidden])");
        assert.ok((await page.textContent("#toast")).length > 0);
        assert.ok(await page.isVisible("#v-home"));
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("opens the bundled demo disk from the start screen", async () => {
        const page = await L.openPage(browser, app);
        await page.click("#bDemo");
        assert.equal(await page.textContent("#tgt .tgt-name"), L.hostPath(L.fixture("page.img")));
        await page.click("#bScan");
        await L.waitResults(page);
        assert.equal(await page.evaluate(() => S.total), L.pageCounts().deleted);
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("stops on request and opens what was found so far", async () => {
        const page = await L.openPage(browser, app);
        const calls = L.recordCalls(page);
        let hold = true;
        await page.route("**/call/progress?*", async (route) => {
            const resp = await route.fetch();
            const body = await resp.json();
            if (hold) body.running = true;
            await route.fulfill({ response: resp, json: body });
        });
        await L.pickImagePath(page, L.fixture("page.img"));
        await page.click("#bScan");
        await page.waitForSelector("#v-scan:not([hidden])");
        await page.click('#v-scan button.danger');
        await page.waitForFunction(() => document.getElementById("toast").textContent === "Stopping…");
        assert.ok(calls.some((c) => c.name === "stopTask"));
        assert.ok(await page.isVisible("#v-scan"), "the screen waits for the task to end");
        hold = false;
        await L.waitResults(page);
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    for (const lang of ["en", "ko"]) {
        it("shows the live list of a deep scan with its filter and search (" + lang + ")", async () => {
            await app.call("setLang", lang);
            const page = await L.openPage(browser, app);
            const calls = L.recordCalls(page);
            let hold = true;
            await page.route("**/call/progress?*", async (route) => {
                const resp = await route.fetch();
                const body = await resp.json();
                if (hold) body.running = true;
                await route.fulfill({ response: resp, json: body });
            });
            await L.pickImagePath(page, L.fixture("page.img"));
            await page.click("#sDeep");
            assert.ok(await page.isVisible("#chips"), "deep scan shows the category chips");
            await page.click("#bScan");
            await page.waitForSelector("#v-scan:not([hidden])");
            let real;
            do {
                await new Promise((r) => setTimeout(r, 200));
                real = await app.call("progress");
            } while (real.running);
            const p = real.scan;
            await page.waitForFunction((n) => window.__lastScanProg && window.__lastScanProg.delFound === n, p.delFound);
            // the list and tiles are drawn from that record
            await page.waitForFunction(() => document.querySelectorAll("#liveList .lrow").length === 100);

            assert.ok(p.delFound > 100, "enough deleted files for a full list");
            assert.match(await page.textContent("#liveCount"), new RegExp("^" + nf(p.delFound) + (lang === "ko" ? "개" : "") + "$"));
            assert.equal(await page.$$eval("#liveList .lrow", (e) => e.length), 100);
            assert.ok(await page.isVisible("#liveList .lmore"), "'showing latest 100' line");
            const tiles = await page.$$eval("#tiles .tile b", (els) => els.map((e) => e.textContent));
            assert.deepEqual(tiles, [1, 2, 3, 4, 5, 0].map((c) => nf(p.delByCat[c])));
            // the image's format stands beside its name
            assert.match(await page.textContent("#scanSrc"), lang === "ko" ? /page\.img · RAW 이미지 · 정밀 스캔$/ : /page\.img · RAW image · Deep scan$/);
            await L.shot(page, "scan-" + lang);

            // Category filter: the host's live list for photos, with a removable chip.
            const before = calls.length;
            await page.click("#tiles .tile >> nth=0");
            await page.waitForSelector("#liveChip .chipx");
            await page.waitForFunction((n) => document.querySelectorAll("#liveList .lrow").length === n, Math.min(100, p.delByCat[1]));
            const live = calls.slice(before).filter((c) => c.name === "liveDeleted");
            assert.deepEqual(live.map((c) => c.args), [["", 1, 100]]);
            assert.match(await page.textContent("#liveCount"), new RegExp("^" + nf(p.delByCat[1])));

            // Search: quick typing queries once, 180 ms after the last key.
            const typed = calls.length;
            // Four keystrokes in one go (typing speed does not depend on the machine's load).
            await page.evaluate(() => {
                const q = document.getElementById("liveQ");
                for (const t of ["p", "pi", "pic", "pic-"]) { q.value = t; q.dispatchEvent(new Event("input")); }
            });
            await page.waitForFunction(() => Array.from(document.querySelectorAll("#liveList .lname")).every((e) => e.textContent.startsWith("pic-")));
            await page.waitForTimeout(300);
            const searches = calls.slice(typed).filter((c) => c.name === "liveDeleted").map((c) => c.args);
            assert.deepEqual(searches, [["pic-", 1, 100]]);
            assert.ok(await page.$$eval("#liveList .lrow", (e) => e.length) >= 3);

            await page.fill("#liveQ", "no such file at all");
            await page.waitForSelector("#liveList .empty");
            await page.click("#liveChip .chipx");
            await page.fill("#liveQ", "");
            await page.waitForFunction(() => document.querySelectorAll("#liveList .lrow").length === 100);
            assert.ok(!(await page.isVisible("#liveChip .chipx")));

            hold = false;
            await L.waitResults(page);
            assert.ok(await page.evaluate(() => S.lastScan.deep && S.lastScan.secs >= 0));
            assert.deepEqual(page.problems, []);
            await page.context().close();
        });
    }
});
