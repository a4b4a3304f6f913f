// On this PC: the files the PC offers, as a list to filter and download from.
import { $, RULES, session, hear, FILES_EVERY_MS, LIST_ANSWER_MS, PAGE_SIZE, view, el, icon, DOWNLOAD_ICON, setText, formatSize, dateFormat, extensionOf, announce } from "./core.js";
import { badges } from "./panels.js";
import { pairingLost, reach } from "./link.js";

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
  asking: false,     // a look is under way
  again: false,      // another look was asked for meanwhile
};

// The list is asked for when the page opens, each time its link to the PC (re)connects, and when the PC
// says its offered files changed: nothing on a clock while that link is up, so an idle phone's radio
// sleeps. Only while the link is down, or after a look that failed, does the page look again every little
// while.
export async function refreshFiles() {
  clearTimeout(files.timer);
  if (session.stopped) return;
  if (document.visibilityState === "hidden") return; // resumed by visibilitychange
  if (files.asking) {
    files.again = true;
    return;
  }
  files.asking = true;
  let failed = false;
  try {
    const headers = files.tag ? { "If-None-Match": files.tag } : {};
    // A PC that went away without a word (asleep, off the Wi-Fi) leaves a request hanging: it counts as
    // unanswered after a while, so the page can say so.
    const answer = await fetch(RULES.filesRoute + "?groups=1", {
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
    failed = true;
    if (!session.stopped) {
      reach.poll(false);
      // The banner speaks for a PC that is gone; this line is for a list that alone failed.
      view.filesError.textContent = "The list could not be refreshed. Trying again…";
      view.filesError.hidden = reach.unreachable;
    }
  } finally {
    files.asking = false;
  }
  if (session.stopped) return;
  if (files.again) {
    files.again = false;
    refreshFiles();
  } else if (failed || !reach.socketUp) {
    files.timer = setTimeout(refreshFiles, FILES_EVERY_MS);
  }
}

// The PC's offered files changed: their list has `tag` now (the tag of its uncompressed copy).
function offeredChanged(tag) {
  const held = files.tag ? files.tag.replace(/-gz"$/, '"') : null;
  if (tag !== held) refreshFiles();
}

hear("offered", offeredChanged);
// What changed while the link was down is told by no event: one look as it comes back. Without it no change
// is told: the list is looked at every little while until it is back.
hear("connected", refreshFiles);
hear("disconnected", refreshFiles);
hear("reach", (unreachable) => markListStale(unreachable));

document.addEventListener("visibilitychange", () => {
  if (document.visibilityState === "visible" && session.paired && !session.stopped) refreshFiles();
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

const UNAVAILABLE = "Not available while the PC is away";
// A download's name as it is said: "Download IMG_0001.jpg, 2.1 MB", and why it cannot be pressed now.
function nameDownload(link, label) {
  link.dataset.label = label;
  link.setAttribute("aria-label", link.hasAttribute("aria-disabled") ? label + ". " + UNAVAILABLE : label);
}

function setDownloadable(link, enabled) {
  // Already so: a refresh touches nothing.
  if (link.hasAttribute("href") === enabled && link.hasAttribute("aria-disabled") !== enabled) return;
  if (enabled) {
    link.href = link.dataset.href;
    link.removeAttribute("aria-disabled");
    link.removeAttribute("role");
    link.removeAttribute("title");
  } else {
    link.removeAttribute("href"); // a link without an address does nothing when tapped
    link.setAttribute("role", "link");
    link.setAttribute("aria-disabled", "true");
    link.title = UNAVAILABLE;
  }
  if (link.dataset.label) nameDownload(link, link.dataset.label);
}

// A tap on a download says so on its row for a few seconds ("Downloading…"); a second tap meanwhile starts
// no second download.
const DOWNLOAD_SHOWN_MS = 4000;
function downloadTapped(event) {
  const link = event.target.closest("a[data-href]"); // every download: a file's, a folder's, "Download all as ZIP"
  if (!link || !link.hasAttribute("href")) return;
  if (link.dataset.downloading) {
    event.preventDefault();
    return;
  }
  link.dataset.downloading = "1";
  const row = link.closest("li, .group-head") || link.parentElement;
  // Shown on the row, and said once by the page's own live region (a status that appears with its text
  // already in it is not always read out).
  const status = el("span", "download-status", "Downloading…");
  status.setAttribute("aria-hidden", "true");
  row.appendChild(status);
  announce("Downloading " + (link.getAttribute("download") || ""));
  setTimeout(() => {
    delete link.dataset.downloading;
    status.remove();
  }, DOWNLOAD_SHOWN_MS);
}
document.addEventListener("click", downloadTapped);

function fileRow(file) {
  const row = el("li", "file");
  row.appendChild(el("span", "file-kind", extensionOf(file.name) || "file")).setAttribute("aria-hidden", "true");
  const meta = el("div", "file-meta");
  meta.appendChild(el("span", "file-name", file.name));
  meta.appendChild(el("span", "file-details", fileDetails(file)));
  row.appendChild(meta);
  const link = el("a", "button download");
  link.dataset.href = RULES.fileRoute + encodeURIComponent(file.id);
  link.setAttribute("download", file.name);
  link.appendChild(icon(DOWNLOAD_ICON));
  setDownloadable(link, !files.stale);
  nameDownload(link, "Download " + file.name + ", " + formatSize(file.size));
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
  link.dataset.href = RULES.folderRoute + encodeURIComponent(group.id) + ".zip";
  link.setAttribute("download", group.name + ".zip");
  nameDownload(link, "Download all of " + group.name + " as ZIP, " + formatSize(group.size));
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
  link.dataset.href = RULES.folderRoute + encodeURIComponent(group.id) + ".zip";
  link.setAttribute("download", group.name + ".zip");
  link.appendChild(icon(DOWNLOAD_ICON));
  link.appendChild(el("span", "", "Download all as ZIP"));
  link.appendChild(el("span", "zip-size", formatSize(group.size)));
  setDownloadable(link, !files.stale); // its name is its text; while the PC is away its title says why not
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
    nameDownload(row.link, "Download " + file.name + ", " + formatSize(file.size));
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
