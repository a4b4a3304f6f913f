// "On this PC": the list follows what the PC registers and clears (told by the PC, never asked for on a
// clock), tells same-named files apart, shows hostile names as text, filters, and stays usable with 100,000
// files.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, until } = require("./harness");

let page;
const phone = serverAndBrowser(undefined, async (started) => {
  page = await pairedPage(started);
});

const rows = () => page.locator("#file-list > li");

test("the list follows a registration and a clear made on the PC", async () => {
  await page.locator("#files-empty").waitFor();
  assert.match(await page.locator("#files-empty").innerText(), /Upload Files For Sharing/);

  const shared = path.join(phone.server.scratch, "shared");
  fs.mkdirSync(path.join(shared, "a"), { recursive: true });
  fs.mkdirSync(path.join(shared, "b"), { recursive: true });
  fs.writeFileSync(path.join(shared, "a", "report.txt"), "x".repeat(1500));
  fs.writeFileSync(path.join(shared, "b", "report.txt"), "y".repeat(2 * 1024 * 1024));
  const hostile = '<img src=x id=injected onerror="window.__owned=1">.txt';
  fs.writeFileSync(path.join(shared, hostile), "z");
  // Three drops, one file each: loose files (a drop from several folders would show as one folder).
  for (const file of [path.join(shared, "a", "report.txt"), path.join(shared, "b", "report.txt"),
    path.join(shared, hostile)])
    await phone.server.offer([file.replaceAll("\\", "/")]);

  // Pushed: the PC tells the page, which then asks for the list (how soon is the benchmark's to say).
  await until(async () => (await rows().count()) === 3, 15000, "three rows");
  const names = await page.locator(".file-name").allTextContents();
  assert.deepEqual(names, ["report.txt", "report.txt", hostile]);
  assert.equal(await page.locator("#injected").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);
  // The two files named alike differ in what the row says of them.
  const details = await page.locator(".file-details").allTextContents();
  // Decimal units: 1,500 bytes and 2,097,152 bytes.
  assert.match(details[0], /^1\.5 kB · /);
  assert.match(details[1], /^2\.1 MB · /);
  assert.equal(await page.locator("#files-count").textContent(), "3 files");

  await page.locator("#filter").fill("REPORT");
  await until(async () => (await rows().count()) === 2, 2000, "the filter");
  await page.locator("#filter").fill("nothing like it");
  await page.locator("#files-nomatch").waitFor();
  await page.locator("#filter").fill("");

  // While nothing changes, the page asks the PC nothing: the PC tells it when its files change. A look it
  // makes anyway (the page shown again) is answered 304 against the tag it holds, and it keeps the list.
  const statuses = [];
  const note = (response) => {
    if (new URL(response.url()).pathname === "/api/files") statuses.push(response.status());
  };
  page.on("response", note);
  await new Promise((resolve) => setTimeout(resolve, 3000));
  assert.deepEqual(statuses, [], "the list was asked for while nothing changed");
  await page.evaluate(() => document.dispatchEvent(new Event("visibilitychange")));
  await until(async () => statuses.length >= 1, 15000, "a look at the unchanged list");
  page.off("response", note);
  assert.deepEqual(statuses, [304]);
  assert.equal(await rows().count(), 3);

  await phone.server.clearOffered();
  await page.locator("#files-empty").waitFor({ timeout: 15000 });
  assert.equal(await rows().count(), 0);
  page.assertClean();
});

test("100,000 offered files: a page of rows at a time, and the filter finds any of them", async () => {
  const many = path.join(phone.server.scratch, "many");
  fs.mkdirSync(many);
  const paths = [];
  for (let i = 0; i < 100000; i++) {
    const file = path.join(many, `photo-${String(i).padStart(6, "0")}.jpg`);
    fs.closeSync(fs.openSync(file, "w"));
    paths.push(file);
  }
  await phone.server.offer(paths);
  await until(async () => (await page.locator("#files-count").textContent()) === "100,000 files", 30000,
    "the count of 100,000");
  const shown = await rows().count();
  assert.ok(shown > 0 && shown <= 100, shown + " rows in the page");
  assert.match(await page.locator("#show-more").textContent(), /99,900 more/);
  await page.locator("#show-more").click();
  assert.equal(await rows().count(), 200);

  await page.locator("#filter").fill("photo-098765");
  await until(async () => (await rows().count()) === 1, 5000, "the one match");
  assert.equal(await page.locator(".file-name").textContent(), "photo-098765.jpg");
  assert.equal(await page.locator(".download").getAttribute("download"), "photo-098765.jpg");
  await phone.server.clearOffered();
  page.assertClean();
});

// The PC's side of the list, read as raw bytes: what goes over the air to a phone that takes gzip.
function rawList(headers) {
  const http = require("node:http");
  return new Promise((resolve, reject) => {
    http.get(phone.server.pcUrl("/api/files"), { headers }, (answer) => {
      const chunks = [];
      answer.on("data", (chunk) => chunks.push(chunk));
      answer.on("end", () => resolve({ status: answer.statusCode, headers: answer.headers, body: Buffer.concat(chunks) }));
    }).on("error", reject);
  });
}

test("a long list goes gzip-compressed to a phone that takes it, under a tag of its own", async () => {
  const dir = path.join(phone.server.scratch, "compressed");
  fs.mkdirSync(dir);
  const paths = [];
  for (let i = 0; i < 5000; i++) {
    paths.push(path.join(dir, `IMG_${20240000 + i}.jpg`));
    fs.closeSync(fs.openSync(paths[i], "w"));
  }
  await phone.server.offer(paths);
  const plain = await rawList({});
  const zipped = await rawList({ "Accept-Encoding": "gzip, deflate, br" });
  assert.equal(plain.headers["content-encoding"], undefined);
  assert.equal(zipped.headers["content-encoding"], "gzip");
  for (const answer of [plain, zipped]) assert.match(answer.headers.vary, /Accept-Encoding/);
  assert.notEqual(zipped.headers.etag, plain.headers.etag);
  assert.deepEqual(require("node:zlib").gunzipSync(zipped.body), plain.body);
  assert.equal(JSON.parse(plain.body).length, 5000);
  assert.ok(zipped.body.length * 5 < plain.body.length, `${zipped.body.length} of ${plain.body.length} bytes`);
  // Each copy is revalidated against its own tag.
  assert.equal((await rawList({ "Accept-Encoding": "gzip", "If-None-Match": zipped.headers.etag })).status, 304);
  assert.equal((await rawList({ "If-None-Match": plain.headers.etag })).status, 304);
  assert.equal((await rawList({ "Accept-Encoding": "gzip", "If-None-Match": plain.headers.etag })).status, 200);

  // And the page reads it as before.
  await page.locator("#filter").fill("");
  await until(async () => (await page.locator("#files-count").textContent()) === "5,000 files", 15000, "5,000 files");
  await phone.server.clearOffered();
  page.assertClean();
});
