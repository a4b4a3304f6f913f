// What every part of the phone's page shares: the rules it shares with the PC and the server, the page's
// nodes, and small helpers. Names and texts come from other devices: they only ever go into the page as
// text (textContent, value).

// What the page shares with the PC and the server (rules.js, written by the build).
export const RULES = window.NORVA_RULES;
export const FILES_EVERY_MS = 1500;     // while the link is down, a change on the PC shows within 2 s
export const LIST_ANSWER_MS = 5000;     // a look at the list unanswered for this long failed
export const PAGE_SIZE = 100;           // rows added per "Show more": 100,000 offered files stay smooth
export const PC_GREETING = RULES.pcGreeting;
export const UNREACHABLE_AFTER_MS = 3000; // a blip is not worth a banner; a PC gone for this long is
export const TEXT_SEND_EVERY_MS = 100;  // at most one text message per this while typing; the last state is sent
export const RECONNECT_GRACE_MS = 250;  // after a reconnection the server's latest text comes at once: wait for it
const NOTE_CLEARS_AFTER_MS = 4000;

// What the page knows of its pairing, for every part: `paired` once the PC's name came, `stopped` once the
// phone is no longer paired (everything ends).
export const session = { paired: false, stopped: false };

// The parts hear the link's news here, so that the link knows none of them: "paired", "stopped",
// "connected", "disconnected", "offered" (the offered list's new tag), "text" (a text from the PC), "greeted"
// (the PC's app joined), "reach" (whether the PC is out of reach).
const news = new EventTarget();
export function tell(name, detail) {
  news.dispatchEvent(new CustomEvent(name, { detail }));
}
export function hear(name, listener) {
  news.addEventListener(name, (event) => listener(event.detail));
}

export const $ = (id) => document.getElementById(id);
export const view = {
  eyebrow: $("eyebrow"),
  pcName: $("pc-name"),
  linkState: $("link-state"),
  linkStateText: $("link-state-text"),
  unreachable: $("unreachable"),
  tabs: $("tabs"),
  paired: $("paired"),
  unpaired: $("unpaired"),
  pairDetail: $("pair-detail"),
  fileList: $("file-list"),
  filesCount: $("files-count"),
  filterBox: $("filter-box"),
  filter: $("filter"),
  showMore: $("show-more"),
  filesEmpty: $("files-empty"),
  filesNoMatch: $("files-nomatch"),
  filesError: $("files-error"),
  filesStale: $("files-stale"),
  pickFiles: $("pick-files"),
  pickCamera: $("pick-camera"),
  chooseFiles: $("choose-files"),
  chooseCamera: $("choose-camera"),
  uploadList: $("upload-list"),
  clearFinished: $("clear-finished"),
  text: $("shared-text"),
  copy: $("copy-text"),
  copyResult: $("copy-result"),
  undoText: $("undo-text"),
  mergeResult: $("merge-result"),
  pcApp: $("pc-app"),
  announce: $("announce"),
  receivedFolder: $("received-folder"),
};

// ---- small helpers ----

export function el(tag, className, text) {
  const node = document.createElement(tag);
  if (className) node.className = className;
  if (text !== undefined) node.textContent = text;
  return node;
}

export function icon(path) {
  const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
  svg.setAttribute("viewBox", "0 0 24 24");
  svg.setAttribute("aria-hidden", "true");
  const shape = document.createElementNS("http://www.w3.org/2000/svg", "path");
  shape.setAttribute("d", path);
  shape.setAttribute("fill", "currentColor");
  svg.appendChild(shape);
  return svg;
}
export const DOWNLOAD_ICON = "M11 4h2v8.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3zM5 18h14v2H5z";
export const CLOSE_ICON = "M6.4 5 12 10.6 17.6 5 19 6.4 13.4 12l5.6 5.6-1.4 1.4-5.6-5.6L6.4 19 5 17.6l5.6-5.6L5 6.4z";
export const RETRY_ICON = "M12 5V2L7.5 6.5 12 11V7a5 5 0 1 1-5 5H5a7 7 0 1 0 7-7z";

// Text that changes only when it differs: a live region re-reads every write, even of the same words.
export function setText(node, text) {
  if (node.textContent !== text) node.textContent = text;
}

// Decimal units, as the PC and the phone's own file manager count: 4,000,000 bytes are "4.0 MB".
export function formatSize(bytes) {
  if (bytes < 1000) return bytes + " B";
  const units = ["kB", "MB", "GB", "TB"];
  let value = bytes / 1000;
  let unit = 0;
  while (value >= 999.5 && unit < units.length - 1) {
    value /= 1000;
    unit++;
  }
  return (value < 9.95 ? value.toFixed(1) : Math.round(value)) + " " + units[unit];
}

export const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
export const timeFormat = new Intl.DateTimeFormat(undefined, { timeStyle: "short" });

export function extensionOf(name) {
  const dot = name.lastIndexOf(".");
  return dot > 0 && name.length - dot <= 5 ? name.slice(dot + 1) : "";
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// One status region says what a screen reader user must hear of: an upload's start, end or failure.
export function announce(text) {
  view.announce.textContent = text;
}

// A short note beside a button ("Copied") that goes away on its own.
export function noteFor(node) {
  let timer = 0;
  return (text) => {
    clearTimeout(timer);
    node.textContent = text;
    if (text) timer = setTimeout(() => (node.textContent = ""), NOTE_CLEARS_AFTER_MS);
  };
}

export function remembered(key) {
  try {
    return window.localStorage.getItem(key);
  } catch (error) {
    return null; // storage off (a private tab on some phones): the page simply forgets
  }
}
export function remember(key, value) {
  try {
    window.localStorage.setItem(key, value);
  } catch (error) {
    // as above
  }
}
