// The phone's page: the PC's offered files, sending files to the PC, and the shared text.
// Names and texts come from other devices: they only ever go into the page as text (textContent, value).
"use strict";

(function () {
  const FILES_EVERY_MS = 1500;     // a change on the PC shows within 2 s
  const PAGE_SIZE = 100;           // rows added per "Show more": 100,000 offered files stay smooth
  const PC_GREETING = "Client Connected";

  const $ = (id) => document.getElementById(id);
  const view = {
    pcName: $("pc-name"),
    linkState: $("link-state"),
    linkStateText: $("link-state-text"),
    paired: $("paired"),
    unpaired: $("unpaired"),
    offline: $("offline"),
    pairDetail: $("pair-detail"),
    fileList: $("file-list"),
    filesCount: $("files-count"),
    filterBox: $("filter-box"),
    filter: $("filter"),
    showMore: $("show-more"),
    filesEmpty: $("files-empty"),
    filesNoMatch: $("files-nomatch"),
    filesError: $("files-error"),
    pickFiles: $("pick-files"),
    pickCamera: $("pick-camera"),
    uploadList: $("upload-list"),
    text: $("shared-text"),
    copy: $("copy-text"),
    copyResult: $("copy-result"),
    pcApp: $("pc-app"),
  };

  // ---- small helpers ----

  function el(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function icon(path) {
    const svg = document.createElementNS("http://www.w3.org/2000/svg", "svg");
    svg.setAttribute("viewBox", "0 0 24 24");
    svg.setAttribute("aria-hidden", "true");
    const shape = document.createElementNS("http://www.w3.org/2000/svg", "path");
    shape.setAttribute("d", path);
    shape.setAttribute("fill", "currentColor");
    svg.appendChild(shape);
    return svg;
  }
  const DOWNLOAD_ICON = "M11 4h2v8.2l3.3-3.3 1.4 1.4L12 16l-5.7-5.7 1.4-1.4 3.3 3.3zM5 18h14v2H5z";
  const CLOSE_ICON = "M6.4 5 12 10.6 17.6 5 19 6.4 13.4 12l5.6 5.6-1.4 1.4-5.6-5.6L6.4 19 5 17.6l5.6-5.6L5 6.4z";

  // Decimal units, as the PC and the phone's own file manager count: 4,000,000 bytes are "4.0 MB".
  function formatSize(bytes) {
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

  const dateFormat = new Intl.DateTimeFormat(undefined, { dateStyle: "medium", timeStyle: "short" });
  const timeFormat = new Intl.DateTimeFormat(undefined, { timeStyle: "short" });

  function extensionOf(name) {
    const dot = name.lastIndexOf(".");
    return dot > 0 && name.length - dot <= 5 ? name.slice(dot + 1) : "";
  }

  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // ---- which view the page shows ----

  let pairedShown = false;

  function setLinkState(state, text) {
    view.linkState.dataset.state = state;
    view.linkStateText.textContent = text;
  }

  function showUnpaired(detail) {
    view.paired.hidden = true;
    view.offline.hidden = true;
    view.unpaired.hidden = false;
    view.pairDetail.textContent = detail || "";
    view.pcName.textContent = "Not connected";
    $("eyebrow").textContent = "Norva";
    setLinkState("unpaired", "Not paired");
    stopAll();
  }

  function showOffline() {
    view.paired.hidden = true;
    view.unpaired.hidden = true;
    view.offline.hidden = false;
    setLinkState("offline", "Can't reach the PC");
  }

  function showPaired(name) {
    view.pcName.textContent = name;
    document.title = name + " · Norva";
    view.unpaired.hidden = true;
    view.offline.hidden = true;
    view.paired.hidden = false;
    pairedShown = true;
  }

  // A refusal that means this phone is not (or no longer) paired.
  function pairingLost(status) {
    if (status === 401) {
      showUnpaired("");
      return true;
    }
    if (status === 429) {
      showUnpaired("Too many wrong pairing codes came from this phone. Wait a minute, then scan the code again.");
      return true;
    }
    return false;
  }

  // ---- start ----

  let stopped = false;
  function stopAll() {
    stopped = true;
    if (socket) socket.disconnect();
    for (const upload of uploads) upload.cancel("Not paired any more");
  }

  // The name, the list and the text link are asked for at once: on a slow network every round trip shows.
  // A refusal of any of them turns the page to the pairing view.
  async function start() {
    connectSocket();
    pollFiles();
    for (let attempt = 0; !stopped; attempt++) {
      let answer;
      try {
        answer = await fetch("/api/info", { cache: "no-store", credentials: "same-origin" });
      } catch (error) {
        answer = null;
      }
      if (answer && pairingLost(answer.status)) return;
      if (answer && answer.ok) {
        const info = await answer.json();
        showPaired(String(info.name || "Your PC"));
        return;
      }
      showOffline();
      await sleep(Math.min(1000 * 2 ** attempt, 8000));
    }
  }

  // ---- On this PC ----

  const files = {
    all: [],        // as the server lists them, with a lower-case name for the filter
    lastBody: null, // the list is re-drawn only when the server's answer changed
    tag: null,      // the server's tag for that answer: an unchanged list comes back as a bodiless 304
    shown: PAGE_SIZE,
    timer: 0,
  };

  async function pollFiles() {
    clearTimeout(files.timer);
    if (stopped) return;
    if (document.visibilityState === "hidden") return; // resumed by visibilitychange
    try {
      const headers = files.tag ? { "If-None-Match": files.tag } : {};
      const answer = await fetch("/api/files", { cache: "no-store", credentials: "same-origin", headers });
      if (pairingLost(answer.status)) return;
      const unchanged = answer.status === 304 && files.lastBody !== null;
      if (!answer.ok && !unchanged) throw new Error("status " + answer.status);
      const body = unchanged ? files.lastBody : await answer.text();
      if (!unchanged) files.tag = answer.headers.get("ETag");
      view.filesError.hidden = true;
      if (body !== files.lastBody) {
        files.lastBody = body;
        files.all = JSON.parse(body).map((file) => ({
          id: String(file.id),
          name: String(file.name),
          size: Number(file.size) || 0,
          modified: Number(file.modified) || 0,
          lower: String(file.name).toLowerCase(),
        }));
        renderFiles();
      }
    } catch (error) {
      view.filesError.textContent = "The list could not be refreshed. Trying again…";
      view.filesError.hidden = false;
    }
    if (!stopped) files.timer = setTimeout(pollFiles, FILES_EVERY_MS);
  }

  document.addEventListener("visibilitychange", () => {
    if (document.visibilityState === "visible" && pairedShown && !stopped) pollFiles();
  });

  function matchingFiles() {
    const query = view.filter.value.trim().toLowerCase();
    return query ? files.all.filter((file) => file.lower.includes(query)) : files.all;
  }

  function fileRow(file) {
    const row = el("li", "file");
    row.appendChild(el("span", "file-kind", extensionOf(file.name) || "file")).setAttribute("aria-hidden", "true");
    const meta = el("div", "file-meta");
    meta.appendChild(el("span", "file-name", file.name));
    // Size and date tell apart files that share a name.
    const when = file.modified ? " · " + dateFormat.format(new Date(file.modified)) : "";
    meta.appendChild(el("span", "file-details", formatSize(file.size) + when));
    row.appendChild(meta);
    const link = el("a", "button download");
    link.href = "/api/files/" + encodeURIComponent(file.id);
    link.setAttribute("download", file.name);
    link.setAttribute("aria-label", "Download " + file.name + ", " + formatSize(file.size));
    link.appendChild(icon(DOWNLOAD_ICON));
    row.appendChild(link);
    return row;
  }

  function renderFiles() {
    const total = files.all.length;
    const matches = matchingFiles();
    const visible = matches.slice(0, files.shown);
    const rows = document.createDocumentFragment();
    for (const file of visible) rows.appendChild(fileRow(file));
    view.fileList.replaceChildren(rows);
    view.filesCount.textContent = total === 1 ? "1 file" : total.toLocaleString() + " files";
    view.filesEmpty.hidden = total !== 0;
    view.filterBox.hidden = total < 2;
    view.filesNoMatch.hidden = total === 0 || matches.length !== 0;
    const left = matches.length - visible.length;
    view.showMore.hidden = left <= 0;
    view.showMore.textContent = "Show more (" + left.toLocaleString() + " more)";
  }

  let filterTimer = 0;
  view.filter.addEventListener("input", () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(() => {
      files.shown = PAGE_SIZE;
      renderFiles();
    }, files.all.length > 5000 ? 120 : 0);
  });
  view.showMore.addEventListener("click", () => {
    files.shown += PAGE_SIZE;
    renderFiles();
  });

  // ---- Send to PC ----

  const uploads = new Set();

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

  // Refusals that retrying cannot fix: the message to show instead.
  function refusalText(status, serverMessage) {
    switch (status) {
      case 507: return "The PC has no room for this file.";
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
      return typeof body.error === "string" ? body.error : "";
    } catch (error) {
      return "";
    }
  }

  class Upload {
    constructor(file) {
      this.file = file;
      this.id = null;
      this.offset = 0;       // bytes the server holds for sure
      this.sent = 0;         // including what is on its way
      this.request = null;
      this.cancelled = false;
      this.finished = false;
      this.rate = 0;
      this.samples = [];
      // Settles when the upload is cancelled, so that a wait before a retry ends at once.
      this.whenCancelled = new Promise((resolve) => (this.settleCancel = resolve));
      this.discarding = null;
      this.buildRow();
      uploads.add(this);
    }

    buildRow() {
      this.row = el("li", "upload");
      this.row.dataset.state = "waiting";
      this.nameLabel = el("span", "upload-name", this.file.name);
      this.row.appendChild(this.nameLabel);
      this.cancelButton = el("button", "button cancel");
      this.cancelButton.type = "button";
      this.cancelButton.setAttribute("aria-label", "Cancel sending " + this.file.name);
      this.cancelButton.appendChild(icon(CLOSE_ICON));
      this.cancelButton.addEventListener("click", () => this.cancel("Cancelled"));
      this.row.appendChild(this.cancelButton);
      this.progress = el("progress");
      this.progress.max = Math.max(this.file.size, 1);
      this.progress.value = 0;
      this.progress.setAttribute("aria-label", "Progress of " + this.file.name);
      this.row.appendChild(this.progress);
      this.status = el("span", "upload-status", "Waiting…");
      this.row.appendChild(this.status);
      view.uploadList.prepend(this.row);
    }

    setState(state, text) {
      this.row.dataset.state = state;
      this.status.textContent = text;
    }

    cancel(why) {
      if (this.finished) return;
      this.cancelled = true;
      this.finished = true;
      if (this.request) this.request.abort();
      this.discard();
      this.setState("failed", why);
      this.cancelButton.remove();
      uploads.delete(this);
      this.settleCancel();
    }

    // The PC forgets a cancelled upload and its partial file at once, instead of at its day-old cleanup.
    discard() {
      if (!this.id) return; // not started yet: run() discards it once the server has named it
      this.discarding = fetch("/api/uploads/" + encodeURIComponent(this.id), {
        method: "DELETE",
        credentials: "same-origin",
        keepalive: true,
      }).catch(() => {});
      this.id = null;
    }

    fail(text) {
      this.finished = true;
      this.setState("failed", text);
      this.cancelButton.remove();
      uploads.delete(this);
    }

    done(savedAs) {
      this.finished = true;
      this.progress.value = this.progress.max;
      this.setState("done", "Sent · saved on the PC as " + savedAs);
      this.cancelButton.remove();
      uploads.delete(this);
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

    async begin() {
      const answer = await fetch("/api/uploads", {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        credentials: "same-origin",
        body: JSON.stringify({ name: this.file.name, size: this.file.size }),
      });
      if (answer.status === 201) {
        const body = await answer.json();
        this.id = String(body.id);
        this.offset = Number(body.offset) || 0;
        return true;
      }
      return this.refused(answer);
    }

    // Where to continue: the bytes the server holds, whatever this page believed it had sent.
    async resumePoint() {
      const answer = await fetch("/api/uploads/" + encodeURIComponent(this.id), {
        cache: "no-store",
        credentials: "same-origin",
      });
      if (answer.ok) {
        this.offset = Number((await answer.json()).offset) || 0;
        return true;
      }
      if (answer.status === 404) {
        this.id = null; // the server forgot it (a day-old partial file): start over
        this.offset = 0;
        return true;
      }
      return this.refused(answer);
    }

    // False for a refusal that ends the upload; throws for one worth retrying. (A 429 here is the PC's
    // limit on uploads open at once, not the pairing's: a paired phone's token is never throttled.)
    async refused(answer) {
      if (answer.status !== 429 && pairingLost(answer.status)) return false;
      const message = refusalText(answer.status, await errorMessage(answer));
      if (message) {
        this.fail(message);
        return false;
      }
      throw new Error("status " + answer.status);
    }

    // One PUT of everything from the server's offset on; resolves with its status and JSON body.
    put() {
      return new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        this.request = request;
        request.open("PUT", "/api/uploads/" + encodeURIComponent(this.id));
        request.setRequestHeader("Upload-Offset", String(this.offset));
        request.responseType = "text";
        const start = this.offset;
        request.upload.onprogress = (event) => this.noteProgress(start + event.loaded);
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
        request.send(this.file.slice(this.offset));
      });
    }

    // Sends the file until it is done, refused or cancelled; a cancel's request to forget it has ended too.
    async run() {
      await this.send();
      await this.discarding;
    }

    async send() {
      let failures = 0;
      while (!this.finished) {
        try {
          if (!this.id) {
            this.setState("starting", "Starting…");
            if (!(await this.begin())) return;
            if (this.cancelled) return this.discard();
          } else if (failures > 0) {
            if (!(await this.resumePoint())) return;
            if (!this.id) continue;
          }
          if (this.finished) return;
          const { status, body } = await this.put();
          this.request = null;
          if (status === 200 && body.done) {
            this.done(String(body.name || this.file.name));
            return;
          }
          if (status === 200 || status === 409) {
            // The server says where it stands; continue from there at once.
            if (typeof body.offset === "number") this.offset = body.offset;
            failures = 0;
            continue;
          }
          if (status !== 429 && pairingLost(status)) return;
          const message = refusalText(status, typeof body.error === "string" ? body.error : "");
          if (message) {
            this.fail(message);
            return;
          }
          throw new Error("status " + status);
        } catch (error) {
          this.request = null;
          if (this.finished) return;
          failures++;
          // Retries for as long as the page is open: a restarted server or a phone back in Wi-Fi range picks
          // the upload up from the bytes the server holds.
          const wait = Math.min(500 * 2 ** Math.min(failures - 1, 5), 10000) * (0.75 + Math.random() * 0.5);
          this.setState("retrying", "Connection lost · resuming in " + Math.ceil(wait / 1000) + " s…");
          await Promise.race([sleep(wait), this.whenCancelled]);
        }
      }
    }
  }

  function sendFiles(list) {
    for (const file of Array.from(list)) queued.push(new Upload(file));
    startQueued();
  }
  for (const input of [view.pickFiles, view.pickCamera]) {
    input.addEventListener("change", () => {
      sendFiles(input.files);
      input.value = ""; // the same file may be picked again
    });
  }

  // ---- Shared text ----

  let socket = null;

  function connectSocket() {
    if (typeof io !== "function") {
      setLinkState("offline", "Text sync unavailable");
      return;
    }
    // The server speaks WebSocket only; the pairing cookie goes with the handshake.
    socket = io({ transports: ["websocket"] });
    socket.on("connect", () => setLinkState("connected", "Connected"));
    socket.on("disconnect", (reason) => {
      if (stopped) return;
      setLinkState("reconnecting", "Reconnecting…");
      // The server ended this phone's session itself (a new pairing code on the PC, for one).
      if (reason === "io server disconnect") recheckPairing();
    });
    socket.on("connect_error", (error) => {
      if (stopped) return;
      setLinkState("reconnecting", "Reconnecting…");
      if (!socket.active || /not paired/i.test(String(error && error.message))) recheckPairing();
    });
    socket.on("message", (text) => {
      if (typeof text !== "string") return;
      // The PC's app greets on every connection: that says the app is there, it is not a text to show.
      if (text === PC_GREETING) {
        view.pcApp.textContent = "PC app connected at " + timeFormat.format(new Date());
        return;
      }
      view.text.value = text;
    });
  }

  async function recheckPairing() {
    try {
      const answer = await fetch("/api/info", { cache: "no-store", credentials: "same-origin" });
      if (pairingLost(answer.status)) return;
    } catch (error) {
      // unreachable: the socket keeps trying on its own
    }
    if (socket && !socket.active && !stopped) {
      await sleep(2000);
      socket.connect();
    }
  }

  view.text.addEventListener("input", () => {
    const text = view.text.value;
    // Like the PC: emptying the field sends nothing, so it does not empty the other side.
    if (text === "" || !socket) return;
    socket.emit("message", text);
  });

  // The clipboard API needs a secure context, which a page on the local network over plain HTTP is not:
  // there a copy of the selection does the job.
  async function copyText() {
    const text = view.text.value;
    if (!text) {
      view.copyResult.textContent = "Nothing to copy yet";
      return;
    }
    if (window.isSecureContext && navigator.clipboard && navigator.clipboard.writeText) {
      try {
        await navigator.clipboard.writeText(text);
        view.copyResult.textContent = "Copied";
        return;
      } catch (error) {
        // fall through to the selection copy
      }
    }
    view.text.focus();
    view.text.select();
    view.text.setSelectionRange(0, text.length);
    let copied = false;
    try {
      copied = document.execCommand("copy");
    } catch (error) {
      copied = false;
    }
    view.copyResult.textContent = copied ? "Copied" : "Text selected: use your phone's Copy";
  }
  view.copy.addEventListener("click", copyText);

  start();
})();
