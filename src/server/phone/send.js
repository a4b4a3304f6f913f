// Send to PC: files picked on the phone, sent in slices that resume where they broke off, each checked by
// its SHA-256 once on the PC.
import { RULES, hear, view, el, icon, CLOSE_ICON, RETRY_ICON, setText, formatSize, sleep, announce } from "./core.js";
import { badges } from "./panels.js";
import { pairingLost } from "./link.js";

// The keys of the PC's answers about an upload.
const KEY = {
  id: RULES.uploadKeyId,
  name: RULES.uploadKeyName,
  size: RULES.uploadKeySize,
  offset: RULES.uploadKeyOffset,
  done: RULES.uploadKeyDone,
  verified: RULES.uploadKeyVerified,
  error: RULES.errorKey,
};

// Where they land on the PC, by the name the PC gives that folder.
view.receivedFolder.textContent = RULES.receivedFolder;

const uploads = new Set(); // every row shown, finished or not
badges.countSending = () => {
  let active = 0;
  for (const upload of uploads) if (!upload.finished) active++;
  return active;
};
// Whether the link to the PC is up, and a promise that settles when it comes back: uploads that wait for
// the PC go on at that moment, not at the end of their wait.
let linkUp = false;
const NO_LINK_RETRY_MS = 30000;
let linkBack = null;
let settleLinkBack = () => {};
function renewLinkBack() {
  linkBack = new Promise((resolve) => (settleLinkBack = resolve));
}
renewLinkBack();
hear("connected", () => {
  linkUp = true;
  settleLinkBack();
  renewLinkBack();
});
hear("disconnected", () => {
  linkUp = false;
});

// Uploads that start or end within a moment of each other are told in one announcement ("3 files
// sending"), so a screen reader is not talked over by its own news; one alone is told by its name.
const TOGETHER_MS = 400;
const together = { sending: [], sent: [], timer: 0 };
function tellTogether(kind, name) {
  together[kind].push(name);
  if (!together.timer) together.timer = setTimeout(tellNow, TOGETHER_MS);
}
function tellNow() {
  together.timer = 0;
  const said = [];
  const [sending, sent] = [together.sending.splice(0), together.sent.splice(0)];
  if (sending.length === 1) said.push("Sending " + sending[0]);
  else if (sending.length > 1) said.push(sending.length + " files sending");
  if (sent.length === 1) said.push("Sent " + sent[0] + " to the PC");
  else if (sent.length > 1) said.push(sent.length + " files sent to the PC");
  if (said.length) announce(said.join(". "));
}

// No longer paired: nothing more goes.
hear("stopped", () => {
  for (const upload of uploads) upload.cancel("Not paired any more");
});

// At most this many uploads are under way at once, each from asking the PC for it to its last byte; the
// others wait their turn in the order they were picked. The PC refuses a phone that keeps many open.
const UPLOADS_AT_ONCE = 4;
const queued = [];
let underWay = 0;

function startQueued() {
  while (underWay < UPLOADS_AT_ONCE && queued.length > 0) {
    const upload = queued.shift();
    if (upload.finished) continue; // cancelled while it waited: the PC never heard of it
    underWay++;
    upload.run().finally(() => {
      underWay--;
      startQueued();
    });
  }
}

// Files go in slices of a few MiB, each straight from the file.
const SLICE_BYTES = 8 * 1024 * 1024;

// SHA-256 from hash-wasm (vendor/hash-wasm: WebAssembly, which the page's policy allows and nothing
// more), fetched with the first upload. Plain JavaScript hashing was measured at a quarter of its speed.
let hashing = null;
function loadHashing() {
  if (!hashing) {
    hashing = new Promise((resolve) => {
      const script = document.createElement("script");
      script.src = "/vendor/hash-wasm/sha256.umd.min.js";
      script.onload = () => resolve(window.hashwasm && window.hashwasm.createSHA256 ? window.hashwasm : null);
      script.onerror = () => resolve(null);
      document.head.appendChild(script);
    });
  }
  return hashing;
}

function base64Of(bytes) {
  let text = "";
  for (let i = 0; i < bytes.length; i++) text += String.fromCharCode(bytes[i]);
  return btoa(text);
}

// A file's SHA-256, worked out in one read of the file of its own beside the slices on their way: each slice
// then goes straight from the file, as fast as an unhashed one, and only the last waits for the digest it
// carries. Which slices were sent again after a break changes nothing of it. A file changed while it was
// sent fails the PC's check (422) and is sent once more from its start, read again.
class FileDigest {
  constructor(file, sha) {
    this.stopped = false;
    this.reader = null;
    this.failed = false;
    this.allowed = 0; // how far into the file it may read for now
    this.wake = null;
    this.finished = false; // the digest is known
    this.result = this.read(file, sha).then((digest) => {
      this.finished = true;
      return digest;
    }, (error) => {
      this.failed = true;
      throw error;
    });
    this.result.catch(() => {}); // a digest nobody waits for (the upload cancelled) fails quietly
  }

  // The digest; null where this browser cannot hash (WebAssembly refused, no file streams): the file then
  // goes unverified, as from an older page.
  async read(file, sha) {
    let hasher = null;
    try {
      hasher = await sha.createSHA256();
      hasher.init();
      if (this.stopped) throw new Error("stopped");
      this.reader = file.stream().getReader();
    } catch (error) {
      if (this.stopped) throw error;
      return null;
    }
    let read = 0;
    for (;;) {
      while (read >= this.allowed && !this.stopped) await new Promise((resolve) => (this.wake = resolve));
      if (this.stopped) throw new Error("stopped");
      const { done, value } = await this.reader.read();
      if (this.stopped) throw new Error("stopped");
      if (done) break;
      hasher.update(value);
      read += value.length;
    }
    return base64Of(hasher.digest("binary"));
  }

  // It reads a little ahead of the slices on their way, not more: Chromium was seen to hold a slice's
  // upload back until a read of the same file racing ahead had ended.
  allow(upTo) {
    this.allowed = Math.max(this.allowed, upTo);
    if (this.wake) this.wake();
  }

  // Reads no more of the file (the upload was cancelled, or the file must be read again).
  stop() {
    if (this.stopped || this.finished) return; // a digest known stays good for a Retry
    this.stopped = true;
    this.failed = true;
    if (this.wake) this.wake();
    if (this.reader) this.reader.cancel().catch(() => {});
  }
}

// Refusals that retrying at once cannot fix: the message to show instead.
function refusalText(status, serverMessage) {
  switch (status) {
    case 507: return "The PC has no room for this file.";
    case 403: return "The PC can't save files in its received folder (it may be read-only). Check that folder on the PC, then retry.";
    case 413: return "The PC refused this file: it is larger than it said.";
    case 400: return "The PC cannot store a file with this name.";
    case 415: return "The PC refused the request.";
    case 404: return null; // the upload was forgotten: start it again
    default:
      return status >= 400 && status < 500 && status !== 408 && status !== 409 && status !== 429
        ? "The PC refused this file" + (serverMessage ? ": " + serverMessage : ".")
        : null;
  }
}

async function errorMessage(answer) {
  try {
    const body = await answer.json();
    return typeof body[KEY.error] === "string" ? body[KEY.error] : "";
  } catch (error) {
    return "";
  }
}

function updateClearFinished() {
  let finished = 0;
  for (const upload of uploads) if (upload.finished) finished++;
  view.clearFinished.hidden = finished === 0;
}

class Upload {
  constructor(file) {
    this.file = file;
    this.id = null;
    this.buildRow();
    uploads.add(this);
    this.reset();
  }

  reset() {
    // Each start is a run of its own: a run that a cancel left waiting on the network, and that wakes
    // after a Retry started the next, stops there and touches nothing of the new one.
    this.runNumber = (this.runNumber || 0) + 1;
    this.offset = 0;       // bytes the server holds for sure
    this.sent = 0;         // including what is on its way
    this.request = null;
    this.cancelled = false;
    this.finished = false;
    this.announced = false;
    this.rate = 0;
    this.samples = [];
    // Settles when the upload is cancelled, so that a wait before a retry ends at once.
    this.whenCancelled = new Promise((resolve) => (this.settleCancel = resolve));
    this.discarding = null;
    this.damagedOnce = false;
    this.progress.value = 0;
    this.setState("waiting", "Waiting…");
    this.setActions("cancel");
  }

  buildRow() {
    this.row = el("li", "upload");
    this.nameLabel = el("span", "upload-name", this.file.name);
    this.row.appendChild(this.nameLabel);
    this.actions = el("div", "upload-actions");
    this.row.appendChild(this.actions);
    this.cancelButton = this.actionButton("cancel", "Cancel sending " + this.file.name, CLOSE_ICON,
      () => this.cancel("Cancelled"));
    this.retryButton = this.actionButton("retry", "Retry sending " + this.file.name, RETRY_ICON,
      () => this.retry());
    this.progress = el("progress");
    this.progress.max = Math.max(this.file.size, 1);
    this.progress.setAttribute("aria-label", "Progress of " + this.file.name);
    this.row.appendChild(this.progress);
    this.status = el("span", "upload-status");
    this.row.appendChild(this.status);
    view.uploadList.prepend(this.row);
  }

  actionButton(kind, label, path, onClick) {
    const button = el("button", "button round " + kind);
    button.type = "button";
    button.setAttribute("aria-label", label);
    button.appendChild(icon(path));
    button.addEventListener("click", onClick);
    return button;
  }

  // Which buttons the row offers: "cancel" while it runs, "retry" after a failure, none when it is over.
  setActions(which) {
    const wanted = which === "cancel" ? [this.cancelButton] : which === "retry" ? [this.retryButton] : [];
    // The button under a finger (or a screen reader) hands focus on to the one that replaces it.
    const hadFocus = this.actions.contains(document.activeElement);
    this.actions.replaceChildren(...wanted);
    if (hadFocus) (wanted[0] || view.clearFinished).focus();
  }

  setState(state, text) {
    this.row.dataset.state = state;
    setText(this.status, text);
  }

  // The end of an upload, whatever it was: the row stays until the user clears it.
  end(state, text, spoken) {
    this.finished = true;
    if (this.request) this.request.abort();
    if (this.digest && state !== "done") this.digest.stop();
    this.setState(state, text);
    updateClearFinished(); // before the buttons change: focus may go to it
    this.setActions(state === "failed" || state === "cancelled" ? "retry" : "none");
    if (state === "done") tellTogether("sent", this.file.name);
    else announce(spoken);
    this.settleCancel();
    if (state === "failed") badges.sendFailed();
    else badges.send();
  }

  // The user's own cancel is not an error: the row says so plainly.
  cancel(why) {
    if (this.finished) return;
    this.cancelled = true;
    this.discard();
    this.end("cancelled", why, "Stopped sending " + this.file.name);
  }

  // A failed file starts again from the bytes the PC still holds for it, or from its start; a cancelled one
  // from its start (the PC let go of it), without being picked again.
  retry() {
    if (!this.finished || this.row.dataset.state === "done") return;
    this.reset();
    queued.push(this);
    badges.send();
    updateClearFinished();
    startQueued();
  }

  // The PC forgets a cancelled upload and its partial file at once, instead of at its day-old cleanup.
  discard() {
    if (!this.id) return; // not started yet: run() discards it once the server has named it
    this.discarding = forget(this.id);
    this.id = null;
  }

  // A refusal or a last answer that comes after the user's own cancel changes nothing: cancelled it stays.
  fail(text) {
    if (this.finished) return;
    this.end("failed", text, "Could not send " + this.file.name + ". " + text);
  }

  // `verified`: the PC's SHA-256 of what landed is the same as this page's of the file.
  done(savedAs, verified) {
    if (this.finished) return;
    this.progress.value = this.progress.max;
    this.id = null;
    this.end("done", (verified ? "Sent · verified · saved on the PC as " : "Sent · saved on the PC as ") + savedAs,
      "Sent " + this.file.name + " to the PC");
  }

  // The pause before the next try: while the PC is away, until it is back ("Waiting for the PC…"); while it
  // is there, `ms` counted down on the row. Ends at once when the link comes back or the upload is cancelled.
  // A link that never comes (a network that lets pages through but not their WebSocket, or no Socket.IO
  // client) does not hold uploads for ever: after a while they try again anyway.
  async waitToResume(ms) {
    const until = performance.now() + ms;
    const atLatest = performance.now() + Math.max(ms, NO_LINK_RETRY_MS);
    const back = linkBack;
    let over = false;
    const done = Promise.race([back, this.whenCancelled]).then(() => (over = true));
    while (!over && (linkUp ? performance.now() < until : performance.now() < atLatest)) {
      if (!linkUp) this.setState("retrying", "Waiting for the PC…");
      else this.setState("retrying", "Connection lost · resuming in " + Math.ceil((until - performance.now()) / 1000) + " s…");
      const step = linkUp ? Math.min(1000, until - performance.now()) : 1000;
      await Promise.race([sleep(Math.max(step, 0)), done]);
    }
  }

  started() {
    if (this.announced) return;
    this.announced = true;
    tellTogether("sending", this.file.name);
  }

  // Bytes per second over the last few seconds: steady enough to read, quick to follow a change.
  noteProgress(sent) {
    const now = performance.now();
    this.sent = sent;
    this.samples.push([now, sent]);
    while (this.samples.length > 2 && now - this.samples[0][0] > 3000) this.samples.shift();
    const [then, before] = this.samples[0];
    if (now - then > 250) this.rate = ((sent - before) * 1000) / (now - then);
    this.progress.value = Math.min(sent, this.progress.max);
    const percent = this.file.size ? Math.floor((sent * 100) / this.file.size) : 100;
    this.setState("sending", percent + "% · " + formatSize(sent) + " of " + formatSize(this.file.size) +
      (this.rate > 0 ? " · " + formatSize(this.rate) + "/s" : ""));
  }

  async begin(run) {
    const answer = await fetch(RULES.uploadsRoute, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      credentials: "same-origin",
      body: JSON.stringify({ [KEY.name]: this.file.name, [KEY.size]: this.file.size }),
    });
    if (run !== this.runNumber) {
      // The PC opened it for a run that is over: it forgets it.
      if (answer.status === 201) forget(String((await answer.json())[KEY.id]));
      return false;
    }
    if (answer.status === 201) {
      const body = await answer.json();
      this.id = String(body[KEY.id]);
      this.offset = Number(body[KEY.offset]) || 0;
      return true;
    }
    return this.refused(answer);
  }

  // Where to continue: the bytes the server holds, whatever this page believed it had sent.
  async resumePoint(run) {
    const answer = await fetch(RULES.uploadRoute + encodeURIComponent(this.id), {
      cache: "no-store",
      credentials: "same-origin",
    });
    if (run !== this.runNumber) return false;
    if (answer.ok) {
      const body = await answer.json();
      if (run !== this.runNumber) return false;
      if (body[KEY.done] === true) {
        // It landed: only the answer to its last slice was lost on the way.
        this.done(String(body[KEY.name] || this.file.name), body[KEY.verified] === true);
        return false;
      }
      this.offset = Number(body[KEY.offset]) || 0;
      return true;
    }
    if (answer.status === 404) {
      this.id = null; // the server forgot it (a day-old partial file): start over
      this.offset = 0;
      return true;
    }
    return this.refused(answer);
  }

  // False for a refusal that ends the upload; throws for one worth retrying (the PC's limit on uploads
  // open at once among them).
  async refused(answer) {
    const error = await errorMessage(answer);
    if (pairingLost(answer.status, error)) return false;
    const message = refusalText(answer.status, error);
    if (message) {
      this.fail(message);
      return false;
    }
    throw new Error("status " + answer.status);
  }

  // ---- the SHA-256 of the file, read beside its slices ----

  // The digest's read, started once per file: again only after it failed, was stopped, or the PC found
  // the file damaged. Without the hashing code (it failed to load) the file goes unverified.
  startDigest() {
    if (!this.sha || (this.digest && !this.digest.failed)) return;
    this.digest = new FileDigest(this.file, this.sha);
  }

  // The slice from `at`, straight from the file; the last one carries the file's digest, once it is known.
  async sliceAt(at, run) {
    const end = Math.min(at + SLICE_BYTES, this.file.size);
    let digest = null;
    if (this.digest) this.digest.allow(end + 2 * SLICE_BYTES);
    if (this.digest && end === this.file.size) {
      digest = await this.digest.result; // a failed read throws: tried again after the usual pause
      this.stillRun(run);
    }
    return { at, end, body: this.file.slice(at, end), digest };
  }

  // A wait that a Retry overtook (the upload is the new run's now) goes no further.
  stillRun(run) {
    if (run !== this.runNumber) throw new Error("a run that is over");
  }

  // One PUT of one slice; resolves with its status and JSON body.
  put(slice) {
    return new Promise((resolve, reject) => {
      const request = new XMLHttpRequest();
      this.request = request;
      request.open("PUT", RULES.uploadRoute + encodeURIComponent(this.id));
      request.setRequestHeader(RULES.uploadOffsetHeader, String(slice.at));
      if (slice.digest) request.setRequestHeader(RULES.uploadDigestHeader, "sha-256=" + slice.digest);
      request.responseType = "text";
      request.upload.onprogress = (event) => this.noteProgress(slice.at + event.loaded);
      request.onload = () => {
        let body = {};
        try {
          body = JSON.parse(request.responseText || "{}");
        } catch (error) {
          body = {};
        }
        resolve({ status: request.status, body });
      };
      request.onerror = () => reject(new Error("connection lost"));
      request.onabort = () => reject(new Error("aborted"));
      request.ontimeout = () => reject(new Error("timed out"));
      request.send(slice.body);
    });
  }

  // Sends the file until it is done, refused or cancelled; a cancel's request to forget it has ended too.
  async run() {
    badges.send();
    await this.send(this.runNumber);
    await this.discarding;
  }

  async send(run) {
    const over = () => this.finished || run !== this.runNumber;
    // Without the hashing code (it failed to load) the file goes as an older page sent it: unverified.
    this.sha = await loadHashing();
    if (over()) return;
    // A retried upload the PC still holds asks where it stands before sending.
    let failures = this.id ? 1 : 0;
    while (!over()) {
      this.startDigest(); // again after a read of the file that failed
      try {
        if (!this.id) {
          this.setState("starting", "Starting…");
          if (!(await this.begin(run))) return;
          if (this.cancelled) return this.discard();
        } else if (failures > 0) {
          if (!(await this.resumePoint(run))) return;
          if (!this.id) continue;
        }
        if (over()) return;
        this.started();
        const slice = await this.sliceAt(this.offset, run);
        if (over()) return;
        const { status, body } = await this.put(slice);
        this.request = null;
        if (status === 200 && body[KEY.done]) {
          this.done(String(body[KEY.name] || this.file.name), body[KEY.verified] === true);
          return;
        }
        if (status === 422) {
          // The PC found the file damaged and dropped it: sent once more from the start, then given up.
          if (this.damagedOnce) {
            this.fail("This file was damaged on the way twice and was not saved. Send it again.");
            return;
          }
          this.damagedOnce = true;
          this.id = null;
          this.offset = 0;
          // The file is read again for its digest: it may have changed while it was sent.
          if (this.digest) this.digest.stop();
          this.digest = null;
          this.startDigest();
          this.setState("retrying", "The file arrived damaged · sending it again…");
          continue;
        }
        if (status === 200 || status === 409) {
          // The server says where it stands; continue from there at once.
          if (typeof body[KEY.offset] === "number") this.offset = body[KEY.offset];
          failures = 0;
          continue;
        }
        const error = typeof body[KEY.error] === "string" ? body[KEY.error] : "";
        if (pairingLost(status, error)) return;
        const message = refusalText(status, error);
        if (message) {
          this.fail(message);
          return;
        }
        throw new Error("status " + status);
      } catch (error) {
        this.request = null;
        if (over()) return;
        failures++;
        // Retries for as long as the page is open: a restarted server or a phone back in Wi-Fi range picks
        // the upload up from the bytes the server holds.
        const wait = Math.min(500 * 2 ** Math.min(failures - 1, 5), 10000) * (0.75 + Math.random() * 0.5);
        await this.waitToResume(wait);
      }
    }
  }
}

// The PC forgets an upload and its partial file at once, instead of at its day-old cleanup.
function forget(id) {
  return fetch(RULES.uploadRoute + encodeURIComponent(id), {
    method: "DELETE",
    credentials: "same-origin",
    keepalive: true,
  }).catch(() => {});
}

function sendFiles(list) {
  for (const file of Array.from(list)) queued.push(new Upload(file));
  badges.send();
  startQueued();
}
for (const input of [view.pickFiles, view.pickCamera]) {
  input.addEventListener("change", () => {
    sendFiles(input.files);
    input.value = ""; // the same file may be picked again
  });
}
// The pickers are buttons (Enter and Space press them, a screen reader's touch finds them) that open the
// system's picker through the file inputs behind them.
view.chooseFiles.addEventListener("click", () => view.pickFiles.click());
view.chooseCamera.addEventListener("click", () => view.pickCamera.click());

// Finished rows (sent, stopped or failed) go; the ones still on their way stay.
view.clearFinished.addEventListener("click", () => {
  for (const upload of Array.from(uploads)) {
    if (!upload.finished) continue;
    upload.row.remove();
    uploads.delete(upload);
  }
  badges.sendSeen();
  updateClearFinished();
  view.chooseFiles.focus();
});
