// How the page behaves as things change under it: the PC going away and coming back (a banner, a list marked
// out of date with its downloads held, a header and chip that agree), the list refreshing or growing under a
// finger or a screen reader (focus stays, rows are appended), what a screen reader hears of an upload (its
// start and its end, once each), and uploads that explain themselves (an accurate error, Retry, a Cancel that
// is not an error, and a way to clear finished rows).
"use strict";

const assert = require("node:assert/strict");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, showPart, until, screenshot } = require("./harness");

const offlineNoise = [/ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/, /WebSocket connection/];
const phone = serverAndBrowser();

function offered(names) {
  const dir = path.join(phone.server.scratch, "offered");
  fs.mkdirSync(dir, { recursive: true });
  return names.map((name, i) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, "x".repeat(10 + i));
    return file;
  });
}

const downloadStates = (page) => page.$$eval("#file-list .download",
  (links) => links.map((link) => [link.hasAttribute("href"), link.getAttribute("aria-disabled")]));

test("while the PC cannot be reached the page says so, and holds the list's downloads until it is back", async () => {
  await phone.server.offer(offered(["notes.txt", "photo.jpg"]));
  const page = await pairedPage(phone, { allowed: offlineNoise });
  await page.locator('#link-state[data-state="connected"]').waitFor();
  await until(async () => (await page.locator("#file-list > li").count()) === 2, 10000, "the files");
  assert.equal(await page.locator("#eyebrow").textContent(), "Norva · connected PC");

  await phone.server.kill();
  try {
    await page.locator("#unreachable").waitFor({ timeout: 15000 });
    assert.equal(await page.locator("#unreachable-text").textContent(),
      "Can't reach the PC. Check that sharing is on in Norva Desktop and that this phone is on the same Wi-Fi.");
    // The header and the chip say the same thing; nothing still claims a connected PC.
    assert.equal(await page.locator("#link-state-text").textContent(), "Can't reach the PC");
    assert.doesNotMatch(await page.locator("header").innerText(), /connected PC/i);
    // The list stays to read, marked out of date, with nothing to tap that would only fail.
    assert.equal(await page.locator("#files-stale").isVisible(), true);
    assert.deepEqual(await downloadStates(page), [[false, "true"], [false, "true"]]);
    await screenshot(page, "unreachable-360x740");
  } finally {
    await phone.server.start();
  }
  // Back on its own: the banner goes and the downloads work again (a restarted server has the PC's files
  // offered again, as the PC's client does).
  await page.locator("#unreachable").waitFor({ state: "hidden", timeout: 20000 });
  await page.locator('#link-state[data-state="connected"]').waitFor({ timeout: 20000 });
  await phone.server.offer(offered(["notes.txt", "photo.jpg"]));
  await until(async () => (await page.locator("#file-list .download[href]").count()) === 2, 10000, "the files again");
  assert.deepEqual(await downloadStates(page), [[true, null], [true, null]]);
  assert.equal(await page.locator("#files-stale").isVisible(), false);
  assert.equal(await page.locator("#eyebrow").textContent(), "Norva · connected PC");
  page.assertClean();
  await page.context().close();
});

test("a refresh of the list keeps focus where it was, and Show more appends rows", async () => {
  const many = Array.from({ length: 150 }, (_, i) => `scan ${String(i).padStart(3, "0")}.pdf`);
  await phone.server.clearOffered();
  await phone.server.offer(offered(many));
  const page = await pairedPage(phone);
  await until(async () => (await page.locator("#file-list > li").count()) === 100, 10000, "the first 100 rows");

  // A finger (or a screen reader) on the 50th row's download; the PC then offers one file more.
  await page.locator("#file-list > li").nth(49).locator(".download").focus();
  await page.evaluate(() => { document.activeElement.closest("li").__marked = true; });
  const counts = [];
  await page.evaluate(() => {
    window.__countChanges = 0;
    new MutationObserver(() => window.__countChanges++).observe(document.getElementById("files-count"),
      { childList: true, characterData: true, subtree: true });
  });
  await phone.server.offer(offered(["a new one.txt"]));
  await until(async () => /151 files/.test(await page.locator("#files-count").textContent()), 10000, "the new file");
  assert.equal(await page.evaluate(() => document.activeElement.closest("li")?.__marked === true), true,
    "focus left the row it was on");
  // The count was written once for the one change, not on every look at the list.
  await page.waitForTimeout(3500); // two more polls of an unchanged list
  counts.push(await page.evaluate(() => window.__countChanges));
  assert.deepEqual(counts, [1]);

  // Show more adds the next rows after the ones there, which stay the same nodes.
  await page.evaluate(() => document.querySelectorAll("#file-list > li").forEach((row) => { row.__before = true; }));
  await page.locator("#show-more").click();
  assert.equal(await page.locator("#file-list > li").count(), 151);
  assert.deepEqual(await page.evaluate(() => Array.from(document.querySelectorAll("#file-list > li"))
    .map((row) => row.__before === true).lastIndexOf(true)), 99);
  // The button went away with nothing left to show: focus went to the first row it added.
  assert.equal(await page.evaluate(() => Array.from(document.querySelectorAll("#file-list > li"))
    .indexOf(document.activeElement.closest("li"))), 100);

  // While filtering the count says how many of all match.
  await page.locator("#filter").fill("scan 01");
  await until(async () => (await page.locator("#files-count").textContent()) === "10 of 151 files", 5000, "the count");
  page.assertClean();
  await page.context().close();
});

// What the status region said, in order.
async function listenToAnnouncements(page) {
  await page.evaluate(() => {
    window.__said = [];
    new MutationObserver(() => window.__said.push(document.getElementById("announce").textContent))
      .observe(document.getElementById("announce"), { childList: true, characterData: true, subtree: true });
  });
  return () => page.evaluate(() => window.__said);
}

test("a screen reader hears an upload's start and its end, once each", async () => {
  const page = await pairedPage(phone);
  await showPart(page, "send");
  const said = await listenToAnnouncements(page);
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  // Slow enough to report progress many times over.
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 1024 * 1024 });
  await page.locator("#pick-files").setInputFiles([
    { name: "holiday.mov", mimeType: "video/quicktime", buffer: Buffer.alloc(3 * 1024 * 1024, 3) }]);
  await page.locator('.upload[data-state="done"]').waitFor({ timeout: 30000 });
  await until(async () => (await said()).length >= 2, 5000, "the end told");
  // A second file afterwards: its own two announcements come after whatever the first still had to say.
  await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await page.locator("#pick-files").setInputFiles([{ name: "after.txt", mimeType: "text/plain", buffer: Buffer.from("x") }]);
  // (A small file's start and end may come as one announcement.)
  await until(async () => (await said()).join(". ").endsWith("Sent after.txt to the PC"), 20000, "the second file's end told");
  const heard = await said();
  assert.deepEqual(heard.slice(0, 2), ["Sending holiday.mov", "Sent holiday.mov to the PC"]);
  assert.equal(heard.slice(2).join(". "), "Sending after.txt. Sent after.txt to the PC");
  // No part of the list of uploads is a live region of its own.
  assert.equal(await page.locator("#upload-list[aria-live], #upload-list [aria-live]").count(), 0);
  page.assertClean();
  await page.context().close();
});

test("uploads that start together are told together", async () => {
  const page = await pairedPage(phone);
  await showPart(page, "send");
  const said = await listenToAnnouncements(page);
  await page.locator("#pick-files").setInputFiles(["a", "b", "c"].map((name) =>
    ({ name: name + ".txt", mimeType: "text/plain", buffer: Buffer.from(name) })));
  await until(async () => (await page.locator('.upload[data-state="done"]').count()) === 3, 20000, "all three sent");
  await until(async () => (await said()).some((text) => /sent to the PC/.test(text) && /3 files|a\.txt|b\.txt|c\.txt/.test(text)), 5000, "the end told");
  const heard = await said();
  assert.equal(heard[0].split(". ")[0], "3 files sending", JSON.stringify(heard));
  assert.ok(!heard.some((text) => /^Sending /.test(text)), JSON.stringify(heard));
  // Every end is told, in as few announcements as the ends came apart.
  const ends = heard.join(". ").match(/(\d) files sent to the PC|Sent [abc]\.txt to the PC/g);
  assert.equal(ends.reduce((sum, end) => sum + (/^\d/.test(end) ? Number(end[0]) : 1), 0), 3, JSON.stringify(heard));
  page.assertClean();
  await page.context().close();
});

test("uploads explain themselves: an unwritable folder, Retry, a Cancel that is no error, Clear finished", async () => {
  const page = await pairedPage(phone, { allowed: [/status of 403/, /status of 410/] });
  await showPart(page, "send");
  // The PC's received folder turns read-only (a bind mount of it, in this test's own mount namespace).
  const received = phone.server.received;
  execFileSync("mount", ["--bind", received, received]);
  try {
    execFileSync("mount", ["-o", "remount,bind,ro", received]);
    await page.locator("#pick-files").setInputFiles([
      { name: "report.pdf", mimeType: "application/pdf", buffer: Buffer.from("%PDF-1.7 a report") }]);
    const row = page.locator(".upload").filter({ hasText: "report.pdf" });
    await until(async () => (await row.getAttribute("data-state")) === "failed", 10000, "the refusal");
    const status = await row.locator(".upload-status").textContent();
    assert.match(status, /can't save files in its received folder/);
    assert.match(await page.locator("#announce").textContent(), /^Could not send report\.pdf\. The PC can't save/);
    assert.doesNotMatch(status, /room/);
    await screenshot(page, "upload-failed-360x740");

    execFileSync("mount", ["-o", "remount,bind,rw", received]);
    await row.locator(".round.retry").click();
    await until(async () => (await row.getAttribute("data-state")) === "done", 10000, "the retried upload");
    assert.equal(fs.readFileSync(path.join(received, "report.pdf"), "utf8"), "%PDF-1.7 a report");
  } finally {
    execFileSync("umount", [received]);
  }

  // The user's own cancel: said plainly, not in the colour of an error.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 256 * 1024 });
  await page.locator("#pick-files").setInputFiles([
    { name: "big.zip", mimeType: "application/zip", buffer: Buffer.alloc(8 * 1024 * 1024, 1) }]);
  const big = page.locator(".upload").filter({ hasText: "big.zip" });
  await big.locator('[data-state="sending"], .upload-status').first().waitFor();
  await until(async () => (await big.getAttribute("data-state")) === "sending", 10000, "the upload under way");
  await page.locator("#pick-files").setInputFiles([
    { name: "still going.bin", mimeType: "application/octet-stream", buffer: Buffer.alloc(8 * 1024 * 1024, 2) }]);
  await big.locator(".round.cancel").click();
  assert.equal(await big.getAttribute("data-state"), "cancelled");
  // The button that was tapped went with the row's end: focus goes on to the Retry that took its place (a
  // cancelled file can be sent again from its row), not to the page.
  assert.match(await page.evaluate(() => document.activeElement.getAttribute("aria-label") || ""), /^Retry sending /);
  assert.equal(await big.locator(".upload-status").textContent(), "Cancelled");
  const colours = await page.evaluate(() => {
    const probe = document.createElement("span");
    probe.className = "error";
    document.body.appendChild(probe);
    const error = getComputedStyle(probe).color;
    probe.remove();
    return [getComputedStyle(document.querySelector('.upload[data-state="cancelled"] .upload-status')).color, error];
  });
  assert.notEqual(colours[0], colours[1]);

  // Clear finished takes the done and cancelled rows and leaves the one still on its way.
  await page.locator("#clear-finished").click();
  assert.deepEqual(await page.locator(".upload-name").allTextContents(), ["still going.bin"]);
  assert.equal(await page.locator("#clear-finished").isVisible(), false);
  await page.locator(".upload .round.cancel").click();
  page.assertClean();
  await page.context().close();
});
