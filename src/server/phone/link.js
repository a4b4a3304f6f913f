// The link to the PC: whether this phone is paired, whether the PC can be reached, and the Socket.IO
// connection that carries the shared text and what the PC tells the page.
import { RULES, session, tell, PC_GREETING, UNREACHABLE_AFTER_MS, view, setText, timeFormat, sleep } from "./core.js";
import { layout } from "./panels.js";

export let socket = null;

let pcName = "";

function setLinkState(state, text) {
  if (view.linkState.dataset.state !== state) view.linkState.dataset.state = state;
  setText(view.linkStateText, text);
}

// The header names the PC only while the page is in touch with it.
function setHeader(eyebrow, name) {
  setText(view.eyebrow, eyebrow);
  setText(view.pcName, name);
}

function showUnpaired(detail) {
  view.paired.hidden = true;
  view.tabs.hidden = true;
  delete document.body.dataset.tabs;
  view.unreachable.hidden = true;
  view.unpaired.hidden = false;
  view.pairDetail.textContent = detail || "";
  setHeader("Norva", "Not connected");
  document.title = "Norva";
  setLinkState("unpaired", "Not paired");
  stopAll();
}

export function showPaired(name) {
  pcName = name;
  document.title = name + " · Norva";
  view.unpaired.hidden = true;
  view.paired.hidden = false;
  session.paired = true;
  layout.apply();
  reach.update();
  tell("paired");
}

// A refusal that means this phone is not (or no longer) paired. A 429 is the pairing's (too many wrong
// codes) unless its error says it is the PC's limit on uploads open at once (`error`: the refusal's own).
export function pairingLost(status, error) {
  if (status === 401) {
    showUnpaired(refusedCode ? NOT_CURRENT_CODE : "");
    return true;
  }
  if (status === 429 && error !== RULES.tooManyUploads) {
    showUnpaired(TOO_MANY_CODES);
    return true;
  }
  return false;
}
const TOO_MANY_CODES = "Too many wrong pairing codes came from this phone. Wait a minute, then scan the code again.";

// The PC counts as reachable while the text link is up or the last look at its list got an answer. When
// neither holds for a few seconds, the page says so at the top, marks the list as out of date and holds
// its downloads (a tap would only fail); everything comes back on its own.
export const reach = {
  socketUp: false,
  pollOk: true,
  everReached: false,
  since: 0,        // when both went quiet
  timer: 0,
  unreachable: false,

  socket(up) {
    this.socketUp = up;
    this.update();
  },
  poll(ok) {
    this.pollOk = ok;
    this.update();
  },
  reached() {
    this.everReached = true;
    this.pollOk = true;
    this.update();
  },
  lost() {
    this.pollOk = false;
    this.update();
  },

  update() {
    if (session.stopped) return;
    const quiet = !this.socketUp && !this.pollOk;
    clearTimeout(this.timer);
    if (!quiet) {
      this.since = 0;
      this.show(false);
      return;
    }
    if (!this.since) this.since = performance.now();
    const left = UNREACHABLE_AFTER_MS - (performance.now() - this.since);
    if (left <= 0) this.show(true);
    else this.timer = setTimeout(() => this.update(), left);
  },

  show(unreachable) {
    this.unreachable = unreachable;
    view.unreachable.hidden = !unreachable;
    if (unreachable) {
      setHeader("Norva", "PC not reachable");
      setLinkState("offline", "Can't reach the PC");
      setText(view.pcApp, "");
      document.title = "Norva";
    } else if (session.paired) {
      setHeader("Norva · connected PC", pcName);
      document.title = pcName + " · Norva";
      if (this.socketUp) setLinkState("connected", "Connected");
      else setLinkState("reconnecting", this.everReached ? "Reconnecting…" : "Connecting…");
    }
    tell("reach", unreachable);
  },
};


function stopAll() {
  session.stopped = true;
  clearTimeout(reach.timer);
  if (socket) socket.disconnect();
  tell("stopped");
}

// The address bar still holds a pairing code only when the PC did not take it (a taken one is swapped
// for the cookie by a redirect). The code leaves the bar; the refusal of the page's first request says
// why (429 after too many wrong codes).
const refusedCode = new URLSearchParams(window.location.search).has("k");
if (refusedCode) window.history.replaceState(null, "", "/");
const NOT_CURRENT_CODE = "The code this page was opened with is not the PC's current one. Scan the code the PC shows now.";

export function connectSocket() {
  if (typeof io !== "function") {
    setLinkState("offline", "Text sync unavailable");
    return;
  }
  // The server speaks WebSocket only; the pairing cookie goes with the handshake.
  socket = io({ transports: ["websocket"] });
  socket.on("connect", () => {
    reach.reached();
    reach.socket(true);
    tell("connected");
  });
  socket.on("disconnect", (reason) => {
    if (session.stopped) return;
    reach.socket(false);
    tell("disconnected");
    // The server ended this phone's session itself (a new pairing code on the PC, for one).
    if (reason === "io server disconnect") recheckPairing();
  });
  socket.on("connect_error", (error) => {
    if (session.stopped) return;
    reach.socket(false);
    if (!socket.active || /not paired/i.test(String(error && error.message))) recheckPairing();
  });
  socket.on(RULES.offeredEvent, (tag) => {
    if (typeof tag === "string") tell("offered", tag);
  });
  socket.on(RULES.textEvent, (text) => {
    if (typeof text !== "string") return;
    // The PC's app greets on every connection: that says the app is there, it is not a text to show.
    if (text === PC_GREETING) {
      setText(view.pcApp, "PC app connected at " + timeFormat.format(new Date()));
      tell("greeted");
      return;
    }
    tell("text", text);
  });
}

async function recheckPairing() {
  try {
    const answer = await fetch(RULES.infoRoute, { cache: "no-store", credentials: "same-origin" });
    if (pairingLost(answer.status)) return;
  } catch (error) {
    // unreachable: the socket keeps trying on its own
  }
  if (socket && !socket.active && !session.stopped) {
    await sleep(2000);
    socket.connect();
  }
}
