// A folder dropped on the PC reaches the phone as a folder: the list groups a drop's files under the deepest
// folder holding them all, and GET /api/folders/<id>.zip streams them as one ZIP of an exact length that the
// archivers phones and PCs use open as it is (Python's zipfile, Info-ZIP unzip, 7-Zip, bsdtar), with ZIP64
// where sizes or counts need it. A file that changes size during the download ends it with an error.
"use strict";

const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, until, screenshot } = require("./harness");

const phone = serverAndBrowser();

function write(file, content) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, content);
  return file;
}

async function groupsListed() {
  const answer = await fetch(phone.server.pcUrl("/api/files?groups=1"));
  assert.equal(answer.status, 200);
  return answer.json();
}

// The archive of a group, saved to `file` as it arrives: zero runs are skipped (the file stays sparse, so a
// 4.5 GiB archive costs no disk). Resolves with the status, headers and bytes received.
function saveArchive(route, file, { onFirstBytes } = {}) {
  return new Promise((resolve, reject) => {
    http.get(phone.server.pcUrl(route), (answer) => {
      const fd = fs.openSync(file, "w");
      let at = 0;
      let first = true;
      answer.on("data", (chunk) => {
        if (first && onFirstBytes) {
          first = false;
          onFirstBytes(answer);
        }
        if (chunk.some((byte) => byte !== 0)) fs.writeSync(fd, chunk, 0, chunk.length, at);
        at += chunk.length;
      });
      let ended = false;
      const done = (complete) => {
        if (ended) return;
        ended = true;
        fs.ftruncateSync(fd, at);
        fs.closeSync(fd);
        resolve({ status: answer.statusCode, headers: answer.headers, bytes: at, complete });
      };
      answer.on("end", () => done(answer.complete));
      answer.on("aborted", () => done(false));
      answer.on("error", () => done(false));
    }).on("error", reject);
  });
}

// Every archiver must find the archive whole. Python also compares each entry with the file it came from.
function checkWithArchivers(archive, expected) {
  const script = `
import hashlib, json, sys, zipfile
archive, expected = sys.argv[1], json.loads(sys.argv[2])
with zipfile.ZipFile(archive) as z:
    assert z.testzip() is None, "a CRC differs"
    names = z.namelist()
    assert sorted(names) == sorted(expected), (names, expected)
    for info in z.infolist():
        assert info.flag_bits & 0x800, "the name is not marked UTF-8: " + info.filename
        assert info.compress_type == zipfile.ZIP_STORED
        assert not info.filename.startswith("/") and ".." not in info.filename.split("/")
        digest = hashlib.sha256()
        with z.open(info) as member:
            for block in iter(lambda: member.read(1 << 20), b""):
                digest.update(block)
        print(info.filename + "\\t" + digest.hexdigest())
`;
  const digests = Object.fromEntries(execFileSync("python3", ["-c", script, archive, JSON.stringify(Object.keys(expected))],
    { encoding: "utf8", maxBuffer: 64 << 20 }).trim().split("\n").map((line) => line.split("\t")));
  for (const [name, source] of Object.entries(expected))
    assert.equal(digests[name], source === null ? digests[name] : crypto.createHash("sha256").update(fs.readFileSync(source)).digest("hex"), name);
  execFileSync("unzip", ["-tqq", archive], { stdio: "pipe" });
  const sevenZip = execFileSync("7z", ["t", archive], { encoding: "utf8", maxBuffer: 64 << 20 });
  assert.match(sevenZip, /Everything is Ok/);
  const listed = execFileSync("bsdtar", ["-tf", archive], { encoding: "utf8", maxBuffer: 64 << 20 }).trim().split("\n");
  assert.deepEqual(listed.sort(), Object.keys(expected).filter((name) => !name.endsWith("/")).sort());
}

test("a drop of a folder tree is one group; a drop of loose files stays loose", async () => {
  await phone.server.clearOffered();
  const trip = path.join(phone.server.scratch, "photos", "2024 trip");
  const tree = [write(path.join(trip, "day 1", "beach.jpg"), "a"), write(path.join(trip, "day 1", "notes.txt"), "bb"),
    write(path.join(trip, "day 2", "sub", "dunes.jpg"), "ccc"), write(path.join(trip, "map.png"), "dddd")];
  const loose = [write(path.join(phone.server.scratch, "loose", "one.txt"), "1"),
    write(path.join(phone.server.scratch, "loose", "two.txt"), "22")];
  await phone.server.offer(tree);
  await phone.server.offer(loose);

  const { files, groups } = await groupsListed();
  assert.equal(groups.length, 1);
  assert.deepEqual({ ...groups[0], id: undefined }, { id: undefined, name: "2024 trip", files: 4, size: 10 });
  assert.deepEqual(files.map((file) => [file.name, file.group === groups[0].id, file.folder]),
    [["beach.jpg", true, "day 1"], ["notes.txt", true, "day 1"], ["dunes.jpg", true, "day 2/sub"],
      ["map.png", true, ""], ["one.txt", false, undefined], ["two.txt", false, undefined]]);
  // The plain list, as older pages read it, is as it was.
  const plain = await (await fetch(phone.server.pcUrl("/api/files"))).json();
  assert.ok(Array.isArray(plain) && plain.length === 6 && plain.every((file) => !("group" in file)));
});

test("a folder as one ZIP opens whole in every archiver, names in several scripts and all", async () => {
  await phone.server.clearOffered();
  const top = path.join(phone.server.scratch, "Reise ✈ 旅行");
  const sources = {
    "Reise ✈ 旅行/写真/東京 1.jpg": write(path.join(top, "写真", "東京 1.jpg"), crypto.randomBytes(300 * 1024)),
    "Reise ✈ 旅行/Ελλάδα/παραλία.png": write(path.join(top, "Ελλάδα", "παραλία.png"), crypto.randomBytes(1000)),
    "Reise ✈ 旅行/Россия/фото ёж.txt": write(path.join(top, "Россия", "фото ёж.txt"), "привет"),
    "Reise ✈ 旅行/עברית/שלום.txt": write(path.join(top, "עברית", "שלום.txt"), "shalom"),
    "Reise ✈ 旅行/empty.bin": write(path.join(top, "empty.bin"), ""),
    "Reise ✈ 旅行/🎉 party.mov": write(path.join(top, "🎉 party.mov"), crypto.randomBytes(2 * 1024 * 1024 + 7)),
  };
  await phone.server.offer(Object.values(sources));
  const { groups } = await groupsListed();
  assert.equal(groups.length, 1);
  assert.equal(groups[0].name, "Reise ✈ 旅行");

  const archive = path.join(phone.server.scratch, "folder.zip");
  const saved = await saveArchive(`/api/folders/${groups[0].id}.zip`, archive);
  assert.equal(saved.status, 200);
  assert.equal(saved.headers["content-type"], "application/zip");
  assert.equal(Number(saved.headers["content-length"]), saved.bytes);
  assert.match(saved.headers["content-disposition"], /^attachment; /);
  assert.ok(saved.complete);
  checkWithArchivers(archive, sources);

  // HEAD names the same length without a byte of the body.
  const head = await fetch(phone.server.pcUrl(`/api/folders/${groups[0].id}.zip`), { method: "HEAD" });
  assert.equal(Number(head.headers.get("content-length")), saved.bytes);
  assert.equal((await fetch(phone.server.pcUrl("/api/folders/0123456789abcdef.zip"))).status, 404);
});

test("a file that changes size during the download ends it with an error, not a corrupt archive", async () => {
  await phone.server.clearOffered();
  const top = path.join(phone.server.scratch, "changing");
  const big = write(path.join(top, "a", "big.bin"), crypto.randomBytes(64 * 1024 * 1024));
  const later = write(path.join(top, "b", "later.txt"), "before");
  await phone.server.offer([big, later]);
  const { groups } = await groupsListed();
  const archive = path.join(phone.server.scratch, "changing.zip");
  const saved = await saveArchive(`/api/folders/${groups[0].id}.zip`, archive, {
    // While the first file is on its way (the phone reading slowly), the second one grows.
    onFirstBytes: (answer) => {
      answer.pause();
      fs.appendFileSync(later, " and after");
      setTimeout(() => answer.resume(), 200);
    },
  });
  assert.equal(saved.complete, false);
  assert.ok(saved.bytes < Number(saved.headers["content-length"]), `${saved.bytes} bytes of ${saved.headers["content-length"]}`);
});

test("past 4 GiB and past 65,535 entries the archive is ZIP64, and still opens everywhere", { timeout: 600000 }, async () => {
  await phone.server.clearOffered();
  const top = path.join(phone.server.scratch, "huge");
  const sparse = path.join(top, "video", "4.5 GiB.raw");
  fs.mkdirSync(path.dirname(sparse), { recursive: true });
  fs.closeSync(fs.openSync(sparse, "w"));
  fs.truncateSync(sparse, 4.5 * 1024 * 1024 * 1024);
  const small = write(path.join(top, "after it.txt"), "the offset of this entry is past 4 GiB");
  await phone.server.offer([sparse, small]);
  let { groups } = await groupsListed();
  const archive = path.join(phone.server.scratch, "huge.zip");
  let saved = await saveArchive(`/api/folders/${groups[0].id}.zip`, archive);
  assert.ok(saved.complete && saved.bytes === Number(saved.headers["content-length"]));
  checkWithArchivers(archive, { "huge/video/4.5 GiB.raw": null, "huge/after it.txt": small });
  fs.rmSync(archive);

  // 70,000 small files: more entries than a plain ZIP can count.
  await phone.server.clearOffered();
  const many = path.join(phone.server.scratch, "many");
  const paths = [];
  for (let i = 0; i < 70000; i++) {
    const file = path.join(many, String(i % 10), `f${i}.txt`);
    if (i < 10) fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, String(i));
    paths.push(file);
  }
  await phone.server.offer(paths);
  ({ groups } = await groupsListed());
  saved = await saveArchive(`/api/folders/${groups[0].id}.zip`, archive);
  assert.ok(saved.complete && saved.bytes === Number(saved.headers["content-length"]));
  const count = execFileSync("python3", ["-c",
    "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\nprint(len(z.namelist()))", archive],
  { encoding: "utf8" }).trim();
  assert.equal(count, "70000");
  execFileSync("unzip", ["-tqq", archive], { stdio: "pipe" });
  assert.match(execFileSync("7z", ["t", archive], { encoding: "utf8", maxBuffer: 64 << 20 }), /Files: 70000/);
  assert.equal(execFileSync("bsdtar", ["-tf", archive], { encoding: "utf8", maxBuffer: 64 << 20 }).trim().split("\n").length, 70000);
  fs.rmSync(archive);
  await phone.server.clearOffered();
});

test("the page shows a folder as one row that opens into its files, with Download all as ZIP", async () => {
  await phone.server.clearOffered();
  const trip = path.join(phone.server.scratch, "2024 trip");
  const sources = {
    "2024 trip/day 1/beach.jpg": write(path.join(trip, "day 1", "beach.jpg"), crypto.randomBytes(5000)),
    "2024 trip/day 2/dunes.jpg": write(path.join(trip, "day 2", "dunes.jpg"), crypto.randomBytes(7000)),
    "2024 trip/notes.txt": write(path.join(trip, "notes.txt"), "the trip"),
  };
  await phone.server.offer(Object.values(sources));
  await phone.server.offer([write(path.join(phone.server.scratch, "alone.pdf"), "%PDF")]);
  const page = await pairedPage(phone);
  const rows = page.locator("#file-list > li");
  await until(async () => (await rows.count()) === 2, 10000, "a folder row and a file row");
  const folder = rows.first();
  assert.equal(await folder.locator(".file-name").textContent(), "2024 trip");
  assert.equal(await folder.locator(".file-details").textContent(), "3 files · 12 kB");
  assert.equal(await page.locator("#files-count").textContent(), "4 files");

  await folder.locator(".group-toggle").click();
  assert.equal(await folder.locator(".group-toggle").getAttribute("aria-expanded"), "true");
  await until(async () => (await rows.count()) === 6, 5000, "the folder open");
  assert.deepEqual(await page.locator("#file-list .file-name").allTextContents(),
    ["2024 trip", "beach.jpg", "dunes.jpg", "notes.txt", "alone.pdf"]);
  assert.match(await rows.nth(2).locator(".file-details").textContent(), /^day 1 · /);
  // The folder keeps focus, and stays open, while the list refreshes.
  assert.equal(await page.evaluate(() => document.activeElement.className), "group-toggle");
  await page.waitForTimeout(2000);
  assert.equal(await rows.count(), 6);
  await screenshot(page, "folder-open-360x740");

  const zipAll = page.getByText("Download all as ZIP");
  const [download] = await Promise.all([page.waitForEvent("download"), zipAll.click()]);
  assert.equal(download.suggestedFilename(), "2024 trip.zip");
  const archive = path.join(phone.server.scratch, "from the page.zip");
  await download.saveAs(archive);
  checkWithArchivers(archive, sources);

  // A filter finds files inside folders by their name or their folder's.
  await page.locator("#filter").fill("day 2");
  await until(async () => (await page.locator("#file-list .file-name").allTextContents()).join() === "dunes.jpg", 5000,
    "the match inside the folder");
  page.assertClean();
  await page.context().close();
});
