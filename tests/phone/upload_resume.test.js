// An upload cut by killing the server (as the PC's client stops it) continues by itself once the server is
// back, from the bytes the server holds, and the file arrives whole; a cancelled one leaves nothing behind.
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, showPart, until, screenshot } = require("./harness");

const phone = serverAndBrowser();

const partialFiles = () => {
  const folder = path.join(phone.server.received, ".norva-partial");
  return fs.existsSync(folder) ? fs.readdirSync(folder) : [];
};

function partialBytes() {
  const folder = path.join(phone.server.received, ".norva-partial");
  if (!fs.existsSync(folder)) return 0;
  return fs.readdirSync(folder).reduce((sum, name) => {
    const stat = fs.statSync(path.join(folder, name));
    return stat.isFile() && !name.endsWith(".json") ? sum + stat.size : sum;
  }, 0);
}

test("an upload cut by a server kill and restart finishes byte-equal", async () => {
  // While the server is down the page's requests fail: that is the case under test.
  const page = await pairedPage(phone, { allowed: [/ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/, /WebSocket connection/] });
  await showPart(page, "send");
  // Slow enough on loopback that the kill lands in the middle of the upload.
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 3 * 1024 * 1024 });

  const offsets = [];
  page.on("request", (request) => {
    if (request.method() === "PUT") offsets.push(Number(request.headers()["upload-offset"]));
  });
  const content = crypto.randomBytes(24 * 1024 * 1024);
  await page.locator("#pick-files").setInputFiles([{ name: "long video.mp4", mimeType: "video/mp4", buffer: content }]);

  await until(() => partialBytes() > 4 * 1024 * 1024, 30000, "a part of the upload on the PC");
  await phone.server.kill();
  const heldAtKill = partialBytes();
  assert.ok(heldAtKill < content.length, "the kill came after the end");
  await page.locator('.upload[data-state="retrying"]').waitFor({ timeout: 10000 });
  // Every status the row and the link chip show from now on, in order.
  await page.evaluate(() => {
    window.seen = [];
    const note = () => {
      const status = document.querySelector(".upload .upload-status").textContent;
      const chip = document.getElementById("link-state").dataset.state;
      const last = window.seen[window.seen.length - 1];
      if (!last || last.status !== status || last.chip !== chip) window.seen.push({ status, chip });
    };
    note();
    new MutationObserver(note).observe(document.body, { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await page.locator(".upload .upload-status", { hasText: "Waiting for the PC…" }).waitFor({ timeout: 10000 });
  await phone.server.start();

  const landed = path.join(phone.server.received, "long video.mp4");
  await until(() => fs.existsSync(landed), 60000, "the file in the received folder");
  assert.ok(fs.readFileSync(landed).equals(content), "the received bytes differ");
  await page.locator('.upload[data-state="done"]').waitFor({ timeout: 5000 });
  // Once the link was back, the row never said it would wait: its next words were the upload's progress.
  const seen = await page.evaluate(() => window.seen);
  const back = seen.findIndex(({ chip }) => chip === "connected");
  assert.ok(back >= 0, JSON.stringify(seen));
  assert.ok(seen.slice(0, back).some(({ status }) => status === "Waiting for the PC…"), JSON.stringify(seen));
  assert.ok(!seen.slice(back + 1).some(({ status }) => /resuming in|Waiting for the PC/.test(status)), JSON.stringify(seen));
  // It went on from what the server held rather than from the start.
  assert.equal(offsets[0], 0);
  assert.ok(offsets.slice(1).some((offset) => offset > 0 && offset <= heldAtKill),
    "offsets of the PUTs: " + offsets.join(", ") + "; held at the kill: " + heldAtKill);
  assert.deepEqual(fs.readdirSync(phone.server.received).filter((name) => !name.startsWith(".")), ["long video.mp4"]);
  page.assertClean();
});

test("an upload whose last answer is lost is shown as sent, and lands once", async () => {
  // The final PUT reaches the server and lands the file; its answer never reaches the page.
  const page = await pairedPage(phone, { allowed: [/ERR_FAILED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/] });
  await showPart(page, "send");
  let lost = 0;
  await page.route("**/api/uploads/*", async (route) => {
    const request = route.request();
    if (request.method() !== "PUT" || !request.headers()["upload-digest"] || lost > 0) return route.continue();
    lost += 1;
    await route.fetch(); // the server has it all, and answers: the answer goes nowhere
    await route.abort("connectionreset");
  });
  const content = crypto.randomBytes(3 * 1024 * 1024);
  await page.locator("#pick-files").setInputFiles([{ name: "answer lost.bin", mimeType: "application/octet-stream", buffer: content }]);
  await page.locator('.upload[data-state="done"]').waitFor({ timeout: 30000 });
  assert.equal(lost, 1);
  const status = await page.locator('.upload[data-state="done"]').innerText();
  assert.match(status, /Sent · verified · saved on the PC as answer lost\.bin/);
  await screenshot(page, "upload-last-answer-lost");
  const landed = fs.readdirSync(phone.server.received).filter((name) => name.startsWith("answer lost"));
  assert.deepEqual(landed, ["answer lost.bin"]);
  assert.ok(fs.readFileSync(path.join(phone.server.received, "answer lost.bin")).equals(content));
  await page.unroute("**/api/uploads/*");
  page.assertClean();
});

test("a cancelled upload leaves no partial file on the PC", async () => {
  const page = await pairedPage(phone, { allowed: [/status of 410/] });
  await showPart(page, "send");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 1024 * 1024 });
  const before = partialFiles();
  await page.locator("#pick-files").setInputFiles([
    { name: "not this one.mov", mimeType: "video/quicktime", buffer: crypto.randomBytes(16 * 1024 * 1024) },
  ]);
  await until(() => partialFiles().length > before.length && partialBytes() > 0, 30000, "a part of the upload on the PC");
  const row = page.locator(".upload", { hasText: "not this one.mov" });
  await row.locator(".round.cancel").click();
  assert.equal(await row.locator(".upload-status").textContent(), "Cancelled");
  await screenshot(page, "upload-cancelled-360x740");
  await until(() => partialFiles().length === before.length, 10000,
    "the partial file gone (left: " + partialFiles().join(", ") + ")");
  assert.ok(!fs.readdirSync(phone.server.received).includes("not this one.mov"));
  // Sent again from its row, without picking it again: it lands whole.
  await cdp.send("Network.emulateNetworkConditions", { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  await row.getByRole("button", { name: "Retry sending not this one.mov" }).click();
  await row.and(page.locator('[data-state="done"]')).waitFor({ timeout: 30000 });
  assert.ok(fs.readdirSync(phone.server.received).includes("not this one.mov"));
  page.assertClean();
});

// Cancel while the PC has not yet answered the upload's start, then Retry at once: only the new run goes
// on. The old one's answer, when it comes, opens nothing that is sent to, and the PC forgets it.
test("a Retry right after a Cancel that came while starting sends the file once", async () => {
  const page = await pairedPage(phone, { allowed: [/status of 410/] });
  await showPart(page, "send");
  const puts = [];
  const starts = [];
  const forgotten = [];
  let retried;
  const afterRetry = new Promise((resolve) => (retried = resolve));
  let held = 0;
  await page.route("**/api/uploads", async (route) => {
    // The first start is answered once the row was cancelled and sent again, after the second's.
    if (held++ === 0) await afterRetry;
    const answer = await route.fetch();
    starts.push((await answer.json()).id);
    await route.fulfill({ response: answer });
  });
  page.on("request", (request) => {
    if (request.method() === "PUT") puts.push(request.url().split("/").pop());
    if (request.method() === "DELETE") forgotten.push(request.url().split("/").pop());
  });
  const content = crypto.randomBytes(3 * 1024 * 1024);
  await page.locator("#pick-files").setInputFiles([{ name: "twice tapped.bin", mimeType: "application/octet-stream", buffer: content }]);
  const row = page.locator(".upload", { hasText: "twice tapped.bin" });
  await row.and(page.locator('[data-state="starting"]')).waitFor();
  await row.locator(".round.cancel").click();
  await row.getByRole("button", { name: "Retry sending twice tapped.bin" }).click();
  await until(() => starts.length === 1, 10000, "the second start answered");
  retried();
  await row.and(page.locator('[data-state="done"]')).waitFor({ timeout: 30000 });
  assert.match(await row.locator(".upload-status").textContent(), /^Sent · verified · saved on the PC as twice tapped\.bin$/);
  assert.ok(fs.readFileSync(path.join(phone.server.received, "twice tapped.bin")).equals(content));
  // Two starts answered; the slices went to one of them only, and the other was forgotten.
  await until(() => starts.length === 2 && forgotten.length === 1, 10000, "both starts answered and one forgotten");
  const [sentTo] = new Set(puts);
  assert.deepEqual([...new Set(puts)], [sentTo], "slices went to more than one upload: " + puts.join(", "));
  assert.deepEqual([starts.includes(sentTo), forgotten[0] !== sentTo, starts.includes(forgotten[0])], [true, true, true]);
  assert.equal(puts.length, 1, "one slice for a 3 MiB file");
  await page.unroute("**/api/uploads");
  page.assertClean();
  await page.context().close();
});
