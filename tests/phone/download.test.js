// A file offered on the PC, downloaded through the page's button: the same bytes arrive.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, randomFile, sha256 } = require("./harness");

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
