// The program run by an ordinary user (uid 65534), as from the desktop's
// application list: a loop disk is listed, cannot be opened directly, and is
// opened through udisks2 — here a stand-in daemon (qv-udisks-mock) on a
// private system bus. Without udisks2 the scan ends with a message that says
// what to do; with it, a quick scan reaches the results and the saved files
// belong to the user.
"use strict";
const { describe, it, before, after } = require("node:test");
const { spawn, execFileSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");
const L = require("./lib");
const { assert } = L;

const USER = 65534;
const MOCK = process.env.QV_UDISKS_MOCK || path.resolve(__dirname, "../../build/asan/qv-udisks-mock");

// Resolves with the first line a started program prints; the program is kept in `procs`.
function firstLine(procs, cmd, args, env = process.env) {
    const child = spawn(cmd, args, { env, stdio: ["ignore", "pipe", "inherit"] });
    procs.push(child);
    return new Promise((resolve, reject) => {
        const rl = readline.createInterface({ input: child.stdout });
        rl.once("line", (l) => resolve(l.trim()));
        child.once("exit", (code) => reject(new Error(cmd + " ended (" + code + ") before it was ready")));
    });
}

function stopAll(procs) {
    for (const p of procs.splice(0)) if (p.exitCode === null) p.kill("SIGTERM");
}

describe("ordinary user", L.linuxOnly("setpriv, loop devices and udisks2 on D-Bus"), () => {
    let app, browser, bus, dev, why = "";
    const procs = [], mocks = [];
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), "qv-user-"));
    before(async () => {
        if (process.getuid() !== 0) { why = "needs root to attach loop devices and switch users"; return; }
        try {
            dev = execFileSync("losetup", ["--find", "--show", "--read-only", L.fixture("fat16.img")], { encoding: "utf8" }).trim();
        } catch (e) {
            why = "loop devices not available here";
            return;
        }
        fs.chmodSync(dir, 0o755);
        fs.writeFileSync(path.join(dir, "bus.conf"),
            '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
            ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
            "<busconfig><type>system</type><listen>unix:path=" + path.join(dir, "bus") + "</listen><auth>EXTERNAL</auth>" +
            '<policy context="default"><allow user="*"/><allow own="*"/><allow send_destination="*"/>' +
            '<allow receive_sender="*"/></policy></busconfig>\n');
        bus = await firstLine(procs, "dbus-daemon", ["--config-file=" + path.join(dir, "bus.conf"), "--nofork", "--nopidfile", "--print-address=1"]);
        fs.chmodSync(path.join(dir, "bus"), 0o777);
        // QV_OPENER names no program: no pkexec opener either, whatever this machine has.
        app = await L.startApp([], { uid: USER, env: { DBUS_SYSTEM_BUS_ADDRESS: bus, QV_OPENER: "/nonexistent" } });
        browser = await L.launchBrowser();
    });
    after(async () => {
        stopAll(mocks);
        if (browser) await browser.close();
        if (app) await app.stop();
        stopAll(procs);
        if (dev) execFileSync("losetup", ["-d", dev]);
        fs.rmSync(dir, { recursive: true, force: true });
    });

    // The badge is filled once appInfo has answered, which may come after the page has started.
    async function badge(page) {
        await page.waitForFunction(() => document.getElementById("adminBadge").textContent !== "");
        return page.textContent("#adminBadge");
    }

    // By its device node: other loop devices on the machine may come and go and renumber the disks.
    async function chooseWholeDisk(page) {
        const id = await page.waitForFunction((d) => {
            const w = [...document.querySelectorAll("[id^=w-]")].find((e) => new RegExp(d + "(?![0-9])").test(e.parentElement.textContent));
            return w && w.id;
        }, dev);
        await page.click("#" + await id.jsonValue());
        await page.click("#sQuick");
    }

    it("says what to do without udisks2, and scans and saves through it", async (t) => {
        if (why) return t.skip(why);
        const devs = await app.call("devices");
        const disk = devs.disks.find((d) => d.dev === dev);
        assert.ok(disk, "the loop disk is listed to the user: " + JSON.stringify(devs.disks.map((d) => d.dev)));
        assert.equal(disk.style, "", "its table cannot be read without rights");

        let page = await L.openPage(browser, app);
        assert.equal(await badge(page), "Not administrator");
        await chooseWholeDisk(page);
        await page.click("#bScan");
        await page.waitForFunction(() => /administrator's permission/.test(document.getElementById("toast").textContent));
        assert.match(await page.textContent("#toast"), /Try again and enter the password, or start Quorvex with sudo --browser/);
        await L.shot(page, "user-refused");
        await page.context().close();

        const mock = await firstLine(mocks, MOCK, ["--device", dev, "--answer", "allow"],
            Object.assign({}, process.env, { DBUS_SYSTEM_BUS_ADDRESS: bus }));
        assert.equal(mock, "ready");
        page = await L.openPage(browser, app);
        assert.equal(await badge(page), "Administrator");
        await chooseWholeDisk(page);
        await page.click("#bScan");
        await L.waitResults(page);
        assert.ok(await page.evaluate(() => S.total) > 0, "the scan found files");
        await L.shot(page, "user-results");

        const dest = path.join(dir, "out");
        fs.mkdirSync(dest);
        fs.chownSync(dest, USER, USER);
        await page.click('button[data-click="selectView(true)"]');
        await page.waitForFunction(() => S.selN > 0);
        await page.click("#bSave");
        await page.waitForSelector("#mSave:not([hidden])");
        const before = await page.evaluate(() => document.getElementById("svBody").innerHTML);
        await page.click('#svBody button[data-click="pickDest()"]');
        await page.waitForSelector("#mPath:not([hidden])");
        await page.waitForFunction(() => ppState && !ppState.loading);
        await page.fill("#ppPath", dest);
        await page.click("#ppOk");
        await page.waitForFunction((b) => document.getElementById("svBody").innerHTML !== b, before);
        await page.click("#svStart");
        await page.waitForSelector("#svOpen", { timeout: 60000 });
        const saved = [];
        const walk = (p) => { saved.push(p); if (fs.statSync(p).isDirectory()) for (const n of fs.readdirSync(p)) walk(path.join(p, n)); };
        for (const n of fs.readdirSync(dest)) walk(path.join(dest, n));
        assert.ok(saved.filter((p) => fs.statSync(p).isFile()).length > 1, "files and the recovery list were saved");
        for (const p of saved) assert.equal(fs.statSync(p).uid, USER, p + " belongs to the user");
        assert.deepEqual(page.problems, []);
        await page.context().close();
    });

    it("scans through the opener when udisks2 is not on the bus", async (t) => {
        if (why) return t.skip(why);
        stopAll(mocks);
        // A set-user-ID copy of quorvex-open stands in for pkexec running it as root.
        const opener = path.join(dir, "quorvex-open");
        fs.copyFileSync(path.join(path.dirname(MOCK), "quorvex-open"), opener);
        fs.chmodSync(opener, 0o4755);
        const viaOpener = await L.startApp([], { uid: USER, env: { DBUS_SYSTEM_BUS_ADDRESS: bus, QV_OPENER: opener } });
        try {
            const page = await L.openPage(browser, viaOpener);
            assert.equal(await badge(page), "Administrator");
            await chooseWholeDisk(page);
            await page.click("#bScan");
            await L.waitResults(page);
            assert.ok(await page.evaluate(() => S.total) > 0, "the scan found files");
            assert.deepEqual(page.problems, []);
            await page.context().close();
        } finally {
            await viaOpener.stop();
        }
    });
});
