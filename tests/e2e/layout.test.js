// Every screen at the smallest window (1100 × 680) and at 1920 × 1080: nothing
// runs off the side or is cut, the scan screen's figures stay in one row and
// its stop button stays in sight; screenshots of each for a look.
"use strict";
const { describe, it, before, after } = require("node:test");
const L = require("./lib");
const { assert } = L;

const SIZES = [{ width: 1100, height: 680 }, { width: 1920, height: 1080 }];

// Problems of the view on screen: sideways scrolling, chosen elements not
// wholly in the window, texts cut inside their boxes.
async function problems(page, view, inSight, uncut) {
    return page.evaluate(({ view, inSight, uncut }) => {
        const out = [];
        const root = document.getElementById(view);
        if (document.documentElement.scrollWidth > innerWidth) out.push("the page scrolls sideways");
        if (root.scrollWidth > root.clientWidth + 1) out.push(view + " scrolls sideways");
        for (const sel of inSight) {
            const els = document.querySelectorAll(sel);
            if (!els.length) out.push(sel + " missing");
            for (const el of els) {
                const r = el.getBoundingClientRect();
                if (r.width === 0 || r.left < -1 || r.top < -1 || r.right > innerWidth + 1 || r.bottom > innerHeight + 1)
                    out.push(sel + " not wholly in the window: " + [r.left, r.top, r.right, r.bottom].map(Math.round).join(","));
            }
        }
        for (const sel of uncut)
            for (const el of document.querySelectorAll(sel))
                if (el.scrollWidth > el.clientWidth + 1) out.push(sel + " cut: " + JSON.stringify(el.textContent));
        return out;
    }, { view, inSight, uncut });
}

describe("screens at the smallest and a large window", () => {
    let app, browser, page;
    before(async () => {
        app = await L.startApp();
        browser = await L.launchBrowser();
        page = await L.openPage(browser, app);
    });
    after(async () => {
        assert.deepEqual(page.problems, [], "no script errors and no alert box");
        await browser.close();
        await app.stop();
    });

    it("start, scan and results screens fit both sizes", async () => {
        await L.pickImagePath(page, L.fixture("page.img"));
        for (const size of SIZES) {
            await page.setViewportSize(size);
            assert.deepEqual(await problems(page, "v-home", ["#bScan", "#tgt", "#sQuick", "#sDeep"], [".tgt-name"]), [], "start " + size.width);
            await L.shot(page, "layout-home-" + size.width + "x" + size.height);
        }

        // The scan screen is held on screen: progress answers "running" until released.
        let hold = true;
        await page.route("**/call/progress?*", async (route) => {
            const resp = await route.fetch();
            const body = await resp.json();
            if (hold) body.running = true;
            await route.fulfill({ response: resp, json: body });
        });
        await page.click("#sDeep");
        await page.click("#bScan");
        await page.waitForSelector("#v-scan:not([hidden])");
        await page.waitForFunction(() => document.querySelectorAll("#liveList .lrow").length > 0);
        for (const size of SIZES) {
            await page.setViewportSize(size);
            const name = "scan " + size.width;
            assert.deepEqual(await problems(page, "v-scan", ['#v-scan button.danger', "#v-scan .fig", "#tiles .tile", "#liveList", ".ring"],
                ["#v-scan .fig b", "#v-scan .fig span", "#tiles .tile-t span"]), [], name);
            const tops = await page.$$eval("#v-scan .fig", (els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
            assert.equal(tops.length, 4);
            assert.equal(new Set(tops).size, 1, name + ": the four figures in one row, got tops " + tops);
            const tileTops = await page.$$eval("#tiles .tile", (els) => els.map((e) => Math.round(e.getBoundingClientRect().top)));
            assert.equal(new Set(tileTops).size, 1, name + ": the six tiles in one row");
            const listH = await page.$eval("#liveList", (e) => e.clientHeight);
            assert.ok(listH >= 90, name + ": the live list keeps room for rows, got " + listH + " px");
            await L.shot(page, "layout-scan-" + size.width + "x" + size.height);
        }

        hold = false;
        await L.waitResults(page);
        await page.unroute("**/call/progress?*");
        for (const size of SIZES) {
            await page.setViewportSize(size);
            assert.deepEqual(await problems(page, "v-res", ["#bSave", "#selTxt", "#pvArea", "#q", "#colHead"], ["#selTxt"]), [],
                "results " + size.width);
            await L.shot(page, "layout-results-" + size.width + "x" + size.height);
        }
        await page.setViewportSize(L.VIEW);
    });
});
