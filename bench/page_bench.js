// Page benchmark on a large scan, in Chromium through playwright-core:
//   - time from the end of the scan (the poll that sees it) to the first rows drawn,
//   - query calls and their latency while scrolling the list from top to bottom,
//   - the longest main-thread task while scrolling (PerformanceObserver "longtask").
// Goals: first rows under 500 ms; no long task above 50 ms; each page of 200 rows fetched once.
// Usage: QV_APP=build/quorvex node bench/page_bench.js IMAGE   (see bench/page_bench.sh)
"use strict";
const L = require("../tests/e2e/lib");

async function main() {
    const img = process.argv[2];
    if (!img) throw new Error("usage: node bench/page_bench.js IMAGE");
    const app = await L.startApp();
    const browser = await L.launchBrowser();
    try {
        const page = await L.openPage(browser, app);
        // QV_BENCH_ENCODING=gzip asks the server for that encoding instead of the browser's
        // default list (which offers br), to show what the answer's compression costs.
        if (process.env.QV_BENCH_ENCODING) {
            await page.context().setExtraHTTPHeaders({ "Accept-Encoding": process.env.QV_BENCH_ENCODING });
            console.log("Accept-Encoding: " + process.env.QV_BENCH_ENCODING);
        }
        await page.evaluate(() => {
            window.__bench = { longest: 0, longTasks: 0, scrolling: false, renderMax: 0, renders: 0, renderSum: 0 };
            // The page's own drawing time, to tell it apart from the browser's.
            const draw = window.renderList;
            window.renderList = function () {
                const t = performance.now();
                const r = draw.apply(this, arguments);
                if (window.__bench.scrolling) {
                    window.__bench.renders++;
                    window.__bench.renderSum += performance.now() - t;
                    window.__bench.renderMax = Math.max(window.__bench.renderMax, performance.now() - t);
                }
                return r;
            };
            new PerformanceObserver((list) => {
                for (const e of list.getEntries()) {
                    if (!window.__bench.scrolling) continue;
                    window.__bench.longTasks++;
                    window.__bench.longest = Math.max(window.__bench.longest, e.duration);
                }
            }).observe({ type: "longtask", buffered: false });
            // openResults runs when the poll has seen the scan end.
            const orig = window.openResults;
            window.openResults = function () {
                window.__bench.end = performance.now();
                const rows = document.getElementById("rows");
                const mo = new MutationObserver(() => {
                    if (rows.querySelector(".row .nm")) { window.__bench.first = performance.now(); mo.disconnect(); }
                });
                mo.observe(rows, { childList: true, subtree: true });
                return orig.apply(this, arguments);
            };
        });
        // Latency of every query call, by offset.
        const queries = [];
        page.on("requestfinished", (r) => {
            if (!/\/call\/query\?/.test(r.url())) return;
            const t = r.timing();
            queries.push({ offset: JSON.parse(r.postData())[0].offset, ms: t.responseEnd });
        });
        await L.pickImagePath(page, img);
        const scanStart = Date.now();
        await page.click("#bScan");
        await page.waitForSelector("#v-res:not([hidden])", { timeout: 600000 });
        await page.waitForFunction(() => window.__bench.first);
        const scanMs = Date.now() - scanStart;
        const b0 = await page.evaluate(() => window.__bench);
        const total = await page.evaluate(() => S.total);
        console.log("scan through the page (start to results): " + scanMs + " ms, " + total.toLocaleString("en-US") + " rows (deleted only)");
        console.log("end of scan to first rows drawn: " + (b0.first - b0.end).toFixed(1) + " ms (goal < 500)");

        const firstQueries = queries.length;
        await page.evaluate(() => { window.__bench.scrolling = true; });
        await page.hover("#list");
        const t0 = Date.now();
        for (;;) {
            await page.mouse.wheel(0, 1600);
            await page.waitForTimeout(16);
            const atEnd = await page.$eval("#list", (el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 2);
            if (atEnd) break;
        }
        await page.waitForFunction(() => Object.values(S.rowsCache).every((v) => v !== "loading"));
        const scrollMs = Date.now() - t0;
        const b1 = await page.evaluate(() => window.__bench);
        const scrolled = queries.slice(firstQueries);
        const offsets = scrolled.map((q) => q.offset);
        const dup = offsets.filter((o, i) => offsets.indexOf(o) !== i);
        const pages = Math.ceil(total / 200);
        const lat = scrolled.map((q) => q.ms).sort((a, b) => a - b);
        const pct = (p) => (lat.length ? lat[Math.min(lat.length - 1, Math.floor(p * lat.length))].toFixed(1) : "-");
        console.log("scroll top to bottom: " + scrollMs + " ms, " + scrolled.length + " query calls for " + (pages - 1) +
            " pages after the first; fetched twice: " + (dup.length ? dup.join(",") : "none"));
        console.log("query latency while scrolling: median " + pct(0.5) + " ms, p95 " + pct(0.95) + " ms, max " + pct(0.999) + " ms");
        console.log("longest main-thread task while scrolling: " + b1.longest.toFixed(1) + " ms (" + b1.longTasks + " tasks over 50 ms; goal none)");
        console.log("list drawing: " + b1.renders + " draws, mean " + (b1.renderSum / Math.max(1, b1.renders)).toFixed(2) +
            " ms, longest " + b1.renderMax.toFixed(1) + " ms");
        console.log("machine load average during the run: " + require("node:os").loadavg().map((x) => x.toFixed(1)).join(" "));
        if (page.problems.length) console.log("page problems: " + page.problems.join("; "));
        await page.context().close();
    } finally {
        await browser.close();
        await app.stop();
    }
}

main().catch((e) => { console.error(e); process.exit(1); });
