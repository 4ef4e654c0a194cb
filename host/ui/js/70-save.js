// Save dialog: the destination with its guards against the source drive, the
// options, the running save and its outcome (kept for the report).

const SAVE_POLL_MS = 500;
const MSG_SAME_VOL = "원본 드라이브는 선택할 수 없습니다. 다른 드라이브(외장 하드·USB)를 선택하세요.";
const MSG_SAME_DISK_BLOCKED = "원본 디스크의 파티션은 선택할 수 없습니다. 다른 디스크를 선택하세요.";

let saveDest = "";
let saveChk = null;   // last checkDest answer for saveDest, or null

function openSave() {
    saveDest = "";
    saveChk = null;
    renderSaveSetup(null);
    openModal("mSave");
}

// Warnings for a checkDest answer: [{cls: "red" | "amber", text}]. The source
// volume (or, after a whole-disk scan, its disk) blocks; another partition of
// the source disk only warns; so does too little free space (free −1 = unknown).
function saveWarnings(chk, selBytes) {
    const out = [];
    if (!chk) return out;
    if (chk.sameVol) out.push({ cls: "red", text: T(MSG_SAME_VOL) });
    else if (chk.blocked) out.push({ cls: "red", text: T(MSG_SAME_DISK_BLOCKED) });
    else if (chk.sameDisk) out.push({ cls: "amber", text: T("원본과 같은 디스크의 다른 파티션입니다. 가능하면 다른 디스크에 저장하세요.") });
    const free = Number(chk.free);
    if (chk.free != null && free >= 0 && free < selBytes)
        out.push({ cls: "red", text: T("빈 공간({a})이 선택한 파일({b})보다 적습니다.", { a: fsz(free), b: fsz(selBytes) }) });
    return out;
}

function renderSaveSetup(chk) {
    saveChk = chk;
    let h = '<div class="sv-line">' + T('선택한 <b style="color:var(--text)">{n}개 · {s}</b>를 저장합니다. 저장 위치 안에 <b>복구_날짜시간</b> 폴더가 만들어집니다.',
        { n: nf(S.selN), s: esc(fsz(S.selSize)) }) + "</div>";
    h += '<div class="pathbox">' + folderIcon("#e9b949") +
        (saveDest ? '<span id="svDest" class="pb-path">' + esc(saveDest) + "</span>"
                  : '<span id="svDest" class="pb-path muted">' + esc(T("저장 위치를 선택하세요")) + "</span>") +
        '<button class="btn" data-click="pickDest()"><span>' + esc(T("찾아보기")) + "</span></button></div>";
    h += '<div id="svWarn">' + saveWarnings(chk, S.selSize).map((w) => '<div class="warn ' + w.cls + '">' + esc(w.text) + "</div>").join("") + "</div>";
    h += '<label class="opt"><input type="checkbox" id="o-keep" checked><span>' + esc(T("원래 폴더 구조 유지")) +
        ' <span class="muted">' + esc(T("(끄면 사진·문서·영상 등 종류별 폴더로 정리)")) + "</span></span></label>";
    h += '<label class="opt"><input type="checkbox" id="o-time" checked><span>' + esc(T("원래 수정 날짜로 복원")) + "</span></label>";
    document.getElementById("svBody").innerHTML = h;
    const canStart = saveDest !== "" && !(chk && chk.blocked);
    document.getElementById("svFoot").innerHTML =
        '<button class="btn" data-click="closeModal(\'mSave\')"><span>' + esc(T("취소")) + "</span></button>" +
        '<button id="svStart" class="btn primary" data-click="doSave()"' + (canStart ? "" : " disabled") + "><span>" +
        esc(T("복구 시작")) + "</span></button>";
}

async function pickDest() {
    let folder;
    try {
        folder = await pickFolderPath(T("복구한 파일을 저장할 위치 (원본과 다른 드라이브)"));
    } catch (e) { return; }
    if (!folder) return;
    let chk;
    try {
        chk = await call("checkDest", folder);
    } catch (e) { return; }
    chk = chk || {};
    if (chk.blocked) {
        saveDest = "";
        toast(T(chk.sameVol ? MSG_SAME_VOL : MSG_SAME_DISK_BLOCKED));
    } else {
        saveDest = folder;
    }
    renderSaveSetup(chk);
}

async function doSave() {
    if (!saveDest || (saveChk && saveChk.blocked)) return;
    const opts = { keepDirs: document.getElementById("o-keep").checked, setTime: document.getElementById("o-time").checked };
    try {
        await call("startSave", saveDest, opts);
    } catch (e) { return; }
    document.getElementById("svFoot").innerHTML =
        '<button id="svStop" class="btn danger" data-click="stopSave()"><span>' + esc(T("중지")) + "</span></button>";
    document.getElementById("svBody").innerHTML = "";
    pollSave();
}

async function stopSave() {
    try { await call("stopTask"); } catch (e) { /* toast shown; polling shows the end */ }
}

// A figure: a value over its label.
function dlgFig(value, label, cls) {
    return '<div class="fig"><div class="fv' + (cls ? " " + cls : "") + '">' + esc(value) + '</div><div class="fl">' + esc(label) + "</div></div>";
}

function speedText(mbps) {
    return mbps > 0 ? Math.round(mbps) + " MB/s" : "-";
}

async function pollSave() {
    let p;
    try {
        p = await call("progress");
    } catch (e) {
        setTimeout(pollSave, SAVE_POLL_MS);
        return;
    }
    const r = (p && p.save) || {};
    if (p && p.running) {
        renderSaveRunning(p, r);
        setTimeout(pollSave, SAVE_POLL_MS);
        return;
    }
    S.saveRes = r;
    renderSaveDone(p || {}, r);
}

function renderSaveRunning(p, r) {
    const pct = r.total > 0 ? Math.min(100, (r.done || 0) / r.total * 100) : 0;
    let box = document.getElementById("svRun");
    if (!box) {
        // Drawn once so that the bar's width animates between polls.
        document.getElementById("svBody").innerHTML = '<div id="svRun"><div class="run-h"><span>' + esc(T("저장하는 중…")) +
            '</span> <b id="svCount"></b></div><div class="bar"><i id="svBar"></i></div><div id="svCur" class="run-cur"></div>' +
            '<div id="svFigs" class="figs"></div></div>';
        box = document.getElementById("svRun");
    }
    document.getElementById("svCount").textContent = nf(r.done) + " / " + nf(r.total);
    document.getElementById("svBar").style.width = pct + "%";
    const cur = document.getElementById("svCur");
    cur.textContent = r.cur || "";
    cur.title = r.cur || "";
    document.getElementById("svFigs").innerHTML = dlgFig(fsz(r.bytes || 0), T("저장한 용량")) +
        dlgFig(fdur(p.elapsed), T("경과")) + dlgFig(speedText(p.speed), T("읽기 속도"));
}

// A stopped save is not a finished one: its heading, mark and a line with how
// far it got say so; the figures below count what was saved.
function renderSaveDone(p, r) {
    const mark = r.stopped
        ? '<span class="tick stopped"><svg width="22" height="22" viewBox="0 0 24 24" fill="currentColor"><rect x="7" y="7" width="10" height="10" rx="1.5"/></svg></span>'
        : '<span class="tick"><svg width="22" height="22" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" stroke-linejoin="round"><path d="M5 12.5l4.5 4.5L19 7.5"/></svg></span>';
    let h = '<div class="done-h">' + mark + '<div><div id="svDoneT" class="done-t">' + esc(T(r.stopped ? "복구 중지됨" : "복구 완료")) +
        '</div><div id="svDoneDest" class="sub pb-path selectable">' + esc(r.dest || "") + "</div></div></div>";
    if (r.stopped) h += '<div id="svStopped" class="warn amber">' + esc(T("전체 {t}개 중 {n}개를 처리한 뒤 중지했습니다.", { n: nf(r.done), t: nf(r.total) })) + "</div>";
    h += '<div class="figs">' + dlgFig(nf(r.ok), T("정상 저장"), "green") + dlgFig(nf(r.partial), T("일부 손상 가능"), "amber") +
        dlgFig(nf(r.fail), T("실패"), r.fail > 0 ? "red" : "") + "</div>";
    h += '<div id="svTotal" class="sv-line">' + T("총 {a} · {b} 소요. 저장 폴더에 <b>복구목록.csv</b>가 함께 만들어졌습니다.",
        { a: esc(fsz(r.bytes || 0)), b: esc(fdur(r.secs)) }) + "</div>";
    if (p.err) h += '<div id="svErr" class="warn red">' + esc(p.err) + "</div>";
    const errs = r.errors || [];
    if (errs.length) h += '<div id="svErrs" class="errlist selectable">' + errs.map((e) => "<div>" + esc(e) + "</div>").join("") + "</div>";
    document.getElementById("svBody").innerHTML = h;
    document.getElementById("svFoot").innerHTML =
        '<button class="btn" data-click="closeModal(\'mSave\')"><span>' + esc(T("닫기")) + "</span></button>" +
        '<button class="btn" data-click="closeModal(\'mSave\'); openReport()"><span>' + esc(T("복구 결과서")) + "</span></button>" +
        '<button id="svOpen" class="btn primary" data-click="openSavedFolder()"><span>' + esc(T("폴더 열기")) + "</span></button>";
}

async function openSavedFolder() {
    const r = S.saveRes;
    if (!r || !r.dest) return;
    try { await call("openPath", r.dest); } catch (e) { /* toast shown */ }
}
