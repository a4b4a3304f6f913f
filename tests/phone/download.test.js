// A file offered on the PC, downloaded through the page's button: the same bytes arrive.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, randomFile, sha256, until } = require("./harness");

const phone = serverAndBrowser();

test("a download's bytes equal the file's", async () => {
  const original = randomFile(path.join(phone.server.scratch, "shared"), "holiday video ü.bin", 7 * 1024 * 1024 + 13);
  await phone.server.offer([original]);
  const page = await pairedPage(phone);
  const button = page.locator(".download");
  await button.waitFor();
  assert.equal(await button.getAttribute("aria-label"), "Download holiday video ü.bin, 7.3 MB");

  const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
  assert.equal(download.suggestedFilename(), "holiday video ü.bin");
  const saved = path.join(phone.server.scratch, "downloaded.bin");
  await download.saveAs(saved);
  assert.equal(fs.statSync(saved).size, fs.statSync(original).size);
  assert.equal(sha256(saved), sha256(original));
  page.assertClean();
});

// A tap on a download answers on its row ("Downloading…"), and a second tap meanwhile starts no second
// download. While the PC is away the buttons look and say unavailable, and come back with it.
test("a download says it started, once; while the PC is away it says it is not available", async () => {
  const original = randomFile(path.join(phone.server.scratch, "shared"), "report.pdf", 64 * 1024);
  await phone.server.offer([original]);
  const page = await pairedPage(phone, {
    allowed: [/ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/, /WebSocket connection/],
  });
  const row = page.locator(".file", { hasText: "report.pdf" });
  const button = row.locator(".download");
  await button.waitFor();
  const downloads = [];
  page.on("download", (download) => downloads.push(download));
  const nameBox = () => row.locator(".file-name").boundingBox();
  const before = await nameBox();
  await button.click();
  const status = row.locator(".download-status", { hasText: "Downloading…" });
  await status.waitFor({ timeout: 3000 });
  // The status has a line of its own below: the name keeps its place and its width.
  const during = await nameBox();
  assert.deepEqual([during.x, during.width, during.height], [before.x, before.width, before.height]);
  assert.ok((await status.boundingBox()).y >= during.y + during.height, "the status sits below the name");
  await button.click(); // a second tap while it says so
  // Until the status goes, and after, there was one download.
  await status.waitFor({ state: "detached", timeout: 10000 });
  assert.equal(downloads.length, 1);

  await phone.server.kill();
  await page.locator('#link-state:not([data-state="connected"])').waitFor();
  await page.locator("#files-stale").waitFor();
  assert.match(await page.locator("#files-stale").innerText(), /not available while the PC is away/);
  assert.equal(await button.getAttribute("aria-disabled"), "true");
  assert.equal(await button.getAttribute("aria-label"), "Download report.pdf, 66 kB. Not available while the PC is away");
  assert.equal(await button.getAttribute("title"), "Not available while the PC is away");
  await phone.server.start();
  await phone.server.offer([original]); // a server started again offers what the PC registers anew
  await page.locator('#link-state[data-state="connected"]').waitFor({ timeout: 20000 });
  await until(async () => (await button.getAttribute("aria-label")) === "Download report.pdf, 66 kB", 10000, "the button back");
  assert.equal(await button.getAttribute("aria-disabled"), null);
  page.assertClean();
  await page.context().close();
});
