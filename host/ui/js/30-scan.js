// Scan screen: the progress ring, figures, category tiles and the live list of
// deleted files, polled from the host every 600 ms while the scan runs.

const RING = 465;
let scanTimer = 0;
let scanGen = 0;       // bumped when the page stops following a scan
let liveCat = -1;
let liveSearch = "";
let liveLastCount = -1;
let liveLastKey = null;
let liveGen = 0;
let liveTimer = 0;

function beginScanScreen() {
    window.__lastScanProg = null;
    liveCat = -1;
    liveSearch = "";
    liveLastCount = -1;
    liveLastKey = null;
    document.getElementById("liveQ").value = "";
    setRing(0);
    document.getElementById("pct").textContent = "0%";
    const ph = document.getElementById("phase");
    ph.textContent = T("준비 중");
    ph.classList.add("pulse");
    for (const id of ["fRem", "fSpd"]) document.getElementById(id).textContent = "-";
    document.getElementById("fEl").textContent = fdur(0);
    setBad(0);
    renderFound();
    renderLiveRows([], 0);
    document.getElementById("scanSrc").textContent = srcLabel() + " · " + (S.deep ? T("정밀 스캔") : T("빠른 스캔"));
    setStep(2);
    view("scan");
    stopScanPolling();
    pollScan(++scanGen);
}

function stopScanPolling() {
    scanGen++;
    clearTimeout(scanTimer);
}

function setRing(pct) {
    document.getElementById("ringArc").style.strokeDashoffset = String(RING * (1 - pct / 100));
}

function setBad(n) {
    const el = document.getElementById("fBad");
    el.textContent = nf(n);
    el.classList.toggle("red", n > 0);
}

function pctText(pct, running, total) {
    if (running && !(total > 0)) return "…";
    return (pct < 10 ? pct.toFixed(1) : String(Math.floor(pct))) + "%";
}

function showScanProgress(r) {
    const p = r.scan;
    const running = !!r.running;
    let pct = p.total > 0 ? Math.min(100, p.done / p.total * 100) : (running ? 0 : 100);
    if (!running && !(p.total > 0)) pct = 100;
    document.getElementById("pct").textContent = pctText(pct, running, p.total);
    setRing(pct);
    const ph = document.getElementById("phase");
    ph.textContent = running ? (p.phase || "") : T("완료");
    ph.classList.toggle("pulse", running);
    document.getElementById("fEl").textContent = fdur(r.elapsed);
    document.getElementById("fSpd").textContent = p.bytes && p.speed > 0 ? Math.round(p.speed) + " MB/s" : "-";
    document.getElementById("fRem").textContent = p.bytes && p.speed > 1 && p.total > p.done
        ? fdur((p.total - p.done) / 1000000 / p.speed) : "-";
    setBad(r.bad || p.bad || 0);
    window.__lastScanProg = p;
    renderFound();
    refreshLive(false);
}

async function pollScan(gen) {
    let r;
    try {
        r = await call("progress");
    } catch (e) {
        r = null;
    }
    if (gen !== scanGen) return;
    if (r && r.kind === "scan" && r.scan) showScanProgress(r);
    if (!r || r.running) {
        scanTimer = setTimeout(() => pollScan(gen), 600);
        return;
    }
    if (r.err) {
        toast(r.err);
        if (!r.scan || !r.scan.found) {
            setStep(1);
            view("home");
            return;
        }
    }
    if (S.lastScan) {
        S.lastScan.secs = r.elapsed;
        S.lastScan.bad = r.bad;
    }
    openResults();
}

async function stopScan() {
    try {
        await call("stopTask");
    } catch (e) { return; }
    toast(T("중지하는 중…"));
}

// ---- tiles -------------------------------------------------------------------
function renderFound() {
    const p = window.__lastScanProg;
    const counts = (p && p.delByCat) || [0, 0, 0, 0, 0, 0];
    document.getElementById("tiles").innerHTML = CAT_ORDER.map((c) =>
        '<div class="tile' + (liveCat === c ? " on" : "") + '" data-click="toggleLiveCat(' + c + ')">' +
        '<span class="tile-i" style="background:' + CCOL[c] + '22">' + catIcon(c, 20) + "</span>" +
        '<span class="tile-t"><b>' + nf(counts[c]) + "</b><span>" + esc(T(CATS[c])) + "</span></span></div>").join("");
    document.getElementById("liveChip").innerHTML = liveCat >= 0
        ? '<button class="tag chipx" data-click="toggleLiveCat(' + liveCat + ')">' + esc(T(CATS[liveCat])) + " ×</button>" : "";
}

function toggleLiveCat(c) {
    liveCat = liveCat === c ? -1 : c;
    renderFound();
    refreshLive(true);
}

function liveInput() {
    clearTimeout(liveTimer);
    liveTimer = setTimeout(() => {
        liveSearch = document.getElementById("liveQ").value;
        refreshLive(true);
    }, 180);
}

// ---- live list -----------------------------------------------------------------
async function refreshLive(force) {
    const p = window.__lastScanProg;
    const delFound = (p && p.delFound) || 0;
    const search = liveSearch.trim();
    const key = liveCat + "\u0001" + search;
    if (!force && delFound === liveLastCount && key === liveLastKey) return;
    liveLastCount = delFound;
    liveLastKey = key;
    const gen = ++liveGen;
    if (liveCat < 0 && !search) {
        renderLiveRows((p && p.recentDel) || [], delFound);
        return;
    }
    let page;
    try {
        page = await call("liveDeleted", search, liveCat, 100);
    } catch (e) { return; }
    if (gen !== liveGen || !page) return;   // the filter changed meanwhile
    renderLiveRows(page.rows || [], page.total || 0);
}

function renderLiveRows(rows, total) {
    document.getElementById("liveCount").textContent = T("{n}개", { n: nf(total) });
    const box = document.getElementById("liveList");
    if (!rows.length) {
        const filtered = liveCat >= 0 || liveSearch.trim() !== "";
        box.innerHTML = '<div class="empty">' + esc(filtered ? T("검색 조건에 맞는 삭제 파일이 없습니다") : T("아직 발견된 삭제 파일이 없습니다…")) + "</div>";
        return;
    }
    let html = rows.map((f) =>
        '<div class="lrow">' + catIcon(f.c, 16) + '<span class="lname" title="' + esc(f.n) + '">' + esc(f.n) + "</span>" +
        '<span class="ldir muted">' + esc(f.d || "\\") + "</span>" +
        '<span class="lsize">' + esc(fsz(f.s)) + "</span>" +
        (SRCS[f.o] ? '<span class="tag">' + esc(T(SRCS[f.o])) + "</span>" : "") + "</div>").join("");
    if (total > rows.length) html += '<div class="lmore muted">' + esc(T("최근 {n}개 표시 중", { n: nf(rows.length) })) + "</div>";
    box.innerHTML = html;
}

// ---- going back ------------------------------------------------------------------
async function goHome() {
    if (S.sum && !confirm(T("처음 화면으로 돌아갈까요? 현재 스캔 결과는 지워집니다."))) return;
    stopScanPolling();
    try { await call("closeSource"); } catch (e) { /* toast shown */ }
    S.sum = null;
    // The report must not print a scan or save whose results are gone.
    S.lastScan = null;
    S.saveRes = null;
    S.sel = null;
    S.srcName = "";
    S.srcKind = "";
    if (typeof forgetResults === "function") forgetResults();
    setStep(1);
    view("home");
    renderTarget();
    renderSelWarn();
    document.getElementById("bScan").disabled = true;
    loadDevices();
}
