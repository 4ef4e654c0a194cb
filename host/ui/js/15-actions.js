// Handlers named in the markup. The page's security policy runs no inline
// script, so elements say what they do in data attributes instead of on…
// attributes: data-click="sortBy('name')", data-input="liveInput()" and so
// on. One listener per event type finds the element (and its ancestors) and
// calls the named global function with literal arguments: numbers, true,
// false, 'text' without quotes or commas inside, and event. Several calls are
// separated by ";". A function that does not exist (yet) is passed over.

const ACTION_EVENTS = ["click", "change", "input", "keydown", "scroll"];

function actionArg(text, ev) {
    if (text === "event") return ev;
    if (text === "true") return true;
    if (text === "false") return false;
    if (/^'[^']*'$/.test(text)) return text.slice(1, -1);
    if (/^-?\d+(\.\d+)?$/.test(text)) return Number(text);
    throw new Error("unsupported argument in a page action: " + text);
}

function runAction(code, ev) {
    for (const part of code.split(";")) {
        if (!part.trim()) continue;
        const m = /^\s*([A-Za-z_$][\w$]*)\((.*)\)\s*$/.exec(part);
        if (!m) throw new Error("unsupported page action: " + part);
        const fn = window[m[1]];
        if (typeof fn !== "function") continue;
        const args = m[2].trim() === "" ? [] : m[2].split(",").map((a) => actionArg(a.trim(), ev));
        fn(...args);
    }
}

function dispatchAction(ev) {
    const attr = "data-" + ev.type;
    // Caught on the way down, so that events which do not bubble (scroll, a
    // script's own input event) are seen too; scroll runs only the scrolled
    // element's own action.
    let el = ev.type === "scroll" ? ev.target : (ev.target instanceof Element ? ev.target : ev.target.parentElement);
    while (el && el.getAttribute) {
        const code = el.getAttribute(attr);
        if (code !== null) runAction(code, ev);
        if (ev.type === "scroll" || ev.cancelBubble) break;
        el = el.parentElement;
    }
}

for (const type of ACTION_EVENTS) document.addEventListener(type, dispatchAction, true);
