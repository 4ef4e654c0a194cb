// Body of an async function run in the window's page (QV_TEST_SCRIPT) by the
// program started as an ordinary user: a quick scan of the loop disk @DEV@
// through the page's start screen (opened through udisks2), then a save of
// every deleted file into @DEST@. Answers what it saw.
const dev = "@DEV@", dest = "@DEST@";
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const until = async (ok, ms) => {
    for (let t = 0; t < ms; t += 100) { if (await ok()) return true; await sleep(100); }
    return ok();
};
const out = {};
out.info = await appInfo();
await until(() => typeof pick === "function" && typeof doScan === "function" && S && S.devs, 15000);
const disk = S.devs.disks.find((d) => d.dev === dev);
out.listed = !!disk;
if (!disk) return out;
pick({ kind: "disk", letter: "", disk: disk.num, path: "", off: 0, size: disk.size, label: "", fs: "", dsize: disk.size, ssd: -1, model: "" });
await doScan();
out.results = await until(() => !document.getElementById("v-res").hidden, 60000);
out.found = (await progress()).scan.found;
await selectQuery({ offset: 0, limit: 0, delOnly: true }, true);
await startSave(dest, { keepDirs: true, setTime: false });
out.saveDone = await until(async () => !(await progress()).running, 60000);
const p = await progress();
out.save = p.save ? { ok: p.save.ok, fail: p.save.fail, dest: p.save.dest } : null;
out.err = p.err;
return out;
