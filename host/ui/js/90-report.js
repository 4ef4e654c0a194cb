// Report dialog: the customer's details, and the one-page A4 sheet built from
// them, the scan summary, the last save and the last scan, then printed.

const REPORT_FIELDS = ["r-cust", "r-tel", "r-dev", "r-sym", "r-media", "r-staff", "r-shop", "r-memo"];

function openReport() {
    const dev = document.getElementById("r-dev");
    if (!dev.value) dev.value = S.srcName || "";
    openModal("mRep");
}

function reportFields() {
    const f = {};
    for (const id of REPORT_FIELDS) f[id.slice(2)] = document.getElementById(id).value;
    return f;
}

// Local date as 2024-01-31.
function localDay(d) {
    return d.getFullYear() + "-" + two(d.getMonth() + 1) + "-" + two(d.getDate());
}

function shRow(head, value) {
    return '<tr><th>' + esc(head) + '</th><td colspan="3">' + value + "</td></tr>";
}

// The sheet's markup. f: the fields; m: summary (may be null); r: the last
// SaveResult (may be null); ls: the last scan (may be null); today: a Date.
function reportSheet(f, m, r, ls, today) {
    m = m || {};
    const info = m.info || {};
    let fs = info[T("파일시스템")] || "-";
    const lost = (m.parts || []).filter((p) => p && p.lost).length;
    if (lost > 0) fs += T(" · 삭제된 파티션 {n}개 발견", { n: lost });
    const bad = Number(m.bad) || 0;
    const byCat = (r && r.byCat) || [];
    const bySize = (r && r.bySize) || [];
    const delByCat = m.delByCat || [];

    let h = '<div class="sh-head"><b class="sh-shop">' + esc(f.shop) + "</b><span>" + esc(T("발행일 {d}", { d: localDay(today) })) + "</span></div>";
    h += '<div class="sh-title">' + esc(T("데이터 복구 결과서")) + "</div>";
    h += '<table class="sh-t"><tr><th>' + esc(T("고객명")) + "</th><td>" + esc(f.cust) + "</td><th>" + esc(T("연락처")) + "</th><td>" + esc(f.tel) + "</td></tr>" +
        shRow(T("복구 장치"), esc(f.dev)) + shRow(T("증상"), esc(f.sym)) + "</table>";

    h += '<div class="sh-sec">' + esc(T("작업 내역")) + "</div>";
    h += '<table class="sh-t">' +
        shRow(T("검사 방식"), esc(!ls ? "-" : ls.deep ? T("정밀 스캔 (전체 섹터 검색)") : T("빠른 스캔 (파일 시스템 기록)"))) +
        shRow(T("파일 시스템"), esc(fs)) +
        shRow(T("검사 시간"), esc(ls && ls.secs != null ? fdur(ls.secs) : "-")) +
        shRow(T("읽기 오류(배드섹터)"), esc(bad > 0 ? T("{n}개 — 저장장치 교체를 권장합니다", { n: nf(bad) }) : T("{n}개", { n: 0 }))) +
        shRow(T("찾은 삭제 파일"), esc(T("{n}개 ({s})", { n: nf(m.deleted), s: fsz(m.delSize || 0) }))) + "</table>";

    h += '<div class="sh-sec">' + esc(T("복구 결과")) + "</div>";
    h += '<table class="sh-t sh-grid"><tr><th>' + esc(T("분류")) + "</th><th>" + esc(T("찾은 파일")) + "</th><th>" +
        esc(T("복구한 파일")) + "</th><th>" + esc(T("복구 용량")) + "</th></tr>";
    let nRec = 0, bRec = 0;
    for (const c of CAT_ORDER) {
        const n = Number(byCat[c]) || 0, b = Number(bySize[c]) || 0;
        nRec += n;
        bRec += b;
        h += "<tr><td>" + esc(T(CATS[c])) + "</td><td>" + nf(delByCat[c]) + "</td><td>" + nf(n) + "</td><td>" + esc(fsz(b)) + "</td></tr>";
    }
    h += '<tr class="sh-total"><td>' + esc(T("합계")) + "</td><td>" + nf(m.deleted) + '</td><td class="sh-big">' + nf(nRec) +
        '</td><td class="sh-big">' + esc(fsz(bRec)) + "</td></tr></table>";

    if (r) h += '<div class="sh-line">' + esc(T("정상 저장 {a}개 · 일부 손상 가능 {b}개 · 실패 {c}개", { a: nf(r.ok), b: nf(r.partial), c: nf(r.fail) })) + "</div>";
    else h += '<div class="sh-line sh-red">' + esc(T("아직 복구 저장을 하지 않았습니다.")) + "</div>";

    h += '<table class="sh-t">' + shRow(T("전달 매체"), esc(f.media)) +
        '<tr><th>' + esc(T("비고")) + '</th><td colspan="3" class="sh-memo">' + esc(f.memo).replace(/\r?\n/g, "<br>") + "</td></tr></table>";
    h += '<div class="sh-note">' + T('· 복구된 파일은 저장장치에 남아 있던 데이터를 기준으로 하며, 덮어쓰기·물리적 손상·SSD TRIM 등으로 일부 파일은 열리지 않거나 손상되어 있을 수 있습니다.<br>· "일부 손상 가능" 파일은 내용 일부가 다른 데이터로 바뀌었을 수 있으니 확인 후 사용하시기 바랍니다.<br>· 고객님의 데이터는 복구 작업 목적으로만 사용되었습니다.') + "</div>";
    h += '<div class="sh-sign"><span>' + esc(T("작업자: {s} (인)", { s: f.staff })) + "</span><span>" + esc(T("고객 확인: ____________ (인)")) + "</span></div>";
    h += '<div class="sh-foot">' + esc(T("데이터 복구: 쿼벡스(Quorvex)")) + "</div>";
    return h;
}

function printReport() {
    document.getElementById("sheet").innerHTML = reportSheet(reportFields(), S.sum, S.saveRes || null, S.lastScan, new Date());
    closeModal("mRep");
    setTimeout(() => window.print(), 80);
}
