// Preview pane: the current file's picture, PDF, media, text or icon, its
// facts, and the scan summary while no file is chosen.

let previewGen = 0;

function showNoFile() {
    previewGen++;
    document.getElementById("pvArea").innerHTML = '<div class="pv-empty muted">' + esc(T("파일을 선택하면 미리보기가 나타납니다")) + "</div>";
    document.getElementById("pvInfo").innerHTML = sumInfo();
}

function kv(label, value, cls) {
    return '<div class="kv"><span class="k">' + esc(label) + '</span><span class="v' + (cls ? " " + cls : "") + '">' + value + "</span></div>";
}

function sumInfo() {
    const m = S.sum;
    if (!m) return "";
    let h = '<div class="h3">' + esc(T("스캔 요약")) + "</div>";
    for (const k of Object.keys(m.info || {})) h += kv(k, esc(m.info[k]));
    h += kv(T("전체 항목"), esc(T("{n}개", { n: nf(m.total) })));
    h += kv(T("삭제된 파일"), esc(T("{n}개", { n: nf(m.deleted) }) + " · " + fsz(m.delSize || 0)));
    h += kv(T("배드섹터"), esc(T("{n}개", { n: nf(m.bad) })), m.bad > 0 ? "red" : "");
    const parts = m.parts || [];
    if (parts.length) {
        h += '<div class="h3">' + esc(T("파티션")) + "</div>";
        for (const p of parts) {
            const label = p.lost ? T("찾은 파티션 {n}", { n: p.index }) : T("파티션 {n}", { n: p.index });
            h += kv(label, esc((p.fs || T("알 수 없음")) + " · " + fsz(p.size)) + (p.lost ? ' <span class="teal">' + esc(T("(삭제됨)")) + "</span>" : ""));
        }
    }
    const log = m.log || [];
    if (log.length) h += '<div class="h3">' + esc(T("작업 기록")) + '</div><div class="logbox">' + log.map(esc).join("<br>") + "</div>";
    return h;
}

async function showPreview(row) {
    const gen = ++previewGen;
    let p;
    try { p = await call("preview", row.id); } catch (e) { return; }
    if (gen !== previewGen || S.cur !== row.id || !p) return;
    renderPreviewArea(p, row);
    renderPreviewInfo(p, row);
}

function noPreview(row) {
    const e = row.e ? row.e.toUpperCase() : "?";
    return '<div class="pv-none">' + catIcon(row.c, 64) + "<div>" + esc(T("{e} 파일 · 미리보기 없음", { e: e })) + "</div></div>";
}

function pdfFrame(url) {
    const f = document.createElement("iframe");
    f.className = "pv-pdf";
    // The browser's PDF viewer needs its scripts, but the frame may not
    // navigate the page, open windows or send forms.
    f.setAttribute("sandbox", "allow-scripts allow-same-origin");
    f.src = url + "#toolbar=0&view=FitH";
    return f;
}

function renderPreviewArea(p, row) {
    const area = document.getElementById("pvArea");
    area.innerHTML = "";
    if (p.kind === "img" && row.q !== 1) {
        const img = document.createElement("img");
        img.className = "pv-img";
        img.alt = "";
        img.onerror = () => { area.innerHTML = '<div class="pv-empty muted">' + esc(T("이미지를 표시할 수 없습니다 (손상 가능)")) + "</div>"; };
        img.src = p.url;
        area.appendChild(img);
    } else if (p.kind === "video" || p.kind === "audio") {
        const m = document.createElement(p.kind);
        m.controls = true;
        m.preload = "metadata";
        m.className = "pv-" + p.kind;
        m.src = p.url;
        area.appendChild(m);
    } else if (p.kind === "pdf") {
        area.appendChild(pdfFrame(p.url));
    } else if (p.kind === "text") {
        const pre = document.createElement("pre");
        pre.className = "pv-text selectable";
        pre.textContent = p.text || "";
        area.appendChild(pre);
    } else {
        area.innerHTML = noPreview(row);
    }
}

function renderPreviewInfo(p, row) {
    const g = row.x ? (row.q || 0) : 0;
    const badge = row.x ? T("복구 가능성 {q}", { q: T(QN[g]) }) : T("정상 파일(삭제 안 됨)");
    let head = "";
    if (p.headOK === 1) head = '<span class="tag green">' + esc(T("파일 형식 확인됨")) + "</span>";
    else if (p.headOK === 0) head = '<span class="tag red">' + esc(T("파일 앞부분 손상")) + "</span>";
    let h = '<div class="pv-name">' + esc(row.n) + "</div>" +
        '<div class="pv-badges"><span class="qbadge" style="color:' + QCOL[g] + ";border-color:" + QCOL[g] + '66">' + esc(badge) + "</span>" + head + "</div>";
    h += kv(T("위치"), esc(row.d || "\\"));
    h += kv(T("크기"), esc(T("{a} ({b} 바이트)", { a: fsz(row.s), b: nf(row.s) })));
    h += kv(T("수정 날짜"), esc(fdt(row.t)));
    const info = p.info || {};
    for (const k of Object.keys(info)) h += kv(k, esc(info[k]));
    if (p.hex) h += '<pre class="hexbox selectable">' + esc(hexNarrow(p.hex)) + "</pre>";
    document.getElementById("pvInfo").innerHTML = h;
}

// The dump comes as 16 bytes a line (offset, hex, characters), wider than the
// pane; it is shown as 8 bytes a line so that nothing scrolls sideways.
function hexNarrow(dump) {
    const out = [];
    for (const line of dump.split("\n")) {
        if (line.length < 10) continue;
        const off = parseInt(line.slice(0, 8), 16);
        const bytes = line.slice(10, 59).trim().split(/\s+/).filter((b) => b);
        const chars = line.slice(60, 60 + bytes.length);
        for (let i = 0; i < bytes.length; i += 8) {
            const hex = bytes.slice(i, i + 8).join(" ").padEnd(23);
            out.push((off + i).toString(16).toUpperCase().padStart(8, "0") + "  " + hex + "  " + chars.slice(i, i + 8));
        }
    }
    return out.join("\n");
}
