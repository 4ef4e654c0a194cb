// Imaging dialog: a sector-by-sector image of a failing disk into a file on
// another drive, its progress, and scanning the finished image.

const IMG_POLL_MS = 700;

let imgSel = null;   // chosen disk number, or null
let imgDest = "";

function openImaging() {
    imgSel = null;
    imgDest = "";
    renderImg();
    openModal("mImg");
}

// Today's date in UTC as 2024-01-31.
function utcDay(d) {
    return d.getUTCFullYear() + "-" + two(d.getUTCMonth() + 1) + "-" + two(d.getUTCDate());
}

// Suggested image file name for disk n on date d.
function imgName(n, d) {
    return T("디스크{n}_{d}.img", { n: n == null ? 0 : n, d: utcDay(d) });
}

function renderImg() {
    let h = '<div class="sv-line sub">' + T('불량 섹터가 있는 디스크는 복구 작업 중 상태가 더 나빠질 수 있습니다. 먼저 <b style="color:var(--text)">섹터 단위 이미지</b>를 만든 뒤, [이미지 파일 열기]로 이미지에서 복구하세요. 읽지 못한 섹터는 0으로 채우고 목록을 따로 저장합니다.') + "</div>";
    h += '<div class="h4">' + esc(T("원본 디스크")) + '</div><div id="imDisks" class="im-disks">';
    const disks = (S.devs && S.devs.disks) || [];
    for (const d of disks) {
        const on = imgSel === d.num;
        const model = (d.model || "") + (d.dev ? (d.model ? " · " : "") + d.dev : "");
        h += '<div class="im-disk' + (on ? " on" : "") + '" data-n="' + d.num + '" data-click="chooseImgDisk(' + Number(d.num) + ')">' +
            diskIcon(d) + "<b>" + esc(T("디스크 {n}", { n: d.num })) + '</b><span class="im-model">' + esc(model) +
            '</span><span class="muted">' + esc(fsz(d.size)) + "</span></div>";
    }
    if (!disks.length) h += '<div class="muted">' + esc(T("디스크를 찾을 수 없습니다. 관리자 권한으로 실행했는지 확인하세요.")) + "</div>";
    h += "</div>";
    h += '<div class="h4">' + esc(T("저장할 이미지 파일")) + "</div>";
    h += '<div class="pathbox">' + folderIcon("#e9b949") +
        (imgDest ? '<span id="imDest" class="pb-path">' + esc(imgDest) + "</span>"
                 : '<span id="imDest" class="pb-path muted">' + esc(T("원본보다 큰 빈 공간이 있는 다른 디스크")) + "</span>") +
        '<button class="btn" data-click="pickImgDest()"><span>' + esc(T("찾아보기")) + "</span></button></div>";
    document.getElementById("imBody").innerHTML = h;
    const ready = imgSel !== null && imgDest !== "";
    document.getElementById("imFoot").innerHTML =
        '<button class="btn" data-click="closeModal(\'mImg\')"><span>' + esc(T("닫기")) + "</span></button>" +
        '<button id="imStart" class="btn primary" data-click="doImage()"' + (ready ? "" : " disabled") + "><span>" +
        esc(T("이미지 만들기")) + "</span></button>";
}

function chooseImgDisk(n) {
    imgSel = n;
    renderImg();
}

async function pickImgDest() {
    let path;
    try {
        path = await pickSavePath(imgName(imgSel, new Date()), T("이미지 파일 저장 위치"));
    } catch (e) { return; }
    if (!path) return;
    imgDest = path;
    renderImg();
}

async function doImage() {
    if (imgSel === null || !imgDest) return;
    try {
        await call("startImage", { kind: "disk", letter: "", disk: imgSel, path: "", off: 0, size: 0 }, imgDest);
    } catch (e) { return; }
    document.getElementById("imFoot").innerHTML =
        '<button id="imStop" class="btn danger" data-click="stopImage()"><span>' + esc(T("중지")) + "</span></button>";
    document.getElementById("imBody").innerHTML = "";
    pollImg();
}

async function stopImage() {
    try { await call("stopTask"); } catch (e) { /* toast shown; polling shows the end */ }
}

async function pollImg() {
    let p;
    try {
        p = await call("progress");
    } catch (e) {
        setTimeout(pollImg, IMG_POLL_MS);
        return;
    }
    p = p || {};
    renderImgProgress(p);
    if (p.running) setTimeout(pollImg, IMG_POLL_MS);
    else renderImgEnd(p);
}

function renderImgProgress(p) {
    const done = Number(p.imgDone) || 0, tot = Number(p.imgTot) || 0;
    const pct = tot > 0 ? Math.min(100, done / tot * 100) : 0;
    const left = p.speed > 1 ? (tot - done) / 1e6 / p.speed : null;
    const state = p.running ? T("이미지 만드는 중…") : p.err ? T("중지됨") : T("완료");
    if (!document.getElementById("imRun")) {
        document.getElementById("imBody").innerHTML = '<div id="imRun"><div class="run-h"><span id="imState"></span> <b id="imCount"></b></div>' +
            '<div class="bar"><i id="imBar"></i></div><div id="imFigs" class="figs"></div><div id="imErr"></div></div>';
    }
    document.getElementById("imState").textContent = state;
    document.getElementById("imCount").textContent = fsz(done) + " / " + fsz(tot);
    document.getElementById("imBar").style.width = pct + "%";
    document.getElementById("imFigs").innerHTML = dlgFig(pct.toFixed(1) + "%", T("진행")) +
        dlgFig(speedText(p.speed), T("속도 · 남은 {e}", { e: left == null ? "-" : fdur(left) })) +
        dlgFig(nf(p.bad), T("읽기 오류 섹터"), p.bad > 0 ? "red" : "");
    document.getElementById("imErr").innerHTML = p.err ? '<div class="warn red">' + esc(p.err) + "</div>" : "";
}

function renderImgEnd(p) {
    let h = '<button class="btn" data-click="closeModal(\'mImg\')"><span>' + esc(T("닫기")) + "</span></button>";
    if (!p.err)
        h += '<button id="imScan" class="btn primary" data-click="scanNewImage()"><span>' + esc(T("이 이미지에서 복구")) + "</span></button>";
    document.getElementById("imFoot").innerHTML = h;
}

// Chooses the finished image as the start screen's target; the user starts its scan.
function scanNewImage() {
    closeModal("mImg");
    pick({ kind: "image", letter: "", disk: 0, path: imgDest, off: 0, size: 0, label: "", fs: "", dsize: 0, ssd: -1, model: "" });
}
