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
// versions are kept, the PC's first, for the user to settle (`combined` then says so).
function mergeTexts(base, ours, theirs) {
  if (ours === theirs || theirs === base) return { text: ours, combined: false };
  if (ours === base || !diffs()) return { text: theirs, combined: false };
  let combined = false;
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
    else {
      out += pcs + mine;
      combined = true;
    }
    at = end;
  }
  return { text: out + base.slice(at), combined };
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


// How far apart two texts are, cheaply, and how much of the first the second lacks: their common start and
// end taken off, what is left is split at a stretch both still share (found near where it would stand),
// and each side measured the same way. Edits in a few places cost about their size, wherever they are in
// a long text.
function distance(a, b, depth = 0) {
  const shorter = Math.min(a.length, b.length);
  let head = 0;
  while (head < shorter && a.charCodeAt(head) === b.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < shorter - head && a.charCodeAt(a.length - 1 - tail) === b.charCodeAt(b.length - 1 - tail)) tail++;
  const restA = a.slice(head, a.length - tail);
  const restB = b.slice(head, b.length - tail);
  const whole = { distance: Math.max(restA.length, restB.length), deleted: restA.length };
  if (depth >= 12 || restA.length < 256 || restB.length < 256) return whole;
  const at = (restA.length >> 1) - 16;
  const anchor = restA.slice(at, at + 32);
  const expected = Math.round((at * restB.length) / restA.length);
  const after = restB.indexOf(anchor, Math.max(0, expected - 64));
  const before = restB.lastIndexOf(anchor, expected + 64);
  const found = [after, before].filter((j) => j >= 0).sort((x, y) => Math.abs(x - expected) - Math.abs(y - expected));
  if (!found.length) return whole;
  const j = found[0];
  const left = distance(restA.slice(0, at), restB.slice(0, j), depth + 1);
  const right = distance(restA.slice(at), restB.slice(j), depth + 1);
  const split = { distance: left.distance + right.distance, deleted: left.deleted + right.deleted };
  return split.distance < whole.distance ? split : whole;
}

// How many characters tell two texts apart, and how many of the first's the second lost: exactly for
// short texts (through their character differences, once that code is loaded), cheaply for long ones.
// Nothing when the two share nothing: neither a start, an end, nor a stretch from the middle of what differs.
function editDistance(a, b) {
  const rough = distance(a, b);
  const differ = diffs();
  if (differ && a.length + b.length <= 4000) {
    const changes = differ.diff_main(a, b, false);
    const kept = changes.reduce((sum, [op, part]) => sum + (op === 0 ? part.length : 0), 0);
    if (kept < Math.min(4, a.length, b.length)) return null;
    const exact = differ.diff_levenshtein(changes);
    if (rough.distance <= exact) return rough;
    const deleted = changes.reduce((sum, [op, part]) => sum + (op === -1 ? part.length : 0), 0);
    return { distance: exact, deleted };
  }
  return rough.distance < Math.max(a.length, b.length) - 8 ? rough : null; // they share more than a few letters
}

// Whether two texts start or end with the same few characters.
function sharesEdge(a, b) {
  const edge = Math.min(4, a.length, b.length);
  return edge > 0 && (a.slice(0, edge) === b.slice(0, edge) || a.slice(-edge) === b.slice(-edge));
}

// What the page knows of the text it shares with the PC.
//
// The PC's app takes every text it is sent whole, and sends its whole text after each edit of its user.
// So each text that comes from the PC is one of the texts it last had (one of its own, one this page
// sent it, or an empty field: its screen starts empty each time it opens) plus what its user typed since.
// The page keeps the texts the PC may have had last (`known`) and merges a text from the PC against the
// nearest of them: that is the text the PC started from, however the messages crossed on the way, and
// whichever side came back first after an outage. What the field holds beyond it is the phone's work.
// Older texts drop out once the PC has surely moved past them: a text of the PC's came, or the server said
// it handed one of the page's to the PC's link a while ago.
//
// - A PC text typed into a freshly opened, empty screen is nearest to the empty text: it replaces the
//   field, as the PC's user meant; the phone's text stays one tap away ("Undo") until the next edit.
// - The PC's app greets each time its link joins (twice, at times): it may have missed what the page sent
//   meanwhile, so the field's text goes to it again.
// - An emptied field is a text too, and goes; a field that was never edited is not (a page just opened).
const KNOWN_TEXTS = 32;
const KNOWN_FOR_MS = 2000;
// Longer than a message takes from the PC to this page and back on a local network (a Wi-Fi round trip is
// tens of milliseconds, a few hundred at worst with power saving): a text of the page's that the PC's link
// was handed this long before a PC text arrived was in the PC's field before that text was written, and the
// texts before it are no base any more. Much longer, and a quick outage after a send would merge against an
// old text again.
const CROSSING_MS = 400;
// Texts that crossed on the way differ by what was typed in the moment between them: a few keystrokes.
const NEARLY_AS_NEAR = 8;
const sync = {
  known: [],         // {text, at, from: "pc" | "page", pcSince}: the texts the PC may have had, oldest first
  edited: false,     // the user changed the field since the page opened
  resend: false,     // the PC's app rejoined: the field's text goes even when the server holds it already
  lastSent: null,    // what the server holds: the last text it confirmed, or the last it sent here
  connected: false,
  graceTimer: 0,
  joinTimer: 0,
  sendTimer: 0,
  lastSendAt: -Infinity,
  undoText: null,    // the phone's text before the PC's replaced it whole
  pcHeard: null,     // the last text the PC is known to have had: one of its, or one of the page's it was handed
  everConnected: false,
  joining: false,    // the link has just (re)joined: the server's own copy of the text comes first

  remember(text, from) {
    const entry = { text, at: performance.now(), from, pcSince: null, pcHeard: null };
    this.known.push(entry);
    // Texts go once no PC text can start from them any more (long past any crossing), and the oldest go
    // first when there are many; but never the last text the PC surely had (while it is away the page may
    // send many, and that one is still the base its next text starts from), nor one the server never
    // answered for (its answer may have gone with the link, and the PC may have it).
    const sure = this.lastSure();
    const old = entry.at - KNOWN_FOR_MS;
    this.known = this.known.filter((e) => e.at >= old || e === sure || (e.from === "page" && e.pcHeard === null));
    while (this.known.length > KNOWN_TEXTS) this.known.splice(this.known[0] === sure ? 1 : 0, 1);
    return entry;
  },

  // The newest text the PC is known to have had: one of its own, or one of the page's it was handed.
  lastSure() {
    for (let i = this.known.length - 1; i >= 0; i--) {
      const entry = this.known[i];
      if (entry.from === "pc" || entry.pcHeard === true) return entry;
    }
    return null;
  },

  // The texts the PC may have started from, for a text of its that arrives now.
  candidates() {
    const now = performance.now();
    for (let i = this.known.length - 1; i >= 0; i--) {
      const entry = this.known[i];
      if (entry.from === "page" && entry.pcSince !== null && entry.pcSince < now - CROSSING_MS) {
        return this.known.slice(i);
      }
      if (entry.from === "pc") {
        // What the page sent shortly before it may have crossed that text on the way.
        const crossing = this.known.slice(0, i).filter((e) => e.from === "page" && e.at > entry.at - CROSSING_MS);
        return crossing.concat(this.known.slice(i));
      }
    }
    return this.known.slice();
  },

  // The text the PC started from when it wrote `text`: the nearest of those it may have had, the newest of
  // equals; of two as near, one the PC surely had beats one the server said it was not there for. The
  // empty text (a freshly opened screen) when it is nearer than any, or `text` keeps nothing of any of them.
  // Nearness alone can pick a text of the page's that crossed the PC's on the way, one the PC never had:
  // `text` then looks as if the PC had removed what that text added, where from the text before it the PC
  // only added. So when `text` lost a few keystrokes of the nearest, of the texts a few keystrokes from
  // that one, the one it lost least of.
  baseOf(text) {
    const candidates = this.candidates();
    const changes = candidates.map((entry) => editDistance(entry.text, text));
    let best = -1;
    let bestUnheard = false;
    for (let i = candidates.length - 1; i >= 0; i--) {
      if (changes[i] === null) continue;
      const unheard = candidates[i].from === "page" && candidates[i].pcHeard === false;
      const d = changes[i].distance;
      if (best < 0 || d < changes[best].distance || (d === changes[best].distance && bestUnheard && !unheard)) {
        best = i;
        bestUnheard = unheard;
      }
    }
    // A freshly opened screen: the PC's text keeps next to nothing of any text it may have had, not even
    // a start or an end (a PC user who deleted most of the text kept its start or its end).
    if (best < 0 || (changes[best].distance >= text.length && !sharesEdge(candidates[best].text, text))) return "";
    if (changes[best].deleted === 0 || changes[best].deleted > NEARLY_AS_NEAR) return candidates[best].text;
    let chosen = best;
    for (let i = candidates.length - 1; i >= 0; i--) {
      if (changes[i] === null || changes[i].deleted >= changes[chosen].deleted) continue;
      const apart = editDistance(candidates[i].text, candidates[best].text);
      if (apart !== null && apart.distance <= NEARLY_AS_NEAR) chosen = i;
    }
    return candidates[chosen].text;
  },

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
    if (!this.connected || !socket.connected) return;
    if (text === "" && !this.edited) return; // a page just opened has no text of its own yet
    if (text === this.lastSent && !this.resend) return;
    this.resend = false;
    this.lastSendAt = performance.now();
    const entry = this.remember(text, "page");
    // The server confirms each text once it holds it, and says whether the PC's link was handed it; texts
    // come back in the order they were sent.
    socket.emit(RULES.textEvent, text, (pcHeard) => {
      this.lastSent = text;
      entry.pcHeard = pcHeard === true;
      if (pcHeard === true) {
        entry.pcSince = performance.now();
        this.pcHeard = text;
      }
    });
  },

  up() {
    this.connected = true;
    this.lastSent = null;
    // The server's copy comes at once after joining, if it holds one: a text after this is the PC's.
    this.joining = true;
    clearTimeout(this.joinTimer);
    this.joinTimer = setTimeout(() => (this.joining = false), 4 * RECONNECT_GRACE_MS);
    if (!this.everConnected) {
      this.everConnected = true;
      if (!this.edited) return;
    }
    // Back after an outage: the server hands over its latest text at once; wait for it before sending
    // the phone's work, which it may not have (the page typed offline, or the server started again).
    clearTimeout(this.graceTimer);
    this.graceTimer = setTimeout(() => {
      this.graceTimer = 0;
      this.schedule();
    }, RECONNECT_GRACE_MS);
  },

  down() {
    this.connected = false;
    clearTimeout(this.sendTimer);
    clearTimeout(this.graceTimer);
    this.sendTimer = this.graceTimer = 0;
  },

  // The PC's app (re)joined: it may not have seen what the page sent while it was away. (Its screen opened
  // again starts empty, as it should: a text it had is not handed to it again.)
  pcGreeted() {
    const text = view.text.value;
    if ((!this.edited && text === "") || text === this.pcHeard) return;
    this.resend = true;
    this.schedule();
  },

  typed() {
    this.edited = true;
    this.undoText = null;
    showUndo(false);
    this.schedule();
  },

  received(text) {
    const current = view.text.value;
    // The first text after joining is the one the server holds, handed to every page that joins: when it
    // is one of this page's own, the PC has not been shown to have it, and it is no text of the PC's.
    const joined = this.joining;
    this.joining = false;
    const lastOwn = this.known.findLast((entry) => entry.from === "page");
    if (joined && lastOwn && lastOwn.text === text) {
      this.lastSent = text;
      if (current !== text) this.schedule();
      return;
    }
    const base = this.baseOf(text);
    this.lastSent = text; // what the server holds now
    this.pcHeard = text;
    this.remember(text, "pc");
    let merged;
    let combined = false;
    if (!this.edited && current === "") {
      merged = text; // nothing of the user's yet
    } else if (base === "" && text !== "" && current !== "") {
      // The PC's user typed into a freshly opened screen: the PC's text, whole.
      merged = text;
      this.undoText = current;
      mergeNote("The PC's text replaced yours");
    } else {
      const result = mergeTexts(base, current, text);
      merged = result.text;
      combined = result.combined;
    }
    replaceField(merged);
    showUndo(this.undoText !== null && merged === text);
    if (combined) mergeNote("Your text and the PC's were combined");
    if (merged !== text) this.schedule();
    if (merged !== current) badges.textArrived();
  },

  undo() {
    if (this.undoText === null) return;
    const text = this.undoText;
    this.undoText = null;
    showUndo(false);
    replaceField(text);
    this.edited = true;
    this.schedule();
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
view.text.addEventListener("input", () => sync.typed());

// What the user hears of a merge: that two versions now stand side by side, or the way back to the phone's
// text after the PC's replaced it.
const mergeNote = noteFor(view.mergeResult);
function showUndo(shown) {
  view.undoText.hidden = !shown;
}
view.undoText.addEventListener("click", () => sync.undo());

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
