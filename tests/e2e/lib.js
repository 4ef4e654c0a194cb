// Shared pieces of the page's end-to-end tests: the quorvex program in browser
// mode, Debian's Chromium through playwright-core, and the steps every test
// repeats (opening the page, scanning an image by a typed path).
//
// The same files run against quorvex.exe under wine (the Windows build's ctest
// sets QV_WINEPREFIX and points QV_APP at tests/windows/quorvex_wine.sh): paths
// given to the program or read from it then cross hostPath/localPath, and cases
// that need Linux are skipped by name through linuxOnly.
"use strict";
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const assert = require("node:assert/strict");
const { chromium } = require("playwright-core");

const ROOT = path.resolve(__dirname, "../..");
const APP = process.env.QV_APP || path.join(ROOT, "build/asan/quorvex");
const FIXTURES = process.env.QV_FIXTURE_DIR || path.join(ROOT, "build/fixtures");
const SHOTS = process.env.QV_SHOTS || path.join(ROOT, "build/e2e-shots");
const CHROMIUM = process.env.QV_CHROMIUM || "/usr/bin/chromium";
const VIEW = { width: 1320, height: 820 };

function fixture(name) { return path.join(FIXTURES, name); }

const WINEPREFIX = process.env.QV_WINEPREFIX || "";
const underWine = WINEPREFIX !== "";
const wineEnv = Object.assign({}, process.env, { WINEPREFIX, WINEDEBUG: "-all" });
const winePaths = new Map();

function winepath(flag, p) {
    const key = flag + p;
    if (!winePaths.has(key)) winePaths.set(key, execFileSync("winepath", [flag, p], { env: wineEnv, encoding: "utf8" }).trim());
    return winePaths.get(key);
}

// A path as the program takes and shows it: under wine its Windows name
// ("Z:\work\fixtures\page.img", from winepath), else the path itself.
function hostPath(p) { return underWine ? winepath("-w", p) : p; }

// A path the program gave back, as this side opens it.
function localPath(p) { return underWine ? winepath("-u", p) : p; }

// Options for a describe() or it() whose case needs Linux itself (loop devices,
// users, udisks, xdg-open, mounts): skipped under wine, with the reason.
function linuxOnly(why) { return underWine ? { skip: "needs Linux: " + why } : {}; }

// The wine prefix keeps the program's settings (%APPDATA%\Quorvex; wine does not
// take APPDATA from the environment): each test file starts without them, as a
// Linux run starts each program with an empty settings folder.
if (underWine) {
    // The prefix is made (a copy of the build's template) before winepath first asks it.
    execFileSync(path.join(ROOT, "scripts/windows/wine.sh"), ["--prepare"], { env: process.env, stdio: "inherit" });
    const users = path.join(WINEPREFIX, "drive_c", "users");
    for (const u of fs.existsSync(users) ? fs.readdirSync(users) : [])
        fs.rmSync(path.join(users, u, "AppData", "Roaming", "Quorvex"), { recursive: true, force: true });
}

// Expected counts written beside page.img by its fixture script.
function pageCounts() {
    const out = {};
    for (const line of fs.readFileSync(fixture("page.img.counts"), "utf8").split("\n")) {
        const [k, v] = line.trim().split(/\s+/);
        if (k) out[k] = Number(v);
    }
    return out;
}

// Starts `quorvex --browser` with its own settings folder; resolves once the
// address is printed. stop() ends it and fails on a sanitizer report; log()
// is what it wrote on stderr so far. opts.env adds to its environment (after
// DISPLAY is taken away); opts.uid runs it as that user (through setpriv,
// which keeps the pid); opts.wrapper is a command that starts it.
function startApp(extraArgs = [], opts = {}) {
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "qv-e2e-"));
    const env = Object.assign({}, process.env, {
        XDG_CONFIG_HOME: path.join(home, "config"), XDG_CACHE_HOME: path.join(home, "cache"),
        ASAN_OPTIONS: "detect_leaks=0",
    });
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    Object.assign(env, opts.env || {});
    let argv = [...(opts.wrapper || []), APP, "--browser", ...extraArgs];
    if (opts.uid !== undefined) {
        fs.chownSync(home, opts.uid, opts.uid);
        env.HOME = home;
        argv = ["setpriv", "--reuid=" + opts.uid, "--regid=" + opts.uid, "--clear-groups", ...argv];
    }
    const child = spawn(argv[0], argv.slice(1), { env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    child.stderr.on("data", (d) => { stderr += d; });
    return new Promise((resolve, reject) => {
        let out = "";
        const timer = setTimeout(() => reject(new Error("quorvex printed no address:\n" + out + stderr)), 30000);
        child.on("exit", (code) => reject(new Error("quorvex ended early (" + code + "):\n" + stderr)));
        child.stdout.on("data", (d) => {
            out += d;
            const m = /(http:\/\/127\.0\.0\.1:\d+)\/\?t=([0-9a-zA-Z]+)/.exec(out);
            if (!m) return;
            clearTimeout(timer);
            child.removeAllListeners("exit");
            const exited = new Promise((r) => child.on("exit", r));
            resolve({
                base: m[1], token: m[2], url: m[1] + "/?t=" + m[2], log: () => stderr,
                async call(name, ...args) {
                    const r = await fetch(m[1] + "/call/" + name + "?t=" + m[2], {
                        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args) });
                    const text = await r.text();
                    if (r.status !== 200) throw new Error(name + ": " + r.status + " " + text);
                    return text ? JSON.parse(text) : null;
                },
                async stop() {
                    if (child.exitCode === null) child.kill("SIGTERM");
                    await Promise.race([exited, new Promise((r) => setTimeout(r, 10000))]);
                    if (child.exitCode === null) child.kill("SIGKILL");
                    fs.rmSync(home, { recursive: true, force: true });
                    assert.doesNotMatch(stderr, /Sanitizer|runtime error:/, "quorvex reported:\n" + stderr);
                },
            });
        });
    });
}

function launchBrowser() {
    return chromium.launch({
        executablePath: CHROMIUM, headless: true,
        args: ["--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
            "--disable-component-update", "--disable-sync"],
    });
}

// Opens the page in a fresh context; page errors and alert boxes are collected
// in page.problems so that a test can assert there were none.
async function openPage(browser, app) {
    const ctx = await browser.newContext({ viewport: VIEW, acceptDownloads: true });
    const page = await ctx.newPage();
    page.problems = [];
    page.on("pageerror", (e) => page.problems.push("page error: " + e.message));
    // Whatever the page's security policy blocks is a fault of the page.
    page.on("console", (m) => {
        if (/Content Security Policy|Refused to/i.test(m.text())) page.problems.push("blocked: " + m.text());
    });
    page.on("dialog", async (d) => {
        if (d.type() === "alert") page.problems.push("alert: " + d.message());
        if (page.onConfirm && d.type() === "confirm") return page.onConfirm(d);
        await d.dismiss();
    });
    await page.goto(app.url);
    await waitStarted(page);
    return page;
}

async function waitStarted(page) {
    await page.waitForFunction(() => !document.documentElement.classList.contains("loading-language") &&
        document.querySelector("#langSel option") !== null);
}

async function shot(page, name) {
    fs.mkdirSync(SHOTS, { recursive: true });
    await page.screenshot({ path: path.join(SHOTS, name + ".png") });
}

// Chooses an image by typing its path (a local one; the program's form of it
// is typed) into the browser-mode picker.
async function pickImagePath(page, imgPath) {
    await page.click('button[data-click="openImageFile()"]');
    await page.waitForSelector("#mPath:not([hidden])");
    await page.waitForFunction(() => ppState && !ppState.loading);
    await page.fill("#ppPath", hostPath(imgPath));
    await page.click("#ppOk");
    await page.waitForSelector("#mPath", { state: "hidden" });
}

// Typed path → scan → the results screen with its first rows drawn.
async function scanImage(page, imgPath, deep = false) {
    await pickImagePath(page, imgPath);
    if (deep) await page.click("#sDeep");
    await page.click("#bScan");
    await waitResults(page);
}

async function waitResults(page) {
    await page.waitForSelector("#v-res:not([hidden])", { timeout: 120000 });
    await page.waitForFunction(() => S.rowsCache.p0 === "loaded" &&
        (S.total === 0 || document.querySelector("#rows [data-i] .nm, #rows [data-i] .g-name")));
}

// Texts of the page's own chrome: data that came from the disk is left out.
async function chromeText(page) {
    return page.evaluate(() => {
        const body = document.body.cloneNode(true);
        const dataSel = ["script", "style", "#langSel", "#sheet", "#rows", "#tree", ".sum-src", "#pathLine b", "#pvArea",
            ".pv-name", ".kv .v", "#scanSrc", "#liveList", "#tgt", "#disks", "#ppList", "#ppPath", "#toast"];
        for (const el of body.querySelectorAll(dataSel.join(","))) el.remove();
        const parts = [body.textContent];
        for (const el of body.querySelectorAll("[placeholder]")) parts.push(el.getAttribute("placeholder"));
        return parts.join(" ").replace(/\s+/g, " ");
    });
}

// Names of the /call/ commands the page sends, with their arguments.
function recordCalls(page) {
    const calls = [];
    page.on("request", (r) => {
        const m = /\/call\/(\w+)/.exec(r.url());
        if (m) calls.push({ name: m[1], args: JSON.parse(r.postData() || "[]") });
    });
    return calls;
}

module.exports = {
    assert, fixture, hostPath, localPath, linuxOnly, underWine, pageCounts, startApp, launchBrowser, openPage, waitStarted, shot, pickImagePath, scanImage,
    waitResults, chromeText, recordCalls, VIEW,
};
