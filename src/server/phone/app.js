// The phone's page: the PC's offered files, sending files to the PC, and the shared text.
// Names and texts come from other devices: they only ever go into the page as text (textContent, value).
"use strict";

(function () {
  // What the page shares with the PC and the server (rules.js, written by the build).
  const RULES = window.NORVA_RULES;
  const FILES_EVERY_MS = 1500;     // a change on the PC shows within 2 s
  const LIST_ANSWER_MS = 5000;     // a look at the list unanswered for this long failed
  const PAGE_SIZE = 100;           // rows added per "Show more": 100,000 offered files stay smooth
  const PC_GREETING = RULES.pcGreeting;
  const UNREACHABLE_AFTER_MS = 3000; // a blip is not worth a banner; a PC gone for this long is
  const TEXT_SEND_EVERY_MS = 100;  // at most one text message per this while typing; the last state is sent
  const RECONNECT_GRACE_MS = 250;  // after a reconnection the server's latest text comes at once: wait for it
  const NOTE_CLEARS_AFTER_MS = 4000;
  const UNREACHABLE_TEXT =
    "Can't reach the PC. Check that sharing is on in Norva Desktop and that this phone is on the same Wi-Fi.";

  const $ = (id) => document.getElementById(id);
  const view = {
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
    uploadList: $("upload-list"),
    clearFinished: $("clear-finished"),
    text: $("shared-text"),
    copy: $("copy-text"),
    copyResult: $("copy-result"),
    pcApp: $("pc-app"),
    announce: $("announce"),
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
  const RETRY_ICON = "M12 5V2L7.5 6.5 12 11V7a5 5 0 1 1-5 5H5a7 7 0 1 0 7-7z";

  // Text that changes only when it differs: a live region re-reads every write, even of the same words.
  function setText(node, text) {
    if (node.textContent !== text) node.textContent = text;
  }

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

  // One status region says what a screen reader user must hear of: an upload's start, end or failure.
  function announce(text) {
    view.announce.textContent = text;
  }

  // A short note beside a button ("Copied") that goes away on its own.
  function noteFor(node) {
    let timer = 0;
    return (text) => {
      clearTimeout(timer);
      node.textContent = text;
      if (text) timer = setTimeout(() => (node.textContent = ""), NOTE_CLEARS_AFTER_MS);
    };
  }

  function remembered(key) {
    try {
      return window.localStorage.getItem(key);
    } catch (error) {
      return null; // storage off (a private tab on some phones): the page simply forgets
    }
  }
  function remember(key, value) {
    try {
      window.localStorage.setItem(key, value);
    } catch (error) {
      // as above
    }
  }

  // ---- which view the page shows, and whether the PC can be reached ----

  let pairedShown = false;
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

  function showPaired(name) {
    pcName = name;
    document.title = name + " · Norva";
    view.unpaired.hidden = true;
    view.paired.hidden = false;
    pairedShown = true;
    layout.apply();
    reach.update();
    loadDiffs();
  }

  // A refusal that means this phone is not (or no longer) paired.
  function pairingLost(status) {
    if (status === 401) {
      showUnpaired(refusedCode ? NOT_CURRENT_CODE : "");
      return true;
    }
    if (status === 429) {
      showUnpaired(TOO_MANY_CODES);
      return true;
    }
    return false;
  }
  const TOO_MANY_CODES = "Too many wrong pairing codes came from this phone. Wait a minute, then scan the code again.";

  // The PC counts as reachable while the text link is up or the last look at its list got an answer. When
  // neither holds for a few seconds, the page says so at the top, marks the list as out of date and holds
  // its downloads (a tap would only fail); everything comes back on its own.
  const reach = {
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
      if (stopped) return;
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
      } else if (pairedShown) {
        setHeader("Norva · connected PC", pcName);
        document.title = pcName + " · Norva";
        if (this.socketUp) setLinkState("connected", "Connected");
        else setLinkState("reconnecting", this.everReached ? "Reconnecting…" : "Connecting…");
      }
      markListStale(unreachable);
    },
  };

  // ---- the three parts: tabs on a phone held upright, side by side where the screen is wide ----

  const PANELS = ["files", "send", "text"];
  const layout = {
    narrow: window.matchMedia("(max-width: 39.99rem)"),
    current: PANELS.includes(remembered("norva.panel")) ? remembered("norva.panel") : "files",
    tabs: Array.from(view.tabs.querySelectorAll("[role=tab]")),
    panels: Array.from(view.paired.querySelectorAll("[data-panel]")),

    apply() {
      const tabbed = this.narrow.matches && pairedShown;
      view.tabs.hidden = !tabbed;
      if (tabbed) document.body.dataset.tabs = "";
      else delete document.body.dataset.tabs;
      for (const tab of this.tabs) {
        const selected = tab.dataset.panel === this.current;
        tab.setAttribute("aria-selected", String(selected));
        tab.tabIndex = selected ? 0 : -1;
      }
      for (const panel of this.panels) {
        const current = panel.dataset.panel === this.current;
        if (current) panel.dataset.current = "";
        else delete panel.dataset.current;
        // Tab panels only while there are tabs; on a wide screen they are plain sections.
        if (tabbed) {
          panel.setAttribute("role", "tabpanel");
          panel.setAttribute("aria-labelledby", "tab-" + panel.dataset.panel);
        } else {
          panel.removeAttribute("role");
          panel.setAttribute("aria-labelledby", panel.dataset.panel + "-title");
        }
      }
      if (this.current === "text") badges.textSeen();
      if (this.current === "send") badges.sendSeen();
    },

    show(name, focusTab) {
      this.current = name;
      remember("norva.panel", name);
      this.apply();
      window.scrollTo(0, 0);
      if (focusTab) this.tabs.find((tab) => tab.dataset.panel === name).focus();
    },

    visible(name) {
      return !(this.narrow.matches && pairedShown) || this.current === name;
    },
  };
  for (const tab of layout.tabs) {
    tab.addEventListener("click", () => layout.show(tab.dataset.panel, false));
    // The keys of a tab list: arrows move along it, Home and End go to its ends.
    tab.addEventListener("keydown", (event) => {
      const at = PANELS.indexOf(tab.dataset.panel);
      const to = { ArrowRight: at + 1, ArrowLeft: at - 1, Home: 0, End: PANELS.length - 1 }[event.key];
      if (to === undefined) return;
      event.preventDefault();
      layout.show(PANELS[(to + PANELS.length) % PANELS.length], true);
    });
  }
  layout.narrow.addEventListener("change", () => layout.apply());

  // What each tab shows of its part while another one is open.
  const badges = {
    node: { files: $("badge-files"), send: $("badge-send"), text: $("badge-text") },
    spoken: { files: $("spoken-files"), send: $("spoken-send"), text: $("spoken-text") },
    failedUnseen: false,
    textUnseen: false,

    set(name, text, spoken, alert) {
      const badge = this.node[name];
      badge.hidden = !text;
      setText(badge, text);
      if (alert) badge.dataset.alert = "";
      else delete badge.dataset.alert;
      setText(this.spoken[name], spoken ? ", " + spoken : "");
    },
    files(total) {
      this.set("files", total ? total.toLocaleString() : "", total === 1 ? "1 file" : total.toLocaleString() + " files");
    },
    send() {
      let active = 0;
      for (const upload of uploads) if (!upload.finished) active++;
      if (active) this.set("send", String(active), active + " being sent", false);
      else if (this.failedUnseen) this.set("send", "!", "a file was not sent", true);
      else this.set("send", "", "", false);
    },
    sendFailed() {
      if (!layout.visible("send")) this.failedUnseen = true;
      this.send();
    },
    sendSeen() {
      this.failedUnseen = false;
      this.send();
    },
    textArrived() {
      if (layout.visible("text")) return;
      this.textUnseen = true;
      this.set("text", "•", "new text from the PC", false);
    },
    textSeen() {
      this.textUnseen = false;
      this.set("text", "", "", false);
    },
  };

  // ---- start ----

  let stopped = false;
  function stopAll() {
    stopped = true;
    clearTimeout(reach.timer);
    if (socket) socket.disconnect();
    for (const upload of uploads) upload.cancel("Not paired any more");
  }

  // The address bar still holds a pairing code only when the PC did not take it (a taken one is swapped
  // for the cookie by a redirect). The code leaves the bar; the refusal of the page's first request says
  // why (429 after too many wrong codes).
  const refusedCode = new URLSearchParams(window.location.search).has("k");
  if (refusedCode) window.history.replaceState(null, "", "/");
  const NOT_CURRENT_CODE = "The code this page was opened with is not the PC's current one. Scan the code the PC shows now.";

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
        reach.reached();
        showPaired(String(info.name || "Your PC"));
        return;
      }
      reach.lost();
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
    rows: new Map(), // file id -> its row, kept across refreshes so that focus and scrolling stay put
    stale: false,
    groups: new Map(), // folder id -> its name, number of files and size
    open: new Set(),   // the folders opened here
  };

  async function pollFiles() {
    clearTimeout(files.timer);
    if (stopped) return;
    if (document.visibilityState === "hidden") return; // resumed by visibilitychange
    try {
      const headers = files.tag ? { "If-None-Match": files.tag } : {};
      // A PC that went away without a word (asleep, off the Wi-Fi) leaves a request hanging: it counts as
      // unanswered after a while, so the page can say so.
      const answer = await fetch("/api/files?groups=1", {
        cache: "no-store", credentials: "same-origin", headers, signal: AbortSignal.timeout(LIST_ANSWER_MS),
      });
      if (pairingLost(answer.status)) return;
      const unchanged = answer.status === 304 && files.lastBody !== null;
      if (!answer.ok && !unchanged) throw new Error("status " + answer.status);
      const body = unchanged ? files.lastBody : await answer.text();
      if (!unchanged) files.tag = answer.headers.get("ETag");
      view.filesError.hidden = true;
      reach.poll(true);
      if (body !== files.lastBody) {
        files.lastBody = body;
        const listed = JSON.parse(body);
        files.groups = new Map((listed.groups || []).map((group) => [String(group.id), {
          id: String(group.id),
          name: String(group.name),
          files: Number(group.files) || 0,
          size: Number(group.size) || 0,
        }]));
        files.all = (listed.files || []).map((file) => {
          const group = file.group === undefined ? "" : String(file.group);
          const folder = files.groups.has(group) && file.folder ? String(file.folder) : "";
          return {
            id: String(file.id),
            name: String(file.name),
            size: Number(file.size) || 0,
            modified: Number(file.modified) || 0,
            group: files.groups.has(group) ? group : "",
            folder,
            // The filter finds a file by its name or by the folders it sits in.
            lower: (folder ? folder + "/" : "").toLowerCase() + String(file.name).toLowerCase(),
          };
        });
        renderFiles();
      }
    } catch (error) {
      if (stopped) return;
      reach.poll(false);
      // The banner speaks for a PC that is gone; this line is for a list that alone failed.
      view.filesError.textContent = "The list could not be refreshed. Trying again…";
      view.filesError.hidden = reach.unreachable;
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

  function fileDetails(file) {
    // Size and date tell apart files that share a name; so does the folder a file sits in.
    const when = file.modified ? " · " + dateFormat.format(new Date(file.modified)) : "";
    return (file.folder ? file.folder + " · " : "") + formatSize(file.size) + when;
  }

  function setDownloadable(link, enabled) {
    // Already so: a refresh touches nothing.
    if (link.hasAttribute("href") === enabled && link.hasAttribute("aria-disabled") !== enabled) return;
    if (enabled) {
      link.href = link.dataset.href;
      link.removeAttribute("aria-disabled");
      link.removeAttribute("role");
    } else {
      link.removeAttribute("href"); // a link without an address does nothing when tapped
      link.setAttribute("role", "link");
      link.setAttribute("aria-disabled", "true");
    }
  }

  function fileRow(file) {
    const row = el("li", "file");
    row.appendChild(el("span", "file-kind", extensionOf(file.name) || "file")).setAttribute("aria-hidden", "true");
    const meta = el("div", "file-meta");
    meta.appendChild(el("span", "file-name", file.name));
    meta.appendChild(el("span", "file-details", fileDetails(file)));
    row.appendChild(meta);
    const link = el("a", "button download");
    link.dataset.href = "/api/files/" + encodeURIComponent(file.id);
    link.setAttribute("download", file.name);
    link.setAttribute("aria-label", "Download " + file.name + ", " + formatSize(file.size));
    link.appendChild(icon(DOWNLOAD_ICON));
    setDownloadable(link, !files.stale);
    row.appendChild(link);
    row.file = file;
    row.details = meta.lastChild;
    row.link = link;
    if (file.group) row.classList.add("in-group");
    return row;
  }

  const FOLDER_ICON = "M3 6.5A2.5 2.5 0 0 1 5.5 4H10l2 2h6.5A2.5 2.5 0 0 1 21 8.5v9a2.5 2.5 0 0 1-2.5 2.5h-13A2.5 2.5 0 0 1 3 17.5z";
  const ZIP_ICON = "M6 2h8l6 6v12a2 2 0 0 1-2 2H6a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2zm7 1.5V9h5.5zM9 4v2h2V4zm0 3v2h2V7zm0 3v2h2v-2zm-1 4v4h4v-4zm1.5 1.5h1v1h-1z";

  function groupDetails(group) {
    return (group.files === 1 ? "1 file" : group.files.toLocaleString() + " files") + " · " + formatSize(group.size);
  }

  // A folder from the PC: one row that opens into its files, with its files as one ZIP beside it.
  function groupRow(group) {
    const row = el("li", "file group");
    const toggle = el("button", "group-toggle");
    toggle.type = "button";
    toggle.setAttribute("aria-expanded", "false");
    const kind = el("span", "file-kind folder-kind");
    kind.appendChild(icon(FOLDER_ICON));
    toggle.appendChild(kind);
    const meta = el("span", "file-meta");
    meta.appendChild(el("span", "file-name", group.name));
    meta.appendChild(el("span", "file-details", groupDetails(group)));
    toggle.appendChild(meta);
    toggle.addEventListener("click", () => {
      if (files.open.has(group.id)) files.open.delete(group.id);
      else files.open.add(group.id);
      renderFiles();
    });
    row.appendChild(toggle);
    const link = el("a", "button download");
    link.dataset.href = "/api/folders/" + encodeURIComponent(group.id) + ".zip";
    link.setAttribute("download", group.name + ".zip");
    link.setAttribute("aria-label", "Download all of " + group.name + " as ZIP, " + formatSize(group.size));
    link.appendChild(icon(ZIP_ICON));
    row.appendChild(link);
    setDownloadable(link, !files.stale);
    row.file = { id: "g:" + group.id, name: group.name, size: group.size, modified: group.files };
    row.toggle = toggle;
    row.details = meta.lastChild;
    row.link = link;
    return row;
  }

  // Inside an open folder, before its files: the whole folder as one ZIP.
  function zipRow(group) {
    const row = el("li", "zip-all in-group");
    const link = el("a", "button secondary wide");
    link.dataset.href = "/api/folders/" + encodeURIComponent(group.id) + ".zip";
    link.setAttribute("download", group.name + ".zip");
    link.appendChild(icon(DOWNLOAD_ICON));
    link.appendChild(el("span", "", "Download all as ZIP"));
    link.appendChild(el("span", "zip-size", formatSize(group.size)));
    setDownloadable(link, !files.stale);
    row.appendChild(link);
    row.file = { id: "z:" + group.id, name: group.name, size: group.size, modified: 0 };
    row.link = link;
    return row;
  }

  // The row for `file`, reused when the list had it: the same id keeps the same node, so the row a finger or
  // a screen reader is on stays where it is. A file whose size or date changed gets its details redone.
  function rowFor(entry) {
    if (entry.kind === "group" || entry.kind === "zip") return groupRowFor(entry);
    const file = entry;
    let row = files.rows.get(file.id);
    if (row && (row.file.name !== file.name || row.file.folder !== file.folder)) row = null;
    if (!row) {
      row = fileRow(file);
      files.rows.set(file.id, row);
    } else if (row.file.size !== file.size || row.file.modified !== file.modified) {
      row.details.textContent = fileDetails(file);
      row.link.setAttribute("aria-label", "Download " + file.name + ", " + formatSize(file.size));
      row.file = file;
    }
    setDownloadable(row.link, !files.stale);
    return row;
  }

  function groupRowFor({ kind, group }) {
    const key = (kind === "group" ? "g:" : "z:") + group.id;
    let row = files.rows.get(key);
    if (row && row.file.name !== group.name) row = null;
    if (!row) {
      row = kind === "group" ? groupRow(group) : zipRow(group);
      files.rows.set(key, row);
    } else if (row.file.size !== group.size || (kind === "group" && row.file.modified !== group.files)) {
      if (row.details) row.details.textContent = groupDetails(group);
      row.file = { ...row.file, size: group.size, modified: group.files };
    }
    if (row.toggle) row.toggle.setAttribute("aria-expanded", String(files.open.has(group.id)));
    setDownloadable(row.link, !files.stale);
    return row;
  }

  // What the list shows, in order: loose files, and each folder as a row at the place of its first file,
  // followed by its files when it is open. A filter shows the matching files themselves.
  function listedEntries(matches, filtering) {
    if (filtering || files.groups.size === 0) return matches;
    const entries = [];
    const placed = new Set();
    for (const file of matches) {
      if (!file.group) {
        entries.push(file);
        continue;
      }
      if (placed.has(file.group)) continue;
      placed.add(file.group);
      const group = files.groups.get(file.group);
      entries.push({ kind: "group", group });
      if (files.open.has(group.id)) {
        entries.push({ kind: "zip", group });
        for (const member of matches) if (member.group === group.id) entries.push(member);
      }
    }
    return entries;
  }

  // Puts `wanted` in the list in that order, moving as few nodes as possible: a node that is already in its
  // place is never taken out, so it keeps focus, and rows added at the end are only appended.
  function placeRows(wanted) {
    const list = view.fileList;
    const keep = new Set(wanted);
    for (const child of Array.from(list.children)) if (!keep.has(child)) child.remove();
    let cursor = list.firstElementChild;
    for (const row of wanted) {
      if (row === cursor) {
        cursor = cursor.nextElementSibling;
        continue;
      }
      list.insertBefore(row, cursor);
    }
  }

  function renderFiles() {
    const total = files.all.length;
    const matches = matchingFiles();
    const filtering = view.filter.value.trim() !== "";
    const entries = listedEntries(matches, filtering);
    const visible = entries.length > files.shown ? entries.slice(0, files.shown) : entries;
    const focusedRow = document.activeElement && document.activeElement.closest("#file-list > li");
    placeRows(visible.map(rowFor));
    // Rows of files no longer offered are forgotten; the others stay ready for the filter.
    if (files.rows.size > visible.length * 2 + PAGE_SIZE) {
      const offered = new Set(files.all.map((file) => file.id));
      for (const id of files.groups.keys()) offered.add("g:" + id).add("z:" + id);
      for (const id of files.rows.keys()) if (!offered.has(id)) files.rows.delete(id);
    }
    // A focused row that went away hands focus to the list's heading rather than to the page's end.
    if (focusedRow && !focusedRow.isConnected) focusListHeading();

    setText(view.filesCount, filtering
      ? matches.length.toLocaleString() + " of " + total.toLocaleString() + " files"
      : total === 1 ? "1 file" : total.toLocaleString() + " files");
    badges.files(total);
    view.filesEmpty.hidden = total !== 0;
    view.filterBox.hidden = total < 2 && !view.filter.value;
    view.filesNoMatch.hidden = total === 0 || matches.length !== 0;
    const left = entries.length - visible.length;
    view.showMore.hidden = left <= 0;
    setText(view.showMore, "Show more (" + left.toLocaleString() + " more)");
  }

  function focusListHeading() {
    const heading = $("files-title");
    heading.tabIndex = -1;
    heading.focus();
  }

  function markListStale(stale) {
    if (files.stale === stale) return;
    files.stale = stale;
    if (stale) view.fileList.dataset.stale = "";
    else delete view.fileList.dataset.stale;
    view.filesStale.hidden = !stale || files.all.length === 0;
    if (stale) view.filesError.hidden = true;
    for (const row of view.fileList.children) setDownloadable(row.link, !stale);
  }

  let filterTimer = 0;
  view.filter.addEventListener("input", () => {
    clearTimeout(filterTimer);
    filterTimer = setTimeout(() => {
      files.shown = PAGE_SIZE;
      renderFiles();
    }, files.all.length > 2000 ? 120 : 0);
  });
  // The new rows are appended; focus goes to the first of them when the button itself goes away.
  view.showMore.addEventListener("click", () => {
    const before = view.fileList.children.length;
    files.shown += PAGE_SIZE;
    renderFiles();
    if (view.showMore.hidden) {
      const first = view.fileList.children[before];
      if (first) first.link.focus();
    }
  });

  // ---- Send to PC ----

  const uploads = new Set(); // every row shown, finished or not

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

  // Files go in slices of a few MiB, each read once, hashed, then sent.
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
      return typeof body.error === "string" ? body.error : "";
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
      this.ahead = null;
      this.hasher = null;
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
      this.setState(state, text);
      updateClearFinished(); // before the buttons change: focus may go to it
      this.setActions(state === "failed" ? "retry" : "none");
      announce(spoken);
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

    // A failed file starts again from the bytes the PC still holds for it, or from its start.
    retry() {
      if (!this.finished || this.cancelled) return;
      this.reset();
      queued.push(this);
      badges.send();
      updateClearFinished();
      startQueued();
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

    started() {
      if (this.announced) return;
      this.announced = true;
      announce("Sending " + this.file.name);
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
        const body = await answer.json();
        if (body.done === true) {
          // It landed: only the answer to its last slice was lost on the way.
          this.done(String(body.name || this.file.name), body.verified === true);
          return false;
        }
        this.offset = Number(body.offset) || 0;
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

    // ---- the SHA-256 of what is sent, carried across slices and retries ----

    async resetHash() {
      this.hasher = null;
      this.hashedTo = 0;
      this.checkpoints = []; // [position, the hash's saved state there], at the start of the last few slices
      if (!this.sha) return;
      try {
        const hasher = await this.sha.createSHA256();
        hasher.init();
        this.hasher = hasher;
      } catch (error) {
        this.sha = null; // WebAssembly refused here: the file goes unverified, as from an older page
      }
    }

    // Brings the hash to cover exactly the file's first `offset` bytes: from the nearest state kept at or
    // before it, reading again only what lies between (a PUT that broke off inside its slice).
    async hashUpTo(offset) {
      if (!this.hasher) return;
      if (this.hashedTo > offset) {
        const kept = this.checkpoints.filter(([at]) => at <= offset).pop();
        if (kept) {
          this.hasher.load(kept[1]);
          this.hashedTo = kept[0];
          this.checkpoints = this.checkpoints.filter(([at]) => at <= kept[0]);
        } else {
          this.hasher.init();
          this.hashedTo = 0;
          this.checkpoints = [];
        }
      }
      while (this.hashedTo < offset) {
        const end = Math.min(offset, this.hashedTo + SLICE_BYTES);
        this.hasher.update(new Uint8Array(await this.file.slice(this.hashedTo, end).arrayBuffer()));
        this.hashedTo = end;
      }
    }

    // The slice from `at`: read once, hashed, then sent from those same bytes. The last one carries the
    // whole file's digest. Without hashing, the slice goes straight from the file.
    async prepareSlice(at) {
      const end = Math.min(at + SLICE_BYTES, this.file.size);
      if (!this.hasher) return { at, end, body: this.file.slice(at, end), digest: null };
      await this.hashUpTo(at);
      const bytes = new Uint8Array(await this.file.slice(at, end).arrayBuffer());
      this.checkpoints.push([at, this.hasher.save()]);
      if (this.checkpoints.length > 3) this.checkpoints.shift();
      this.hasher.update(bytes);
      this.hashedTo = end;
      let digest = null;
      if (end === this.file.size) {
        // digest() closes the hash; it is brought back to where it stood, so that the last slice can be sent
        // again (or found already held) after a broken PUT.
        const state = this.hasher.save();
        digest = base64Of(this.hasher.digest("binary"));
        this.hasher.load(state);
      }
      // A Blob of the bytes: Chromium sends one far faster than the bare array.
      return { at, end, body: new Blob([bytes]), digest };
    }

    // The slice to send from `offset`: the one read ahead while the last PUT was on its way, when it fits.
    async sliceAt(offset) {
      if (this.ahead) {
        const ahead = await this.ahead;
        this.ahead = null;
        if (ahead && ahead.at === offset) return ahead;
      }
      return this.prepareSlice(offset);
    }

    // One PUT of one slice; resolves with its status and JSON body. While it is on its way, the next slice
    // is read and hashed, so that hashing costs the upload next to no time.
    put(slice) {
      return new Promise((resolve, reject) => {
        const request = new XMLHttpRequest();
        this.request = request;
        request.open("PUT", "/api/uploads/" + encodeURIComponent(this.id));
        request.setRequestHeader("Upload-Offset", String(slice.at));
        if (slice.digest) request.setRequestHeader("Upload-Digest", "sha-256=" + slice.digest);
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
        if (slice.end < this.file.size) this.ahead = this.prepareSlice(slice.end).catch(() => null);
      });
    }

    // Sends the file until it is done, refused or cancelled; a cancel's request to forget it has ended too.
    async run() {
      badges.send();
      await this.send();
      await this.discarding;
    }

    async send() {
      // Without the hashing code (it failed to load) the file goes as an older page sent it: unverified.
      this.sha = await loadHashing();
      if (!this.hasher) await this.resetHash();
      // A retried upload the PC still holds asks where it stands before sending.
      let failures = this.id ? 1 : 0;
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
          this.started();
          const slice = await this.sliceAt(this.offset);
          if (this.finished) return;
          const { status, body } = await this.put(slice);
          this.request = null;
          if (status === 200 && body.done) {
            this.done(String(body.name || this.file.name), body.verified === true);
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
            await this.resetHash();
            this.setState("retrying", "The file arrived damaged · sending it again…");
            continue;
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
    badges.send();
    startQueued();
  }
  for (const input of [view.pickFiles, view.pickCamera]) {
    input.addEventListener("change", () => {
      sendFiles(input.files);
      input.value = ""; // the same file may be picked again
    });
  }

  // Finished rows (sent, stopped or failed) go; the ones still on their way stay.
  view.clearFinished.addEventListener("click", () => {
    for (const upload of Array.from(uploads)) {
      if (!upload.finished) continue;
      upload.row.remove();
      uploads.delete(upload);
    }
    badges.sendSeen();
    updateClearFinished();
    view.pickFiles.focus();
  });

  // ---- Shared text ----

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

  let socket = null;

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

  function connectSocket() {
    if (typeof io !== "function") {
      setLinkState("offline", "Text sync unavailable");
      return;
    }
    // The server speaks WebSocket only; the pairing cookie goes with the handshake.
    socket = io({ transports: ["websocket"] });
    socket.on("connect", () => {
      sync.up();
      reach.reached();
      reach.socket(true);
    });
    socket.on("disconnect", (reason) => {
      if (stopped) return;
      sync.down();
      reach.socket(false);
      // The server ended this phone's session itself (a new pairing code on the PC, for one).
      if (reason === "io server disconnect") recheckPairing();
    });
    socket.on("connect_error", (error) => {
      if (stopped) return;
      reach.socket(false);
      if (!socket.active || /not paired/i.test(String(error && error.message))) recheckPairing();
    });
    socket.on(RULES.textEvent, (text) => {
      if (typeof text !== "string") return;
      // The PC's app greets on every connection: that says the app is there, it is not a text to show.
      if (text === PC_GREETING) {
        setText(view.pcApp, "PC app connected at " + timeFormat.format(new Date()));
        sync.pcGreeted();
        return;
      }
      sync.received(text);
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

  layout.apply();
  start();
})();
