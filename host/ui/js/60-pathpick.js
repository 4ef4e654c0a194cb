// Browser mode has no system dialogs: a path field with a small folder browser
// fed by listDir stands in for them. In the desktop window, and in the browser
// the program opened itself on Windows, the pick commands open the system
// dialogs instead.
//
//   pickPath({mode: "file" | "folder" | "save", title, name}) -> path or ""
// "save" keeps the file name `name` and lets the user choose its folder.

let ppState = null;

function ppField() { return document.getElementById("ppPath"); }

// Windows paths keep their backslashes; a drive ("C:\") from the list of
// drives is a path of its own.
function joinPath(dir, name) {
    if (!dir || /^[A-Za-z]:\\$/.test(name)) return name;
    const sep = dir.includes("\\") && !dir.includes("/") ? "\\" : "/";
    return dir.endsWith(sep) ? dir + name : dir + sep + name;
}

function pickPath(opts) {
    return new Promise((resolve) => {
        if (ppState) ppState.resolve("");
        ppState = { mode: opts.mode || "file", name: opts.name || "", dir: "", typed: false, loading: false, resolve: resolve };
        document.getElementById("ppTitle").textContent = opts.title || "";
        ppField().value = "";
        document.getElementById("ppHint").textContent = "";
        openModal("mPath");
        ppGo("");
    });
}

// The system dialog in the window (and in the program's own browser on Windows);
// otherwise the folder browser.
async function pickFolderPath(title) {
    return systemDialogs() ? call("pickFolder", title) : pickPath({ mode: "folder", title: title });
}
async function pickSavePath(name, title) {
    return systemDialogs() ? call("pickSaveImage", name) : pickPath({ mode: "save", title: title || "", name: name });
}

// The [Open] button: goes to the folder typed in the field.
function ppGoTyped() { return ppGo(ppField().value); }

// Shows the folder at path; false when it cannot be listed (the error is shown in the list).
async function ppGo(path) {
    if (!ppState) return false;
    const box = document.getElementById("ppList");
    box.innerHTML = '<div class="muted pp-item">' + esc(T("폴더 읽는 중")) + "…</div>";
    const st = ppState;
    st.loading = true;
    st.typed = false;
    let d;
    try {
        d = await window.listDir(path);
    } catch (e) {
        if (ppState === st) box.innerHTML = '<div class="warn red">' + esc(errText(e)) + "</div>";
        return false;
    } finally {
        st.loading = false;
    }
    if (ppState !== st || !d) return false;
    st.dir = d.path;
    // What the user typed meanwhile wins over the folder that was asked for.
    if (!st.typed) ppField().value = st.mode === "save" ? joinPath(d.path, st.name) : d.path;
    let h = "";
    if (d.parent && d.parent !== d.path) h += ppItem("dir", d.parent, "..", "");
    for (const n of d.dirs || []) h += ppItem("dir", joinPath(d.path, n), n, "");
    if (ppState.mode !== "folder")
        for (const f of d.files || []) h += ppItem("file", joinPath(d.path, f.n), f.n, fsz(f.s));
    box.innerHTML = h || '<div class="muted pp-item">' + esc(T("파일 없음")) + "</div>";
    return true;
}

function ppItem(kind, path, name, size) {
    return '<div class="pp-item ' + kind + '" data-kind="' + kind + '" data-path="' + esc(path) + '">' +
        (kind === "dir" ? folderIcon("#e9b949") : catIcon(0, 15)) + '<span class="pp-n">' + esc(name) + "</span>" +
        '<span class="muted">' + esc(size) + "</span></div>";
}

// Enter opens a typed folder; a typed path that is no folder is taken as the answer
// (except when a folder is asked for).
async function ppKey(ev) {
    if (ev.key !== "Enter" || !ppState) return;
    ev.preventDefault();
    const st = ppState;
    const v = ppField().value.trim();
    if (!v) return;
    if (!(await ppGo(v)) && ppState === st && st.mode !== "folder") ppDone(v);
}

function ppAccept() {
    const v = ppField().value.trim();
    if (!v) return;
    ppDone(v);
}

function ppDone(path) {
    closeModal("mPath");
    const st = ppState;
    ppState = null;
    if (st) st.resolve(path);
}

document.addEventListener("DOMContentLoaded", () => {
    ppField().addEventListener("input", () => { if (ppState) ppState.typed = true; });
    document.getElementById("ppList").addEventListener("click", (ev) => {
        const it = ev.target.closest(".pp-item[data-path]");
        if (!it || !ppState) return;
        if (it.dataset.kind === "dir") ppGo(it.dataset.path);
        else ppField().value = it.dataset.path;
    });
    document.getElementById("ppList").addEventListener("dblclick", (ev) => {
        const it = ev.target.closest(".pp-item[data-kind=file]");
        if (it && ppState) ppDone(it.dataset.path);
    });
});
