// Folder tree of the results screen, loaded one level at a time; each folder's
// answer is drawn into that folder's own container.

let treeGen = 0;

// Element id of a folder's child container: Base64 of the path's UTF-8 bytes.
function treeId(path) {
    const bytes = new TextEncoder().encode(path);
    let bin = "";
    for (const b of bytes) bin += String.fromCharCode(b);
    return "t" + btoa(bin).replace(/[=+/]/g, "_");
}

function loadTreeRoot() {
    const box = document.getElementById("tree");
    box.innerHTML = "";
    const gen = ++treeGen;
    loadTree("", box, 0, gen);
}

async function loadTree(path, container, depth, gen) {
    let items = null;
    try { items = await call("tree", path, S.q.delOnly); } catch (e) { items = null; }
    if (gen !== treeGen) return;
    items = items || [];
    let h = "";
    if (depth === 0)
        h += '<div class="titem' + (S.q.dir === "" ? " on" : "") + '" style="padding-left:6px" data-p="" data-act="dir">' +
            '<span class="tarr"></span>' + folderIcon("#4f8cff") + '<span class="tname">' + esc(T("모든 위치")) + "</span></div>";
    for (const it of items) {
        const open = S.openDirs.has(it.p);
        const arrow = it.k > 0 ? (open ? "▾" : "▸") : "";
        const color = (it.n || "").startsWith("[") ? "#35d4bf" : "#e9b949";
        h += '<div class="titem' + (S.q.dir === it.p ? " on" : "") + '" style="padding-left:' + (6 + 14 * depth) + 'px" data-p="' +
            esc(it.p) + '" data-act="dir" title="' + esc(it.p) + '"><span class="tarr" data-act="arrow">' + arrow + "</span>" +
            folderIcon(color) + '<span class="tname">' + esc(it.n) + '</span><span class="tcount">' + nf(it.c) + "</span></div>" +
            '<div class="tkids" id="' + treeId(it.p) + '"></div>';
    }
    container.innerHTML = h;
    for (const it of items) {
        if (!S.openDirs.has(it.p)) continue;
        const kids = document.getElementById(treeId(it.p));
        if (kids) loadTree(it.p, kids, depth + 1, gen);
    }
}

function setDir(path) {
    S.q.dir = path;
    S.q.sub = true;
    loadTreeRoot();
    resetList();
}

document.addEventListener("DOMContentLoaded", () => {
    document.getElementById("tree").addEventListener("click", (ev) => {
        const item = ev.target.closest(".titem");
        if (!item) return;
        const path = item.dataset.p;
        if (ev.target.dataset.act === "arrow" && ev.target.textContent) {
            if (S.openDirs.has(path)) S.openDirs.delete(path); else S.openDirs.add(path);
            loadTreeRoot();
            return;
        }
        setDir(path);
    });
});
