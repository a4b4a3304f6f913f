// axe-core on the page in every state a phone user meets (nothing offered, 30 files, 5,000 files, a file on
// its way, a failed one, the PC gone, not paired), in each part of the page, at 360x740 and at twice the text
// size, in the dark and the light look: no violations.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, phonePage, showPart, accessibilityProblems, largeText, until } = require("./harness");

const phone = serverAndBrowser();

// Every part, at both text sizes: the findings, each named by where it was seen.
async function problemsEverywhere(page, state) {
  const found = [];
  const parts = (await page.locator("#tabs").isVisible()) ? ["files", "send", "text"] : [null];
  for (const big of [false, true]) {
    await largeText(page, big);
    for (const part of parts) {
      if (part) await showPart(page, part);
      for (const problem of await accessibilityProblems(page))
        found.push(`${state}${part ? ", " + part : ""}${big ? ", 200 % text" : ""}: ${problem}`);
    }
  }
  await largeText(page, false);
  return found;
}

function offerFiles(count) {
  const dir = path.join(phone.server.scratch, "offered-" + count);
  fs.mkdirSync(dir, { recursive: true });
  const paths = [];
  for (let i = 0; i < count; i++) {
    const file = path.join(dir, `holiday photo ${String(i).padStart(4, "0")}.jpg`);
    fs.writeFileSync(file, "x".repeat(100 + i));
    paths.push(file);
  }
  return phone.server.offer(paths);
}

for (const colorScheme of ["dark", "light"]) {
  test(`the paired page has no accessibility problems in the ${colorScheme} look`, async () => {
    await phone.server.clearOffered();
    const page = await pairedPage(phone, { colorScheme, allowed: [/status of 400/] });
    await page.locator('#link-state[data-state="connected"]').waitFor();
    await page.locator("#files-empty").waitFor();
    const found = await problemsEverywhere(page, "nothing offered");

    await offerFiles(30);
    await showPart(page, "files");
    await until(async () => (await page.locator("#file-list > li").count()) === 30, 10000, "30 files");
    found.push(...await problemsEverywhere(page, "30 files"));

    // A folder from the PC, opened.
    const trip = path.join(phone.server.scratch, "trip " + colorScheme);
    for (const day of ["day 1", "day 2"]) fs.mkdirSync(path.join(trip, day), { recursive: true });
    fs.writeFileSync(path.join(trip, "day 1", "beach.jpg"), "x");
    fs.writeFileSync(path.join(trip, "day 2", "dunes.jpg"), "y");
    await phone.server.offer([path.join(trip, "day 1", "beach.jpg"), path.join(trip, "day 2", "dunes.jpg")]);
    await showPart(page, "files");
    await page.locator(".group-toggle").first().click();
    await page.getByText("Download all as ZIP").waitFor();
    found.push(...await problemsEverywhere(page, "a folder open"));

    await offerFiles(5000);
    await showPart(page, "files");
    await until(async () => /5,032 files/.test(await page.locator("#files-count").textContent()), 15000, "5,032 files");
    await page.locator("#filter").fill("photo 00");
    await page.locator("#files-count").filter({ hasText: " of " }).waitFor();
    found.push(...await problemsEverywhere(page, "5,032 files, filtered"));
    await showPart(page, "files");
    await page.locator("#filter").fill("");

    // A file on its way (held back by a slow link), and one the PC refused.
    await showPart(page, "send");
    const cdp = await page.context().newCDPSession(page);
    await cdp.send("Network.enable");
    await cdp.send("Network.emulateNetworkConditions",
      { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 64 * 1024 });
    await page.locator("#pick-files").setInputFiles([
      { name: "slow video.mp4", mimeType: "video/mp4", buffer: Buffer.alloc(4 * 1024 * 1024, 7) },
      { name: "...", mimeType: "text/plain", buffer: Buffer.from("x") },
    ]);
    await page.locator('.upload[data-state="sending"]').waitFor({ timeout: 10000 });
    await page.locator('.upload[data-state="failed"]').waitFor({ timeout: 10000 });
    found.push(...await problemsEverywhere(page, "sending and failed"));
    await showPart(page, "send");
    await page.locator(".upload .round.cancel").click();
    await cdp.send("Network.emulateNetworkConditions",
      { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });

    assert.deepEqual(found, []);
    await page.context().close();
  });
}

test("the page has no accessibility problems when the PC is gone, or when the phone is not paired", async () => {
  const page = await pairedPage(phone, {
    allowed: [/ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/, /WebSocket connection/, /status of 401/],
  });
  await page.locator('#link-state[data-state="connected"]').waitFor();
  await phone.server.kill();
  try {
    await page.locator("#unreachable").waitFor({ timeout: 15000 });
    const found = await problemsEverywhere(page, "PC gone");
    assert.deepEqual(found, []);
  } finally {
    await phone.server.start();
  }
  await page.context().close();

  const stranger = await phonePage(phone.browser, { allowed: [/status of 401/] });
  await stranger.goto(phone.server.phoneUrl("/"));
  await stranger.locator("#unpaired").waitFor();
  assert.deepEqual(await problemsEverywhere(stranger, "not paired"), []);
  await stranger.context().close();
});
