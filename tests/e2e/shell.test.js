// Page start, languages, the top bar and going back.
"use strict";
const { describe, it, before, after } = require("node:test");
const L = require("./lib");
const { assert } = L;

const HANGUL = /[\u1100-\u11ff\u3130-\u318f\uac00-\ud7af]/;

describe("page shell", () => {
    let app, browser;
    before(async () => {
        app = await L.startApp();
        browser = await L.launchBrowser();
    });
    after(async () => {
        await browser.close();
        await app.stop();
    });

    it("starts in English with only the current step named, and in Korean with every step named", async () => {
        const page = await L.openPage(browser, app);
        assert.equal(await page.title(), "쿼벡스 Quorvex");
        assert.equal(await page.getAttribute("html", "lang"), "en");
        assert.equal((await page.textContent("#v-home h1")).trim(), "Select the drive to recover");
        assert.ok(await page.isVisible("#st1 .nm"));
        assert.ok(!(await page.isVisible("#st2 .nm")) && !(await page.isVisible("#st3 .nm")), "other step names hidden");
        assert.ok(!(await page.isVisible("#bHome")), "Start over hidden on step 1");
        assert.match(await page.textContent("#adminBadge"), /^(Administrator|Not administrator)$/);
        assert.ok(await page.isDisabled("#bScan"));
        await L.shot(page, "home-en");

        await page.selectOption("#langSel", "ko");
        await page.waitForFunction(() => document.documentElement.lang === "ko");
        await L.waitStarted(page);
        assert.equal((await page.textContent("#v-home h1")).trim(), "복구할 드라이브를 선택하세요");
        for (const n of [1, 2, 3]) assert.ok(await page.isVisible("#st" + n + " .nm"), "step " + n + " named");
        assert.equal((await page.textContent("#st3 .nm")).trim(), "결과 · 복구");
        await L.shot(page, "home-ko");
        await L.scanImage(page, L.fixture("page.img"));
        assert.match(await page.textContent("#selTxt"), /^선택 0개 · 0 B$/);
        await L.shot(page, "results-ko");
        await page.click('#side .sitem:has-text("사진")');
        await page.waitForSelector("#list.gal .tile-g .g-name");
        await page.click("#rows .tile-g[data-i='1'] .g-name");
        await page.waitForSelector("#pvInfo .pv-name");
        assert.match(await page.textContent("#pvInfo .pv-badges"), /복구 가능성 좋음/);
        await L.shot(page, "grid-ko");
        assert.deepEqual(page.problems, []);
        await page.context().close();
        await app.call("setLang", "en");
    });

    it("serves the page under a policy that runs only its own script and lets no other site frame it", async () => {
        const r = await fetch(app.url);
        const csp = r.headers.get("content-security-policy") || "";
        const directives = Object.fromEntries(csp.split(";").map((d) => d.trim().split(/\s+/)).map(([k, ...v]) => [k, v.join(" ")]));
        assert.equal(directives["default-src"], "'self'", csp);
        assert.equal(directives["script-src"], "'self'", csp);
        assert.equal(directives["frame-ancestors"], "'none'", csp);
        assert.equal(directives["object-src"], "'none'", csp);
        assert.equal(r.headers.get("x-content-type-options"), "nosniff");
        assert.equal(r.headers.get("referrer-policy"), "no-referrer");
        const html = await r.text();
        assert.doesNotMatch(html, /<script>|\son[a-z]+=/i, "inline script or handler in the page");
        const js = await fetch(app.base + "/page.js");
        assert.equal(js.headers.get("x-content-type-options"), "nosniff");
        assert.match(js.headers.get("content-type"), /^text\/javascript/);
        // The page starts under it without anything blocked.
        const page = await L.openPage(browser, app);
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("shows no untranslated text on the start and results screens in any language", async () => {
        const langs = await app.call("langs");
        assert.equal(langs.length, 10);
        for (const { code } of langs) {
            if (code === "ko") continue;
            await app.call("setLang", code);
            const page = await L.openPage(browser, app);
            assert.equal(await page.getAttribute("html", "lang"), code);
            const home = await L.chromeText(page);
            assert.doesNotMatch(home, HANGUL, code + " start screen: " + (home.match(new RegExp(".{0,30}" + HANGUL.source + ".{0,30}")) || [""])[0]);
            await L.scanImage(page, L.fixture("page.img"));
            await page.click("#rows [data-i]");
            await page.waitForSelector("#pvInfo .pv-name");
            const res = await L.chromeText(page);
            assert.doesNotMatch(res, HANGUL, code + " results: " + (res.match(new RegExp(".{0,30}" + HANGUL.source + ".{0,30}")) || [""])[0]);
            assert.doesNotMatch(res, /\{[a-z]\}/, code + " left a placeholder");
            const steps = await page.isVisible("#st1 .nm");
            assert.equal(steps, ["ja", "zh-CN", "zh-TW"].includes(code), code + ": step names of other steps");
            if (["ja", "de", "ru"].includes(code)) await L.shot(page, "results-" + code);
            assert.deepEqual(page.problems, [], code);
            await page.context().close();
        }
        await app.call("setLang", "en");
    });

    it("serves the page and its script assembled from host/ui byte for byte", async () => {
        const fs = require("node:fs");
        const path = require("node:path");
        const ui = path.resolve(__dirname, "../../host/ui");
        let doc = fs.readFileSync(path.join(ui, "index.html"), "utf8");
        let script = fs.readFileSync(path.join(ui, "script.js"), "utf8");
        for (const [kind, marker] of [["html", "<!--@html-->"], ["css", "/*@css*/"], ["js", "/*@js*/"]]) {
            const names = fs.readdirSync(path.join(ui, kind)).filter((n) => n.endsWith("." + kind)).sort();
            const joined = names.map((n) => {
                const text = fs.readFileSync(path.join(ui, kind, n), "utf8");
                return (kind === "html" ? "<!-- " + n + " -->\n" : "/* " + n + " */\n") + text + "\n";
            }).join("");
            if (kind === "js") script = script.replace(marker, () => joined);
            else doc = doc.replace(marker, () => joined);
        }
        const served = await (await fetch(app.url)).text();
        assert.ok(served === doc, "served page differs from host/ui at offset " + [...served].findIndex((c, i) => c !== doc[i]));
        const js = await (await fetch(app.base + "/page.js")).text();
        assert.ok(js.includes(";") && js.includes("\\"), "the script has semicolons and backslashes to keep");
        assert.ok(js === script, "served script differs from host/ui at offset " + [...js].findIndex((c, i) => c !== script[i]));
    });

    it("formats sizes, times and durations and fills texts", async () => {
        const page = await L.openPage(browser, app);
        const got = await page.evaluate(() => ({
            fsz: [null, -1, 0, 1023, 1536, 15360, 157286400, 5 * 1024 ** 4, 3000 * 1024 ** 4].map(fsz),
            fdt: [0, 1706711100, 946684800 + 59].map(fdt),
            fdur: [-5, 0, 65, 3599.6, 3725].map(fdur),
            esc: esc('<a href="x">&</a>'),
            T: [T("{n}개 선택", { n: "1,234" }), T("{a} / {b} 사용", { a: "1 KB" }), T("no such key {x}", { x: 1 })],
        }));
        assert.deepEqual(got.fsz, ["-", "-", "0 B", "1023 B", "1.50 KB", "15.0 KB", "150 MB", "5.00 TB", "3000 TB"]);
        assert.deepEqual(got.fdt, ["-", "2024-01-31 14:25", "2000-01-01 00:00"]);
        assert.deepEqual(got.fdur, ["00:00", "00:00", "01:05", "1:00:00", "1:02:05"]);
        assert.equal(got.esc, "&lt;a href=&quot;x&quot;&gt;&amp;&lt;/a&gt;");
        assert.deepEqual(got.T, ["1,234 selected", "1 KB /  used", "no such key 1"]);
        await page.context().close();
    });

    it("going back and changing the language ask first while results are open", async () => {
        const page = await L.openPage(browser, app);
        await L.scanImage(page, L.fixture("page.img"));
        assert.ok(await page.isVisible("#bHome"));

        page.onConfirm = (d) => d.dismiss();
        await page.selectOption("#langSel", "de");
        assert.equal(await page.inputValue("#langSel"), "en", "No puts the selector back");
        await page.click("#bHome");
        assert.ok(await page.isVisible("#v-res"), "No keeps the results");

        page.onConfirm = (d) => d.accept();
        await page.click("#bHome");
        await page.waitForSelector("#v-home:not([hidden])");
        assert.ok(await page.isDisabled("#bScan"));
        assert.equal((await page.textContent("#tgt")).trim(), "Select a drive on the left");
        assert.ok(await page.evaluate(() => S.sum === null && document.getElementById("st1").classList.contains("cur")));
        assert.equal(await app.call("summary"), null, "the source was closed");

        await L.scanImage(page, L.fixture("page.img"));
        await page.selectOption("#langSel", "de");
        await page.waitForFunction(() => document.documentElement.lang === "de");
        await L.waitStarted(page);
        assert.ok(await page.isVisible("#v-home"), "a language change starts over");
        assert.equal(await app.call("getLang"), "de");
        assert.deepEqual(page.problems, []);
        await page.context().close();
        await app.call("setLang", "en");
    });
});
