// The shared text, merged with the PC's so that nothing either side typed is lost.
import { RULES, hear, TEXT_SEND_EVERY_MS, RECONNECT_GRACE_MS, view, el, noteFor } from "./core.js";
import { badges } from "./panels.js";
import { socket } from "./link.js";

// Character-level differences come from diff-match-patch (vendor/), fetched once the page is usable so
// that it does not delay the first screen; until it is there (or if it fails to load) the PC's text
// replaces the field as it comes, and the caret goes to the end.
let differ = null;
function diffs() {
  if (!differ && typeof window.diff_match_patch === "function") {
    differ = new window.diff_match_patch();
    differ.Diff_Timeout = 0.2; // a 200 KB text changed all over still answers within a frame or so
  }
  return differ;
}
function loadDiffs() {
  if (document.getElementById("diff-script")) return;
  const script = document.createElement("script");
  script.id = "diff-script";
  script.src = "/vendor/diff_match_patch.js";
  script.async = true;
  document.head.appendChild(script);
}

// The edits that turn `base` into `text`, as [start, end, replacement] on `base`, in order.
function editsOf(base, text) {
  const edits = [];
  let at = 0;
  let open = null;
  for (const [op, part] of diffs().diff_main(base, text)) {
    if (op === 0) {
      open = null;
      at += part.length;
      continue;
    }
    if (!open) {
      open = [at, at, ""];
      edits.push(open);
    }
    if (op === -1) {
      at += part.length;
      open[1] = at;
    } else {
      open[2] += part;
    }
  }
  return edits;
}

// Three-way merge of two texts that both started from `base`: every change either side made is kept.
// Where both made the same change it is kept once; where they changed the same stretch differently, both
// versions are kept, the PC's first, for the user to settle.
function mergeTexts(base, ours, theirs) {
  if (ours === theirs || theirs === base) return ours;
  if (ours === base || !diffs()) return theirs;
  const all = editsOf(base, ours).map((edit) => [...edit, "ours"])
    .concat(editsOf(base, theirs).map((edit) => [...edit, "theirs"]))
    .sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  let out = "";
  let at = 0;
  for (let i = 0; i < all.length;) {
    // A group: edits of either side that overlap, or start at the same place.
    const start = all[i][0];
    let end = all[i][1];
    const group = [all[i++]];
    while (i < all.length && (all[i][0] < end || all[i][0] === start)) {
      end = Math.max(end, all[i][1]);
      group.push(all[i++]);
    }
    out += base.slice(at, start);
    const side = (who) => {
      let text = "";
      let from = start;
      for (const [s, e, replacement, owner] of group) {
        if (owner !== who) continue;
        text += base.slice(from, s) + replacement;
        from = e;
      }
      return group.some((edit) => edit[3] === who) ? text + base.slice(from, end) : null;
    };
    const mine = side("ours");
    const pcs = side("theirs");
    if (mine === null) out += pcs;
    else if (pcs === null || mine === pcs) out += mine;
    else out += pcs + mine;
    at = end;
  }
  return out + base.slice(at);
}

// Puts `text` in the field with the caret and selection where they were, carried through the change.
function replaceField(text) {
  const field = view.text;
  const old = field.value;
  if (old === text) return;
  const focused = document.activeElement === field;
  let start = field.selectionStart;
  let end = field.selectionEnd;
  const direction = field.selectionDirection;
  const scroll = field.scrollTop;
  const differ = diffs();
  if (differ) {
    // Changes moved to word edges, as a reader sees them: a caret before a removed word stays before what
    // follows it.
    const changes = differ.diff_main(old, text);
    differ.diff_cleanupSemantic(changes);
    start = differ.diff_xIndex(changes, start);
    end = differ.diff_xIndex(changes, end);
  } else {
    start = end = text.length;
  }
  field.value = text;
  if (focused) field.setSelectionRange(start, end, direction);
  field.scrollTop = scroll;
}


// What the page knows of the text it shares with the PC:
// - `base` is the last text the server is known to hold: the last one it sent here, or the last of the
//   page's own that it confirmed. A text sent into a link that died unnoticed was never confirmed, so it
//   stays the phone user's unsent work. Whatever the field holds beyond `base` is that work, and a text
//   from the PC is merged with it against `base`.
// - When the link drops, `outageBase` keeps the text from before. If the PC's link joins again after the
//   page is back (its greeting says so), the PC never saw what the page sent meanwhile: its next text is
//   merged against `outageBase`, so edits made on both sides during the outage all survive, whichever
//   side speaks first.
const sync = {
  base: "",
  outageBase: null,
  outageTimer: 0,
  pcRejoined: false,
  connected: false,
  graceTimer: 0,
  sendTimer: 0,
  lastSendAt: -Infinity,

  // Sends the field's text now or as soon as the 100 ms allow; only the latest state goes.
  schedule() {
    if (!this.connected || this.sendTimer || this.graceTimer) return;
    const wait = TEXT_SEND_EVERY_MS - (performance.now() - this.lastSendAt);
    if (wait <= 0) this.flush();
    else this.sendTimer = setTimeout(() => this.flush(), wait);
  },

  flush() {
    clearTimeout(this.sendTimer);
    this.sendTimer = 0;
    const text = view.text.value;
    // Like the PC: emptying the field sends nothing, so it does not empty the other side.
    if (!this.connected || !socket.connected || text === "" || text === this.base) return;
    this.lastSendAt = performance.now();
    // The server confirms each text once it holds it; texts come back in the order they were sent.
    socket.emit(RULES.textEvent, text, () => {
      this.base = text;
    });
  },

  up() {
    this.connected = true;
    if (this.outageBase === null) return;
    // The server hands over its latest text at once: wait for it before sending the phone's work.
    clearTimeout(this.graceTimer);
    this.graceTimer = setTimeout(() => {
      this.graceTimer = 0;
      this.schedule();
    }, RECONNECT_GRACE_MS);
    // The text from before the outage serves a PC that comes back late, not one that comes back tomorrow.
    clearTimeout(this.outageTimer);
    this.outageTimer = setTimeout(() => {
      this.outageBase = null;
      this.pcRejoined = false;
    }, 60000);
  },

  down() {
    this.connected = false;
    clearTimeout(this.sendTimer);
    clearTimeout(this.graceTimer);
    this.sendTimer = this.graceTimer = 0;
    clearTimeout(this.outageTimer);
    if (this.outageBase === null) this.outageBase = this.base;
  },

  // The PC's link (re)joined: what it writes next starts from what it had, not from the page's latest.
  pcGreeted() {
    if (this.outageBase !== null) this.pcRejoined = true;
  },

  received(text) {
    const current = view.text.value;
    const against = this.pcRejoined ? this.outageBase : this.base;
    // An emptied field is not a text of the user's: the PC's replaces it, as it always did.
    const merged = current === against || current === "" ? text : mergeTexts(against, current, text);
    // The PC's side has been heard from: the outage is over.
    this.pcRejoined = false;
    if (this.connected) this.outageBase = null;
    this.base = text;
    replaceField(merged);
    if (merged !== text) this.schedule();
    if (merged !== current) badges.textArrived();
  },
};

// What the link tells: the page paired (the merging code is wanted now), the link up or down, the PC's app
// joining again, and a text from the PC.
hear("paired", () => loadDiffs());
hear("connected", () => sync.up());
hear("disconnected", () => sync.down());
hear("greeted", () => sync.pcGreeted());
hear("text", (text) => sync.received(text));

// A browser may put back what the field held before a reload: that is no text of the user's now (the
// server sends the shared one at once), and merged it would double.
view.text.value = "";
view.text.addEventListener("input", () => sync.schedule());

// The clipboard API needs a secure context, which a page on the local network over plain HTTP is not:
// there a copy of a selection does the job. The selection is made in a read-only copy of the text off the
// screen, so that the field does not take focus (which would raise the keyboard).
const copyNote = noteFor(view.copyResult);
async function copyText() {
  const text = view.text.value;
  if (!text) {
    copyNote("Nothing to copy yet");
    return;
  }
  if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
    try {
      await navigator.clipboard.writeText(text);
      copyNote("Copied");
      return;
    } catch (error) {
      // fall through to the selection copy
    }
  }
  const scratch = el("textarea", "visually-hidden");
  scratch.value = text;
  scratch.readOnly = true;
  scratch.setAttribute("aria-hidden", "true");
  scratch.tabIndex = -1;
  document.body.appendChild(scratch);
  scratch.focus({ preventScroll: true });
  scratch.setSelectionRange(0, text.length);
  let copied = false;
  try {
    copied = document.execCommand("copy");
  } catch (error) {
    copied = false;
  }
  scratch.remove();
  view.copy.focus({ preventScroll: true });
  copyNote(copied ? "Copied" : "Copy did not work here: select the text and use your phone's Copy");
}
view.copy.addEventListener("click", copyText);
