// Shell shared by every screen and dialog: constants, page state, the command
// bridge, translation and the small formatting helpers. Everything here is a
// plain global so that the dialog scripts (70-99) can use it directly.
//
// Never declare a top-level function or variable named like a command
// (progress, query, tree, preview, summary, exportList, ...): in the desktop
// window the commands are globals of the same name and would be overwritten.

// ---- constants ---------------------------------------------------------------
const CATS = ["기타", "사진", "문서", "영상", "음악", "압축"];
const CCOL = ["#8a94a8", "#4f8cff", "#35d4bf", "#c27bff", "#ff9f5a", "#f3b74a"];
const QN = ["정상", "나쁨", "보통", "좋음"];
const QCOL = ["#7f9cc9", "#ff5d6c", "#f3b74a", "#2fcf8e"];
const SRCS = ["", "NTFS", "FAT", "exFAT", "포맷 전 기록", "RAW 검색", "리눅스 ext"];
const PCOL = ["#4f8cff", "#35d4bf", "#f3b74a", "#c27bff", "#ff7a90", "#7bd88f", "#ff9f5a", "#5ad1ff"];
const GPTN = ["efi system partition", "microsoft reserved partition", "basic data partition", "microsoft recovery partition"];
const CAT_ORDER = [1, 2, 3, 4, 5, 0];
// Languages whose step names all fit in the top bar.
const WIDE_STEPS = ["ko", "ja", "zh-CN", "zh-TW"];

// Every command the page may call; the browser-mode bridge defines the missing ones.
const COMMANDS = ["appInfo", "devices", "getLang", "getDict", "langs", "setLang", "startScan", "progress",
    "stopTask", "summary", "tree", "query", "liveDeleted", "selectIds", "selectQuery", "clearSel", "preview",
    "pickFolder", "pickImage", "pickSaveImage", "checkDest", "startSave", "startImage", "openPath",
    "closeSource", "srcInfo", "exportList", "listDir"];

// ---- page state ------------------------------------------------------------
const S = {
    sel: null, deep: false, cats: [true, true, true, true, true, true], devs: null, srcName: "", srcKind: "",
    lastScan: null, sum: null, gen: 0,
    // results (40-results.js)
    q: null, vm: "list", total: 0, totalSize: 0, rowsCache: {}, qid: 0, cur: -1, curIdx: -1,
    openDirs: new Set(), selN: 0, selSize: 0, selSizeTxt: "0 B",
};
let LANG = "en";
let DICT = {};
let TOK = "";
let APP = {};   // appInfo answer: admin, version, browser, ...

// ---- commands ----------------------------------------------------------------
function errText(e) {
    if (e == null) return "";
    if (typeof e === "string") return e;
    return e.message || String(e);
}

async function bridgeCall(name, args) {
    const r = await fetch("/call/" + name + "?t=" + encodeURIComponent(TOK), {
        method: "POST", headers: { "Content-Type": "application/json" }, body: JSON.stringify(args),
    });
    const text = await r.text();
    if (r.status === 200) return text ? JSON.parse(text) : null;
    throw new Error(text || ("HTTP " + r.status));
}

// In the desktop window the commands are already bound as globals; in a
// browser they become POST /call/<name> requests to the page server.
function installBridge() {
    for (const name of COMMANDS)
        if (typeof window[name] !== "function") window[name] = (...args) => bridgeCall(name, args);
}

// Calls a command; a rejection is shown as a toast and passed on.
async function call(cmd, ...args) {
    try {
        return await window[cmd](...args);
    } catch (e) {
        toast(errText(e));
        throw e;
    }
}

function isBrowser() { return !!(APP && APP.browser); }
// The pick commands open the system's dialogs: in the window, and in the browser
// the program opened itself where the system has dialogs for it ("d=1").
let OWN_START = false;
function systemDialogs() { return !isBrowser() || (OWN_START && !!(APP && APP.dialogs)); }

// ---- text --------------------------------------------------------------------
function T(key, values) {
    const v = DICT[key];
    const text = (typeof v === "string" && v !== "") ? v : key;
    if (!values) return text;
    return text.replace(/\{(\w+)\}/g, (m, name) => (values[name] == null ? "" : String(values[name])));
}

function esc(s) {
    return String(s == null ? "" : s).replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;");
}

function nf(n) { return Number(n || 0).toLocaleString("en-US"); }

function fsz(b) {
    if (b == null || isNaN(b) || b < 0) return "-";
    const units = ["B", "KB", "MB", "GB", "TB"];
    let v = Number(b), i = 0;
    while (v >= 1024 && i < units.length - 1) { v /= 1024; i++; }
    if (i === 0) return Math.round(v) + " B";
    const t = v < 10 ? v.toFixed(2) : v < 100 ? v.toFixed(1) : String(Math.round(v));
    return t + " " + units[i];
}

function two(n) { return (n < 10 ? "0" : "") + n; }

// Times are local wall-clock seconds stored as if UTC: format without a zone shift.
function fdt(s) {
    if (!s) return "-";
    const d = new Date(s * 1000);
    if (isNaN(d.getTime())) return "-";
    return d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate()) + " " +
        two(d.getUTCHours()) + ":" + two(d.getUTCMinutes());
}

function fdur(sec) {
    let s = Math.round(Number(sec) || 0);
    if (s < 0) s = 0;
    const h = Math.floor(s / 3600), m = Math.floor((s % 3600) / 60), r = s % 60;
    return h > 0 ? h + ":" + two(m) + ":" + two(r) : two(m) + ":" + two(r);
}

// ---- toast, layers, views, steps ---------------------------------------------
let toastTimer = 0;
function toast(text) {
    const el = document.getElementById("toast");
    el.textContent = text;
    el.hidden = false;
    clearTimeout(toastTimer);
    toastTimer = setTimeout(() => { el.hidden = true; }, 2600);
}

function show(id) { const el = document.getElementById(id); if (el) el.hidden = false; }
function hide(id) { const el = document.getElementById(id); if (el) el.hidden = true; }

// Modal layers: markup <div id="mX" class="layer" hidden><div class="modal">
// <div class="m-head">…</div><div class="m-body">…</div><div class="m-foot">…</div></div></div>
function openModal(id) { show(id); }
function closeModal(id) { hide(id); }
function modalOpen() {
    for (const el of document.querySelectorAll(".layer")) if (!el.hidden) return true;
    return false;
}

function view(name) {
    for (const el of document.querySelectorAll(".view")) el.hidden = el.id !== "v-" + name;
}

function setStep(n) {
    for (let i = 1; i <= 3; i++) {
        const el = document.getElementById("st" + i);
        el.classList.toggle("cur", i === n);
        el.classList.toggle("done", i < n);
    }
    document.getElementById("bHome").hidden = n < 2;
}

// ---- icons -------------------------------------------------------------------
const CAT_PATHS = [
    '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4"/>',
    '<rect x="3" y="5" width="18" height="14" rx="2"/><circle cx="8.5" cy="10" r="1.6"/><path d="M21 16l-5-5-9 8"/>',
    '<path d="M6 3h8l4 4v14H6z"/><path d="M14 3v4h4M9 12h6M9 16h6"/>',
    '<rect x="3" y="6" width="13" height="12" rx="2"/><path d="M16 10.5l5-3v9l-5-3"/>',
    '<path d="M9 18V5l11-2v13"/><circle cx="6.5" cy="18" r="2.5"/><circle cx="17.5" cy="16" r="2.5"/>',
    '<rect x="4" y="3" width="16" height="18" rx="2"/><path d="M12 3v2M12 7v2M12 11v2"/><rect x="10.5" y="14" width="3" height="3"/>',
];
function catIcon(cat, size) {
    const c = CAT_PATHS[cat] ? cat : 0;
    return '<svg class="ic" width="' + size + '" height="' + size + '" viewBox="0 0 24 24" fill="none" stroke="' + CCOL[c] +
        '" stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">' + CAT_PATHS[c] + "</svg>";
}
function folderIcon(color) {
    return '<svg class="ic" width="15" height="15" viewBox="0 0 24 24" fill="' + color + '" stroke="none">' +
        '<path d="M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z"/></svg>';
}

// ---- translation of the static page --------------------------------------------
function applyStatic() {
    document.documentElement.lang = LANG;
    document.getElementById("top").classList.toggle("compact", !WIDE_STEPS.includes(LANG));
    if (LANG === "ko") return;
    translateTree(document.body);
}

// Translates text nodes, data-h blocks and placeholders under root (also used
// for markup added later, e.g. by dialogs).
function translateTree(root) {
    const skip = (el) => el.tagName === "SCRIPT" || el.tagName === "STYLE" || el.id === "sheet" || el.id === "langSel";
    const walk = (el) => {
        if (skip(el)) return;
        const h = el.getAttribute("data-h");
        if (h) {
            const v = DICT["@" + h];
            if (typeof v === "string" && v !== "") { el.innerHTML = v; return; }
        }
        const ph = el.getAttribute("placeholder");
        if (ph && DICT[ph]) el.setAttribute("placeholder", DICT[ph]);
        for (const n of Array.from(el.childNodes)) {
            if (n.nodeType === 3) {
                const t = n.nodeValue.trim();
                if (t && typeof DICT[t] === "string" && DICT[t] !== "") n.nodeValue = n.nodeValue.replace(t, DICT[t]);
            } else if (n.nodeType === 1) {
                walk(n);
            }
        }
    };
    walk(root);
}

async function changeLang() {
    const sel = document.getElementById("langSel");
    if (S.sum && !confirm(T("언어를 바꾸면 화면을 다시 불러옵니다. 현재 스캔 결과는 지워집니다. 계속할까요?"))) {
        sel.value = LANG;
        return;
    }
    try { await window.setLang(sel.value); } catch (e) { /* reported by nothing: the reload shows the outcome */ }
    try { await window.closeSource(); } catch (e) { /* nothing open */ }
    location.reload();
}

// The host calls this when a task ends; every screen learns of it by polling.
window.__taskDone = function () {};

// ---- start -------------------------------------------------------------------
async function loadLanguage() {
    try {
        LANG = (await window.getLang()) || "en";
        DICT = (await window.getDict()) || {};
        const list = (await window.langs()) || [];
        const sel = document.getElementById("langSel");
        sel.innerHTML = "";
        for (const l of list) {
            const o = document.createElement("option");
            o.value = l.code;
            o.textContent = l.name;
            sel.appendChild(o);
        }
    } catch (e) { /* the page still works untranslated */ }
}

async function showAdmin() {
    try {
        APP = (await window.appInfo()) || {};
    } catch (e) { return; }
    const b = document.getElementById("adminBadge");
    b.textContent = APP.admin ? T("관리자 권한") : T("관리자 권한 없음");
    b.className = "admin " + (APP.admin ? "yes" : "no");
    b.hidden = false;
    if (typeof showDemo === "function") showDemo();
}

async function startPage() {
    TOK = new URLSearchParams(location.search).get("t") || "";
    OWN_START = new URLSearchParams(location.search).get("d") === "1";
    installBridge();
    await loadLanguage();
    document.getElementById("langSel").value = LANG;
    applyStatic();
    document.documentElement.classList.remove("loading-language");
    setStep(1);
    setSel(0, 0);
    renderChips();
    renderFound();
    renderTarget();
    await showAdmin();
    loadDevices();
}

document.addEventListener("DOMContentLoaded", startPage);
