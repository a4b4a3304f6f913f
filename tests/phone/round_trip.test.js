// A person's round trip on a phone-sized screen: scan the URL, see the PC's files, download one, send two
// files to the PC, type a text the PC's link receives. The screenshots of the way are kept as artefacts.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, phonePage, showPart, pcLink, randomFile, sha256, until, screenshot } = require("./harness");

const phone = serverAndBrowser({ name: "DESKTOP-NORVA" });

test("scan, see the files, download one, send two, share a text", async () => {
  const shared = path.join(phone.server.scratch, "shared");
  const offered = [
    randomFile(shared, "Quarterly report.pdf", 2 * 1024 * 1024 + 4321),
    randomFile(shared, "Team photo – summer.jpg", 850 * 1024),
    randomFile(path.join(shared, "old"), "Team photo – summer.jpg", 420 * 1024),
    randomFile(shared, "a rather long file name that has to wrap on a narrow phone screen.zip", 12345),
  ];
  // Two drops: the files of "shared", then the one from "shared/old" (together they would be one folder).
  await phone.server.offer(offered.filter((file) => path.dirname(file) === shared));
  await phone.server.offer(offered.filter((file) => path.dirname(file) !== shared));
  const pc = pcLink(phone.server);
  await pc.connected;
  pc.socket.emit("message", "Client Connected");

  const page = await phonePage(phone.browser);
  await page.goto((await phone.server.pairingUrl()).url);
  await page.locator('#link-state[data-state="connected"]').waitFor();
  assert.equal(await page.locator("#pc-name").textContent(), "DESKTOP-NORVA");
  await until(async () => (await page.locator("#file-list > li").count()) === 4, 5000, "the PC's files");

  const [download] = await Promise.all([page.waitForEvent("download"),
    page.locator("#file-list > li").first().locator(".download").click()]);
  const saved = path.join(phone.server.scratch, "saved.pdf");
  await download.saveAs(saved);
  assert.equal(sha256(saved), sha256(offered[0]));

  await showPart(page, "send");
  await page.locator("#pick-files").setInputFiles([
    { name: "IMG_2041.HEIC", mimeType: "image/heic", buffer: fs.readFileSync(offered[1]) },
    { name: "voice memo.m4a", mimeType: "audio/mp4", buffer: fs.readFileSync(offered[3]) },
  ]);
  await until(() => fs.existsSync(path.join(phone.server.received, "IMG_2041.HEIC")) &&
    fs.existsSync(path.join(phone.server.received, "voice memo.m4a")), 20000, "both files on the PC");
  assert.equal(sha256(path.join(phone.server.received, "IMG_2041.HEIC")), sha256(offered[1]));
  assert.equal(sha256(path.join(phone.server.received, "voice memo.m4a")), sha256(offered[3]));

  await showPart(page, "text");
  await page.locator("#shared-text").fill("Meet at the station at 6 – bring the tickets!");
  await pc.until((text) => text === "Meet at the station at 6 – bring the tickets!");
  await showPart(page, "send");
  await page.locator('.upload[data-state="done"]').nth(1).waitFor();

  await page.evaluate(() => window.scrollTo(0, 0));
  await screenshot(page, "paired-360x740");
  await page.setViewportSize({ width: 1280, height: 800 });
  await screenshot(page, "paired-1280x800");
  page.assertClean();
  pc.close();
});

test("the page at 200 % text size keeps every control reachable", async () => {
  const page = await pairedPage(phone);
  await page.evaluate(() => { document.documentElement.style.fontSize = "200%"; });
  await until(async () => (await page.locator("#file-list > li").count()) === 4, 5000, "the PC's files");
  // Nothing sticks out sideways at twice the text size on a 360 px screen.
  const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
  assert.ok(overflow <= 0, "the page is " + overflow + " px wider than the screen");
  // File names stay readable: each line holds several characters, not one below the other.
  const narrowest = await page.evaluate(() => Math.min(...Array.from(document.querySelectorAll("#file-list .file-name"))
    .map((name) => name.getBoundingClientRect().width / parseFloat(getComputedStyle(name).fontSize))));
  assert.ok(narrowest >= 4, "a file name is only " + narrowest.toFixed(1) + " em wide");
  // Every control a screen reader meets has a name it can say (the file inputs behind the pickers are
  // hidden from it: the pickers' buttons stand for them).
  const unnamed = await page.evaluate(() => Array.from(document.querySelectorAll("#paired button, #paired a, #paired input, #paired textarea"))
    .filter((control) => !control.closest('[aria-hidden="true"]'))
    .filter((control) => !control.labels?.length && !control.getAttribute("aria-label") && !control.textContent.trim())
    .map((control) => control.outerHTML.slice(0, 80)));
  assert.deepEqual(unnamed, []);
  await screenshot(page, "paired-360x740-text-200");
  page.assertClean();
});
