// Start screen: disk cards with partition bars and rows, the target panel,
// scan type and category chips, opening an image file and starting a scan.

const DISK_PATHS = {
    usb: '<rect x="7" y="9" width="10" height="13" rx="2"/><path d="M9 9V3h6v6"/><path d="M10.5 5.5h0M13.5 5.5h0"/>',
    ssd: '<rect x="3" y="5" width="18" height="14" rx="2"/><path d="M7 9h6M7 12h4"/><circle cx="17" cy="15" r="1"/>',
    hdd: '<rect x="3" y="4" width="18" height="16" rx="2"/><circle cx="12" cy="11" r="4"/><circle cx="12" cy="11" r="0.8"/><path d="M6 17h2"/>',
};

const DISK_WHOLE = '<svg class="ic" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
    'stroke-linecap="round"><circle cx="11" cy="11" r="6"/><path d="M20 20l-4.5-4.5"/></svg>';

function diskIcon(d) {
    const bus = (d && d.bus) || "";
    const kind = (bus === "USB" || bus === "SD" || bus === "MMC") ? "usb" : (d && d.ssd === 1) ? "ssd" : "hdd";
    return '<svg class="ic disk-ic" width="30" height="30" viewBox="0 0 24 24" fill="none" stroke="currentColor" ' +
        'stroke-width="1.6" stroke-linecap="round" stroke-linejoin="round">' + DISK_PATHS[kind] + "</svg>";
}

// Display label of a partition.
function plabel(p) {
    const label = (p.label || "").trim();
    if (label && !GPTN.includes(label.toLowerCase())) return label;
    const type = p.type || "";
    if (type && !type.startsWith("0x")) return type;
    return T("로컬 디스크");
}

// The label a user gave the volume ("" for none or a generic partition name).
function volLabel(p) {
    const label = ((p && p.label) || "").trim();
    return label && !GPTN.includes(label.toLowerCase()) ? label : "";
}

// Mount points longer than a drive letter do not fit the letter box: the box
// then holds a drive mark and the whole mount point is written on the row.
const MOUNT_IN_BOX = 3;
const MOUNT_ICON = '<svg class="ic" width="18" height="18" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="1.8" ' +
    'stroke-linecap="round" stroke-linejoin="round"><rect x="3" y="6" width="18" height="12" rx="2"/><path d="M7 14h.01M11 14h6"/></svg>';

function volOf(letter) {
    if (!letter || !S.devs) return null;
    return (S.devs.vols || []).find((v) => v.letter === letter) || null;
}

async function loadDevices() {
    const box = document.getElementById("disks");
    box.innerHTML = '<div class="empty">' + esc(T("드라이브 정보를 읽는 중…")) + "</div>";
    let devs;
    try {
        devs = await call("devices");
    } catch (e) {
        box.innerHTML = "";
        return;
    }
    S.devs = devs || { disks: [], vols: [] };
    renderDisks();
}

function renderDisks() {
    const box = document.getElementById("disks");
    const disks = (S.devs && S.devs.disks) || [];
    if (!disks.length) {
        box.innerHTML = '<div class="empty">' + esc(T("디스크를 찾을 수 없습니다. 관리자 권한으로 실행했는지 확인하세요.")) + "</div>";
        return;
    }
    box.innerHTML = disks.map(diskCard).join("");
    if (S.sel && S.sel.rowId) markRow(S.sel.rowId);
}

function diskTags(d) {
    const tags = [];
    if (d.bus) tags.push('<span class="tag ' + (d.bus === "USB" ? "amber" : d.bus === "NVMe" ? "blue" : "") + '">' + esc(T(d.bus)) + "</span>");
    if (d.ssd === 1) tags.push('<span class="tag">SSD</span>');
    else if (d.ssd === 0) tags.push('<span class="tag">HDD</span>');
    if (d.style === "NONE") tags.push('<span class="tag red">' + esc(T("파티션 표 없음")) + "</span>");
    else if (d.style) tags.push('<span class="tag">' + esc(d.style) + "</span>");
    return tags.join("");
}

function partBar(d, parts) {
    if (!parts.length) return '<div class="pbar"><span class="pseg grey" style="flex:100 1 0"></span></div>';
    const segs = parts.map((p, i) => {
        const pct = d.size > 0 ? p.size / d.size * 100 : 0;
        const share = Math.max(1.5, pct);
        const tip = (p.letter || T("문자 없음")) + " · " + (p.fs || "RAW");
        const label = pct > 7 ? '<span class="pseg-l">' + esc(p.letter || T("파티션 {n}", { n: p.index })) + "</span>" : "";
        return '<span class="pseg" style="flex:' + share.toFixed(3) + " 1 0;background:" + PCOL[i % PCOL.length] +
            '" title="' + esc(tip) + '">' + label + "</span>";
    });
    return '<div class="pbar">' + segs.join("") + "</div>";
}

function partRow(d, p, i) {
    const col = PCOL[i % PCOL.length];
    const lab = plabel(p);
    const type = p.type && p.type !== lab && !p.type.startsWith("0x") ? '<span class="muted"> ' + esc(p.type) + "</span>" : "";
    const v = volOf(p.letter);
    let usage = "", sizeTxt = fsz(p.size);
    if (v && v.size > 0) {
        const used = Math.max(0, v.size - Math.max(0, v.free));
        usage = '<div class="ubar"><span style="width:' + Math.min(100, used / v.size * 100).toFixed(1) + '%"></span></div>';
        sizeTxt = T("{a} / {b} 사용", { a: fsz(used), b: fsz(v.size) });
    }
    const inBox = p.letter && p.letter.length <= MOUNT_IN_BOX;
    const letter = !p.letter ? '<span class="lt small">' + esc(T("문자 없음")) + "</span>"
        : inBox ? '<span class="lt">' + esc(p.letter) + "</span>" : '<span class="lt">' + MOUNT_ICON + "</span>";
    const mount = p.letter && !inBox ? '<span class="pmount">' + esc(p.letter) + "</span>" : "";
    const dev = p.dev || (v && v.dev) || "";
    return '<div class="prow" id="p-' + d.num + "-" + p.index + '" data-click="pickPart(' + d.num + "," + p.index + ')"' +
        (dev ? ' title="' + esc(dev) + '"' : "") + ">" +
        '<span class="lbox" style="border-color:' + col + ";color:" + col + '">' + letter + "</span>" +
        '<span class="pinfo"><span class="pname"><b>' + esc(lab) + "</b>" + type + "</span>" + mount + usage + "</span>" +
        '<span class="tag">' + esc(p.fs || "RAW") + "</span>" +
        '<span class="psize">' + esc(sizeTxt) + "</span>" +
        '<span class="pidx muted">' + esc(T("파티션 {n}", { n: p.index })) + "</span></div>";
}

function diskCard(d) {
    const parts = d.parts || [];
    const title = d.model || T("디스크 {n}", { n: d.num });
    const dev = d.dev ? " · " + d.dev : "";
    return '<div class="dcard"><div class="dhead"><span class="dicon">' + diskIcon(d) + "</span>" +
        '<div class="dtitle"><b>' + esc(title) + "</b>" + (d.label ? ' <span class="dlabel">' + esc(d.label) + "</span>" : "") +
        '<div class="dsub"><span class="muted">' +
        esc(T("디스크 {n}", { n: d.num }) + " · " + fsz(d.size) + dev) + "</span>" + diskTags(d) + "</div></div></div>" +
        partBar(d, parts) + parts.map((p, i) => partRow(d, p, i)).join("") +
        '<div class="prow whole" id="w-' + d.num + '" data-click="pickWhole(' + d.num + ')"><span class="lbox whole-i">' + DISK_WHOLE + "</span>" +
        "<span class=\"pinfo\"><b>" + esc(T("디스크 전체 검색 — 삭제·손상된 파티션 찾기")) + "</b></span></div></div>";
}

function diskByNum(n) { return ((S.devs && S.devs.disks) || []).find((d) => d.num === n) || null; }

function pickPart(num, index) {
    const d = diskByNum(num);
    if (!d) return;
    const p = (d.parts || []).find((x) => x.index === index);
    if (!p) return;
    const common = { label: plabel(p), vlabel: volLabel(p), fs: p.fs || "", dsize: p.size, ssd: d.ssd, model: d.model || "",
        rowId: "p-" + num + "-" + index };
    if (p.letter) pick(Object.assign({ kind: "vol", letter: p.letter, disk: num, off: 0, size: 0 }, common));
    else pick(Object.assign({ kind: "disk", letter: "", disk: num, off: p.off, size: p.size }, common));
}

function pickWhole(num) {
    const d = diskByNum(num);
    if (!d) return;
    pick({ kind: "disk", letter: "", disk: num, off: 0, size: 0, whole: true, label: d.label || "", vlabel: d.label || "", fs: "", dsize: d.size,
        ssd: d.ssd, model: d.model || "", rowId: "w-" + num });
}

function markRow(id) {
    for (const el of document.querySelectorAll(".prow.on")) el.classList.remove("on");
    const el = id && document.getElementById(id);
    if (el) el.classList.add("on");
}

function targetName(t) {
    if (t.kind === "image") return t.path;
    if (t.whole) return T("디스크 {n} 전체", { n: t.disk });
    if (t.kind === "vol") return T("{l} 드라이브", { l: t.letter });
    return T("디스크 {n} · 문자 없는 파티션", { n: t.disk });
}

function pick(t) {
    S.sel = t;
    markRow(t.rowId);
    let name = targetName(t);
    if ((t.whole || t.kind === "disk") && t.model) name += " (" + t.model + ")";
    // The volume's own name goes wherever the source is named: scan and
    // results cards, the report.
    if (t.vlabel) name += " · " + t.vlabel;
    S.srcName = name;
    if (t.whole) setDeep(true);
    renderTarget();
    renderSelWarn();
    document.getElementById("bScan").disabled = false;
}

// The source's name with the image format beside it ("disk.E01 · E01") once it is open.
function srcLabel() {
    return S.srcKind ? S.srcName + " · " + S.srcKind : S.srcName;
}

function renderTarget() {
    const box = document.getElementById("tgt");
    const t = S.sel;
    if (!t) {
        box.innerHTML = '<div class="muted">' + esc(T("왼쪽에서 드라이브를 선택하세요")) + "</div>";
        return;
    }
    let line = t.kind === "image" ? T("디스크 이미지 파일") : (t.model || "");
    if (t.fs) line += " · " + t.fs;
    if (t.dsize) line += " · " + fsz(t.dsize);
    box.innerHTML = '<div class="tgt-name"><b>' + esc(S.srcName) + "</b></div>" +
        '<div class="muted">' + esc(line.replace(/^ · /, "")) + "</div>" +
        (t.label ? '<div class="muted">' + esc(t.label) + "</div>" : "");
}

function renderSelWarn() {
    const box = document.getElementById("selWarn");
    const t = S.sel;
    if (t && t.ssd === 1) box.innerHTML = '<div class="warn amber">' + T("SSD는 파일을 지우면 <b>TRIM</b>으로 데이터가 바로 지워지는 경우가 많아 복구율이 낮습니다. 포맷·파티션 손상은 복구될 수 있습니다.") + "</div>";
    else if (t && t.fs === "BitLocker") box.innerHTML = '<div class="warn red">' + esc(T("BitLocker로 잠긴 파티션입니다. 윈도우에서 잠금을 해제한 뒤 드라이브 문자로 선택하세요.")) + "</div>";
    else box.innerHTML = "";
}

function setDeep(on) {
    S.deep = !!on;
    document.getElementById("sQuick").classList.toggle("on", !S.deep);
    document.getElementById("sDeep").classList.toggle("on", S.deep);
    document.getElementById("deepOpts").hidden = !S.deep;
}

function renderChips() {
    document.getElementById("chips").innerHTML = CAT_ORDER.map((c) =>
        '<button class="chip' + (S.cats[c] ? " on" : "") + '" data-click="toggleCat(' + c + ')">' + catIcon(c, 14) +
        "<span>" + esc(T(CATS[c])) + "</span></button>").join("");
}

function toggleCat(c) {
    S.cats[c] = !S.cats[c];
    renderChips();
}

// ---- choosing an image file -----------------------------------------------------
async function openImageFile() {
    let path;
    try {
        path = systemDialogs()
            ? await call("pickImage")
            : await pickPath({ mode: "file", title: T("디스크 이미지 열기") });
    } catch (e) { return; }
    if (path) pick({ kind: "image", letter: "", disk: 0, path: path, off: 0, size: 0, label: "", fs: "", dsize: 0, ssd: -1, model: "" });
}

// The bundled demo disk, when the program offers one (appInfo.demo is its path).
function showDemo() {
    document.getElementById("bDemo").hidden = !(APP && APP.demo);
}

function openDemo() {
    if (APP && APP.demo) pick({ kind: "image", letter: "", disk: 0, path: APP.demo, off: 0, size: 0, label: "", fs: "", dsize: 0, ssd: -1, model: "" });
}

// ---- starting the scan -----------------------------------------------------------
async function doScan() {
    const t = S.sel;
    if (!t) return;
    const src = { kind: t.kind, letter: t.letter || "", disk: t.disk || 0, path: t.path || "", off: t.off || 0, size: t.size || 0 };
    const opts = { deep: S.deep, cats: S.cats.slice(), freeOnly: document.getElementById("freeOnly").checked };
    try {
        await call("startScan", src, opts);
    } catch (e) { return; }
    S.lastScan = { src: S.srcName, deep: S.deep, start: Date.now() };
    S.srcKind = "";
    try {
        const info = await window.srcInfo();  // no toast: the name alone is shown then
        S.srcKind = (info && info.kind) || "";
    } catch (e) { /* the name alone is shown */ }
    beginScanScreen();
}
