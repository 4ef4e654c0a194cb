// Two scans, one after the other, of two volumes whose files get the same ids
// but hold different pictures: every thumbnail and the preview must show the
// picture of the scan on screen, never one the browser kept from the first.
"use strict";
const { describe, it, before, after } = require("node:test");
const fs = require("node:fs");
const L = require("./lib");
const { assert } = L;

// Deleted FAT names lose their first letter; the rest names the original.
const original = (img, shown) => {
    const dir = L.fixture(img + ".d");
    const name = fs.readdirSync(dir).find((f) => !f.endsWith(".ref.png") && f.slice(1) === shown.slice(1));
    assert.ok(name, "an original for " + shown);
    return fs.readFileSync(dir + "/" + name + ".ref.png").toString("base64");
};

// Pictures the program makes no thumbnail of: the Windows build has no TIFF
// decoder (libtiff is not among its libraries), and shows the category's icon.
const NO_THUMB = L.underWine ? /\.tif$/ : /^$/;

// Mean difference per channel (0-255) between an element's picture and a PNG,
// both drawn at 24 × 24.
async function pixelDiff(page, selector, pngB64) {
    return page.evaluate(async ({ selector, pngB64 }) => {
        const el = document.querySelector(selector);
        await el.decode();
        const bytes = Uint8Array.from(atob(pngB64), (c) => c.charCodeAt(0));
        const ref = await createImageBitmap(new Blob([bytes], { type: "image/png" }));
        const N = 24;
        const pixels = (src) => {
            const c = document.createElement("canvas");
            c.width = c.height = N;
            const x = c.getContext("2d");
            x.drawImage(src, 0, 0, N, N);
            return x.getImageData(0, 0, N, N).data;
        };
        const a = pixels(el), b = pixels(ref);
        let sum = 0, n = 0;
        for (let i = 0; i < a.length; i += 4) for (let k = 0; k < 3; k++, n++) sum += Math.abs(a[i + k] - b[i + k]);
        return sum / n;
    }, { selector, pngB64 });
}

describe("pictures of one scan after another", () => {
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

    // Scans img, opens the photo grid and compares every tile and each
    // previewable file's preview with the originals of img (close) and of
    // other (far: the check could tell them apart).
    async function checkScan(img, other) {
        await L.scanImage(page, L.fixture(img));
        await page.click('#side .sitem:has-text("Photos")');
        await page.waitForSelector("#list.gal .tile-g .g-name");
        const withThumb = L.underWine ? 4 : 5;
        await page.waitForFunction((n) => {
            const imgs = document.querySelectorAll("#rows .tile-g img");
            return imgs.length === n && Array.from(imgs).every((i) => i.complete && i.naturalWidth > 0);
        }, withThumb);
        const tiles = await page.$$eval("#rows .tile-g", (els) => els.map((e) => ({
            i: e.dataset.i, name: e.querySelector(".g-name").textContent, src: e.querySelector("img")?.getAttribute("src") ?? null,
            icon: !!e.querySelector(".g-pic svg.ic"),
        })));
        assert.equal(tiles.length, 5);
        for (const t of tiles.filter((x) => NO_THUMB.test(x.name))) assert.ok(t.src === null && t.icon, t.name + " shows its icon");
        const gen = await page.evaluate(() => S.gen);
        for (const t of tiles.filter((x) => !NO_THUMB.test(x.name))) {
            assert.match(t.src, new RegExp("^/thumb/" + gen + "/\\d+\\?t="), "the address carries the scan generation");
            const sel = '#rows .tile-g[data-i="' + t.i + '"] img';
            const own = await pixelDiff(page, sel, original(img, t.name));
            const far = await pixelDiff(page, sel, original(other, t.name));
            assert.ok(own < 12, t.name + " thumbnail differs from its own picture by " + own.toFixed(1));
            assert.ok(far > 40, t.name + " thumbnail is close to the other scan's picture (" + far.toFixed(1) + ")");
        }
        for (const t of tiles.filter((x) => /\.(jpg|png)$/.test(x.name))) {
            await page.click('#rows .tile-g[data-i="' + t.i + '"] .g-name');
            await page.waitForFunction((n) => {
                const i = document.querySelector("#pvArea img.pv-img");
                return document.querySelector("#pvInfo .pv-name")?.textContent === n && i && i.complete && i.naturalWidth > 0;
            }, t.name);
            assert.match(await page.getAttribute("#pvArea img.pv-img", "src"), new RegExp("^/file/" + gen + "/"));
            const own = await pixelDiff(page, "#pvArea img.pv-img", original(img, t.name));
            const far = await pixelDiff(page, "#pvArea img.pv-img", original(other, t.name));
            assert.ok(own < 8, t.name + " preview differs from its own picture by " + own.toFixed(1));
            assert.ok(far > 40, t.name + " preview is close to the other scan's picture (" + far.toFixed(1) + ")");
        }
        return gen;
    }

    it("shows the second scan's own pictures after Start over, and refuses the first scan's addresses", async () => {
        const first = await checkScan("gen-a.img", "gen-b.img");
        const oldThumb = await page.getAttribute("#rows .tile-g img", "src");
        page.onConfirm = (d) => d.accept();
        await page.click("#bHome");
        await page.waitForSelector("#v-home:not([hidden])");
        const second = await checkScan("gen-b.img", "gen-a.img");
        assert.notEqual(second, first);
        await L.shot(page, "generations-second-grid");
        // past the browser's own cache, which may keep the earlier answer for an hour
        const status = await page.evaluate(async (u) => (await fetch(u, { cache: "no-store" })).status, oldThumb);
        assert.equal(status, 404, "an earlier scan's thumbnail address names no file");
    });

    it("forgets the scan in the report after Start over", async () => {
        const rows = () => page.evaluate(() => {
            const el = document.createElement("div");
            el.innerHTML = reportSheet(reportFields(), S.sum, S.saveRes || null, S.lastScan, new Date());
            return Object.fromEntries(Array.from(el.querySelectorAll("tr")).map((tr) => [tr.children[0].textContent, tr.children[1].textContent]));
        });
        const during = await rows();
        assert.equal(during["Scan type"], "Quick scan (file system records)");
        assert.match(during["Scan time"], /^\d\d:\d\d$/);
        await page.click("#bHome");
        await page.waitForSelector("#v-home:not([hidden])");
        const after = await rows();
        assert.equal(after["Scan type"], "-");
        assert.equal(after["Scan time"], "-");
        assert.equal(after["File system"], "-");
    });
});
