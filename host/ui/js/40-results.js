// Results screen: summary and filters, the list or photo grid drawn virtually
// from pages of 200 rows, sorting, selection and keyboard moves.

const PAGE = 200;
const ROW_H = 32;
const GAL_ROW_H = 160;
const GAL_MIN = 150;
const GAL_GAP = 10;
const OVERSCAN = 4;
// Pictures the host makes thumbnails of (it decodes them by their content).
const THUMB_EXT = ["jpg", "jpeg", "png", "gif", "bmp", "webp", "tif", "tiff", "pbm", "pgm", "ppm", "pnm", "heic", "heif", "avif"];
const THUMB_MAX = 40000000;
const SORT_DESC_FIRST = ["size", "time", "q"];

let searchTimer = 0;
let renderQueued = false;

function newQuery(sort, desc) {
    return { delOnly: true, cat: -1, dir: "", sub: true, search: "", minQ: 0, minSize: 0, sort: sort || "name", desc: !!desc, src: 0 };
}
S.q = newQuery();

function minSizeValue() { return Number(document.getElementById("minSize").value) || 0; }

function queryWith(extra) {
    return Object.assign({}, S.q, { minSize: minSizeValue() }, extra || {});
}

function forgetResults() {
    S.sum = null;
    S.rowsCache = {};
    S.cur = -1;
    S.curIdx = -1;
    S.total = 0;
    S.totalSize = 0;
    S.qid++;
    S.openDirs = new Set();
}

async function openResults() {
    setStep(3);
    view("res");
    let sum = null;
    try { sum = await call("summary"); } catch (e) { /* toast shown */ }
    // The scan generation is part of every thumbnail address: ids start again
    // at 0 with each scan, and the browser keeps pictures by address.
    S.gen = sum && sum.gen != null ? sum.gen : 0;
    S.sum = sum || { total: 0, deleted: 0, byCat: [0, 0, 0, 0, 0, 0], delByCat: [0, 0, 0, 0, 0, 0], byQ: [0, 0, 0, 0], delSize: 0, info: {}, bad: 0 };
    S.rowsCache = {};
    S.cur = -1;
    S.curIdx = -1;
    S.q = newQuery(S.q.sort, S.q.desc);
    S.openDirs = new Set();
    document.getElementById("q").value = "";
    document.getElementById("minSize").value = "0";
    S.vm = "list";
    markVM();
    renderSide();
    loadTreeRoot();
    resetList();
}

// ---- left column ---------------------------------------------------------------
function renderSide() {
    const m = S.sum || {};
    const counts = (S.q.delOnly ? m.delByCat : m.byCat) || [0, 0, 0, 0, 0, 0];
    const all = counts.reduce((a, b) => a + (b || 0), 0);
    const more = m.total > m.deleted ? " " + T("· 전체 항목 {n}개", { n: nf(m.total) }) : "";
    let h = '<div class="sumcard"><div class="sum-src" title="' + esc(srcLabel()) + '"><span class="sum-src-n">' + esc(S.srcName) +
        "</span>" + (S.srcKind ? '<span class="sum-src-k">' + esc(" · " + S.srcKind) + "</span>" : "") + "</div>" +
        '<div class="sum-big"><b>' + nf(m.deleted) + "</b><span>" + esc(T("개 복구 가능").replace(/^(?=\S)/, " ")) + "</span></div>" +
        '<div class="muted">' + esc(fsz(m.delSize || 0) + more) + "</div></div>";
    h += '<label class="switch-row" data-click="toggleDel(event)"><span>' + esc(T("삭제된 파일만 보기")) + '</span><span class="switch' +
        (S.q.delOnly ? " on" : "") + '" id="swDel"><i></i></span></label>';
    h += '<div class="h4">' + esc(T("파일 종류")) + "</div>";
    h += sideItem(S.q.cat === -1, "setCat(-1)", '<span class="dot" style="background:#8a94a8"></span>', T("전체"), all);
    for (const c of CAT_ORDER) h += sideItem(S.q.cat === c, "setCat(" + c + ")", catIcon(c, 15), T(CATS[c]), counts[c] || 0);
    h += '<div class="h4">' + esc(T("복구 가능성")) + "</div>";
    const byQ = m.byQ || [0, 0, 0, 0];
    h += sideItem(S.q.minQ === 0, "setMinQ(0)", '<span class="dot" style="background:#7d879b"></span>', T("모두 보기"), null);
    h += sideItem(S.q.minQ === 3, "setMinQ(3)", '<span class="dot" style="background:' + QCOL[3] + '"></span>', T("좋음만"), byQ[3] || 0);
    h += sideItem(S.q.minQ === 2, "setMinQ(2)", '<span class="dot" style="background:' + QCOL[2] + '"></span>', T("보통 이상"), null);
    h += '<div class="h4">' + esc(T("폴더")) + "</div>";
    document.getElementById("side").innerHTML = h;
}

function sideItem(on, action, icon, label, count) {
    return '<div class="sitem' + (on ? " on" : "") + '" data-click="' + action + '">' + icon + '<span class="sname">' + esc(label) +
        "</span>" + (count == null ? "" : '<span class="scount">' + nf(count) + "</span>") + "</div>";
}

function toggleDel(ev) {
    if (ev) ev.preventDefault();
    S.q.delOnly = !S.q.delOnly;
    renderSide();
    S.openDirs = new Set();
    loadTreeRoot();
    resetList();
}

function setCat(c) {
    S.q.cat = c;
    renderSide();
    if (c === 1 && S.vm !== "gal") return setVM("gal");
    if (c !== 1 && S.vm === "gal") return setVM("list");
    resetList();
}

function setMinQ(q) {
    S.q.minQ = q;
    renderSide();
    resetList();
}

// ---- toolbar -----------------------------------------------------------------
function searchInput() {
    clearTimeout(searchTimer);
    searchTimer = setTimeout(() => {
        S.q.search = document.getElementById("q").value;
        resetList();
    }, 220);
}

function markVM() {
    document.getElementById("vmList").classList.toggle("on", S.vm === "list");
    document.getElementById("vmGal").classList.toggle("on", S.vm === "gal");
    document.getElementById("colHead").hidden = S.vm !== "list";
    document.getElementById("list").classList.toggle("gal", S.vm === "gal");
}

function setVM(vm) {
    S.vm = vm;
    markVM();
    resetList();
}

function sortBy(key) {
    if (S.q.sort === key) S.q.desc = !S.q.desc;
    else {
        S.q.sort = key;
        S.q.desc = SORT_DESC_FIRST.includes(key);
    }
    resetList();
}

function markSort() {
    for (const el of document.querySelectorAll("#colHead .sortable")) {
        const on = el.dataset.k === S.q.sort;
        el.classList.toggle("on", on);
        el.querySelector(".arr").textContent = on ? (S.q.desc ? "▼" : "▲") : "";
    }
}

// ---- the list ----------------------------------------------------------------
function resetList() {
    S.rowsCache = {};
    S.cur = -1;
    S.curIdx = -1;
    showNoFile();
    S.qid++;
    const list = document.getElementById("list");
    list.scrollTop = 0;
    document.getElementById("rows").innerHTML = "";
    drawn = new Map();
    markSort();
    fetchPage(0, true).then(renderPathLine);
    renderList();
    renderPathLine();
}

function renderPathLine() {
    const where = S.q.dir ? S.q.dir : T("모든 위치");
    let h = "<b>" + esc(where) + "</b><span class=\"muted\"> " + esc(T("{n}개", { n: nf(S.total) }) + " · " + fsz(S.totalSize)) + "</span>";
    if (S.q.cat >= 0) h += '<span class="tag">' + esc(T(CATS[S.q.cat])) + "</span>";
    if (S.q.delOnly) h += '<span class="tag red">' + esc(T("삭제된 파일")) + "</span>";
    document.getElementById("pathLine").innerHTML = h;
}

async function fetchPage(index, force) {
    const start = Math.floor(index / PAGE) * PAGE;
    const key = "p" + start;
    if (!force && S.rowsCache[key]) return;
    S.rowsCache[key] = "loading";
    const qid = S.qid;
    let page;
    try {
        page = await call("query", queryWith({ offset: start, limit: PAGE }));
    } catch (e) { return; }
    if (qid !== S.qid || !page) return;
    S.total = page.total || 0;
    S.totalSize = page.size || 0;
    const rows = page.rows || [];
    for (let i = 0; i < rows.length; i++) S.rowsCache["r" + (start + i)] = rows[i];
    S.rowsCache[key] = "loaded";
    setSel(page.selCount || 0, page.selSize || 0);
    renderList();
}

function geometry() {
    const list = document.getElementById("list");
    if (S.vm !== "gal") return { per: 1, rowH: ROW_H, tileW: 0 };
    const w = list.clientWidth - 24;
    const per = Math.max(1, Math.floor((w + GAL_GAP) / (GAL_MIN + GAL_GAP)));
    return { per: per, rowH: GAL_ROW_H, tileW: (w - (per - 1) * GAL_GAP) / per };
}

function onListScroll() {
    if (renderQueued) return;
    renderQueued = true;
    requestAnimationFrame(() => { renderQueued = false; renderList(); });
}

window.addEventListener("resize", () => { if (!document.getElementById("v-res").hidden) onListScroll(); });

// Elements drawn now, by item index; an item is redrawn only when what it shows changes.
let drawn = new Map();

function renderList() {
    const list = document.getElementById("list");
    const g = geometry();
    const rows = Math.ceil(S.total / g.per);
    document.getElementById("spacer").style.height = (rows * g.rowH + 20) + "px";
    const top = list.scrollTop, h = list.clientHeight;
    const first = Math.max(0, Math.floor(top / g.rowH) - OVERSCAN);
    const last = Math.min(rows, Math.ceil((top + h) / g.rowH) + OVERSCAN);
    const want = new Map();
    for (let r = first; r < last; r++) {
        for (let c = 0; c < g.per; c++) {
            const i = r * g.per + c;
            if (i >= S.total) break;
            const row = S.rowsCache["r" + i];
            if (!row) fetchPage(i, false);
            want.set(i, row);
        }
    }
    const box = document.getElementById("rows");
    for (const [i, el] of drawn) {
        if (!want.has(i)) { el.remove(); drawn.delete(i); }
    }
    for (const [i, row] of want) {
        const sig = itemSig(i, row, g);
        const old = drawn.get(i);
        if (old && old.dataset.sig === sig) continue;
        const el = S.vm === "gal" ? galTile(i, row, g) : listRow(i, row);
        el.dataset.sig = sig;
        if (old) old.replaceWith(el); else box.appendChild(el);
        drawn.set(i, el);
    }
    markSelAll();
}

function itemSig(i, row, g) {
    if (!row) return "-" + g.tileW;
    return (row.sel ? "s" : "") + (i === S.curIdx ? "c" : "") + row.id + ":" + g.tileW + ":" + g.per;
}

function gradeOf(row) { return row.x ? (row.q || 0) : 0; }

function listRow(i, row) {
    const el = document.createElement("div");
    el.className = "row" + (row && i === S.curIdx ? " cur" : "");
    el.style.top = (i * ROW_H) + "px";
    el.dataset.i = i;
    if (!row) {
        el.innerHTML = '<span class="c-sel"></span><span class="c-name muted">…</span>';
        return el;
    }
    const g = gradeOf(row);
    const path = (row.d || "") + "\\" + row.n;
    el.innerHTML = '<span class="c-sel"><input type="checkbox"' + (row.sel ? " checked" : "") + "></span>" +
        '<span class="c-name" title="' + esc(path) + '">' + catIcon(row.c, 15) + '<span class="nm">' + esc(row.n) + "</span></span>" +
        '<span class="c-size">' + esc(fsz(row.s)) + "</span>" +
        '<span class="c-time">' + esc(fdt(row.t)) + "</span>" +
        '<span class="c-ext">' + esc(row.e ? row.e.toUpperCase() : "-") + "</span>" +
        '<span class="c-q"' + (row.note ? ' title="' + esc(row.note) + '"' : "") + '><span class="dot" style="background:' + QCOL[g] +
        '"></span>' + esc(T(QN[g])) + "</span>";
    return el;
}

function thumbable(row) {
    return THUMB_EXT.includes((row.e || "").toLowerCase()) && row.s < THUMB_MAX && row.q !== 1;
}

function galTile(i, row, g) {
    const el = document.createElement("div");
    const r = Math.floor(i / g.per), c = i % g.per;
    el.className = "tile-g" + (row && i === S.curIdx ? " cur" : "") + (row ? "" : " empty");
    el.style.top = (r * GAL_ROW_H + 10) + "px";
    el.style.left = (12 + c * (g.tileW + GAL_GAP)) + "px";
    el.style.width = g.tileW + "px";
    el.dataset.i = i;
    if (!row) return el;
    const pic = thumbable(row)
        ? '<img loading="lazy" alt="" src="/thumb/' + S.gen + "/" + row.id + "?t=" + encodeURIComponent(TOK) + '">'
        : catIcon(row.c, 34);
    el.innerHTML = '<div class="g-pic">' + pic + "</div>" +
        '<div class="g-name" title="' + esc((row.d || "") + "\\" + row.n) + '">' + esc(row.n) + "</div>" +
        '<input class="g-sel" type="checkbox"' + (row.sel ? " checked" : "") + ">" +
        '<span class="g-dot" style="background:' + QCOL[gradeOf(row)] + '"></span>';
    return el;
}

// One listener for every row and tile: click chooses, the box or a double click toggles.
function itemIndex(ev) {
    const el = ev.target.closest("[data-i]");
    return el ? Number(el.dataset.i) : -1;
}

document.addEventListener("DOMContentLoaded", () => {
    const box = document.getElementById("rows");
    box.addEventListener("click", (ev) => {
        const i = itemIndex(ev);
        if (i < 0) return;
        if (ev.target.matches("input[type=checkbox]")) { ev.preventDefault(); toggleOne(i); return; }
        selRow(i);
    });
    // A thumbnail the program could not make (a damaged picture, or a format this
    // build has no decoder for) shows the category's icon, not a broken picture.
    box.addEventListener("error", (ev) => {
        const img = ev.target;
        if (!(img instanceof HTMLImageElement) || !img.closest(".g-pic")) return;
        const row = S.rowsCache["r" + itemIndex(ev)];
        img.closest(".g-pic").innerHTML = catIcon(row ? row.c : 0, 34);
    }, true);
    box.addEventListener("dblclick", (ev) => {
        const i = itemIndex(ev);
        if (i >= 0 && !ev.target.matches("input[type=checkbox]")) toggleOne(i);
    });
});

// ---- selection -----------------------------------------------------------------
function setSel(n, bytes) {
    S.selN = n;
    S.selSize = bytes;
    S.selSizeTxt = fsz(bytes);
    document.getElementById("selTxt").innerHTML = T('선택 <b>{n}</b>개 · <span class="sub">{s}</span>', { n: nf(n), s: esc(fsz(bytes)) });
    document.getElementById("bSave").disabled = n === 0;
    markSelAll();
}

function markSelAll() {
    const box = document.getElementById("selAll");
    box.checked = S.selN >= S.total && S.total > 0;
    box.indeterminate = !box.checked && S.selN > 0;
}

function selAnswer(a) {
    if (Array.isArray(a)) setSel(a[0] || 0, a[1] || 0);
}

async function toggleOne(i) {
    const row = S.rowsCache["r" + i];
    if (!row) return;
    const on = !row.sel;
    row.sel = on;
    renderList();
    let a;
    try {
        a = await call("selectIds", [row.id], on);
    } catch (e) {
        row.sel = !on;
        renderList();
        return;
    }
    selAnswer(a);
    renderList();
}

function markCached(on) {
    for (const k in S.rowsCache) {
        const r = S.rowsCache[k];
        if (k[0] === "r" && r) r.sel = on;
    }
}

async function selectView(on) {
    let a;
    try {
        a = await call("selectQuery", queryWith({ offset: 0, limit: 0 }), on);
    } catch (e) { return; }
    selAnswer(a);
    markCached(on);
    renderList();
    toast(on ? T("{n}개 선택", { n: nf(S.total) }) : T("선택 해제"));
}

function toggleAll(ev) {
    if (ev) ev.preventDefault();
    selectView(!(S.selN >= S.total && S.total > 0));
}

async function clearSelAll() {
    try { await call("clearSel"); } catch (e) { return; }
    setSel(0, 0);
    markCached(false);
    renderList();
}

// ---- choosing a file ----------------------------------------------------------
function scrollToItem(i) {
    const list = document.getElementById("list");
    const g = geometry();
    const top = Math.floor(i / g.per) * g.rowH;
    if (top < list.scrollTop) list.scrollTop = top;
    else if (top + g.rowH > list.scrollTop + list.clientHeight) list.scrollTop = top + g.rowH - list.clientHeight + (S.vm === "gal" ? 20 : 0);
}

function selRow(i) {
    const row = S.rowsCache["r" + i];
    if (!row) return;
    S.cur = row.id;
    S.curIdx = i;
    renderList();
    scrollToItem(i);
    showPreview(row);
}

function resultsActive() {
    return !document.getElementById("v-res").hidden && !modalOpen();
}

document.addEventListener("keydown", (ev) => {
    if (!resultsActive()) return;
    const t = ev.target;
    if (t && (t.tagName === "INPUT" && t.type !== "checkbox" || t.tagName === "TEXTAREA" || t.tagName === "SELECT" || t.isContentEditable)) return;
    const per = geometry().per;
    let step = 0;
    if (ev.key === "ArrowDown") step = per;
    else if (ev.key === "ArrowUp") step = -per;
    else if (S.vm === "gal" && ev.key === "ArrowRight") step = 1;
    else if (S.vm === "gal" && ev.key === "ArrowLeft") step = -1;
    else if (ev.key === " ") {
        ev.preventDefault();
        if (S.curIdx >= 0) toggleOne(S.curIdx);
        return;
    } else return;
    ev.preventDefault();
    if (!S.total) return;
    const next = S.curIdx < 0 ? 0 : Math.min(S.total - 1, Math.max(0, S.curIdx + step));
    if (S.rowsCache["r" + next]) selRow(next);
    else {
        scrollToItem(next);
        fetchPage(next, false);
    }
});

// ---- list export ------------------------------------------------------------------
async function doExport() {
    if (isBrowser()) {
        const a = document.createElement("a");
        a.href = "/export?t=" + encodeURIComponent(TOK);
        a.download = "";
        document.body.appendChild(a);
        a.click();
        a.remove();
        return;
    }
    let path;
    try { path = await call("exportList"); } catch (e) { return; }
    if (path) toast(T("저장했습니다: ") + path);
}
