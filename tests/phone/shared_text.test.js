// "Shared text" against a socket.io-client playing the PC's link (loopback, no Origin): the phone's edits
// reach the PC whole, the PC's text replaces the phone's, the PC's greeting is a state and not a text, an
// emptied field sends nothing, and a page opened later starts with the last text.
"use strict";

const assert = require("node:assert/strict");
const { test } = require("node:test");
const { serverAndBrowser, phonePage, showPart, pcLink, until } = require("./harness");

let pairingUrl;
const phone = serverAndBrowser(undefined, async (started) => {
  pairingUrl = (await started.server.pairingUrl()).url;
});

async function pairedPhone() {
  const page = await phonePage(phone.browser);
  await page.goto(pairingUrl);
  await page.locator('#link-state[data-state="connected"]').waitFor();
  await showPart(page, "text");
  return page;
}

test("text typed in the page reaches the PC, and the PC's text replaces the page's", async () => {
  const pc = pcLink(phone.server);
  await pc.connected;
  const page = await pairedPhone();
  const field = page.locator("#shared-text");

  await field.pressSequentially("hello from the phone");
  await pc.until((text) => text === "hello from the phone");
  // Every edit sends the whole text: each one the PC got is a beginning of the final text.
  assert.ok(pc.received.every((text) => "hello from the phone".startsWith(text)), JSON.stringify(pc.received));

  const hostile = '<img src=x id=injected onerror="window.__owned=1"> from the PC';
  pc.socket.emit("message", hostile);
  await until(async () => (await field.inputValue()) === hostile, 5000, "the PC's text in the field");
  assert.equal(await page.locator("#injected").count(), 0);

  // The greeting the PC's link sends on connecting shows as the PC's state; the text stays.
  pc.socket.emit("message", "Client Connected");
  await until(async () => /PC app connected at/.test(await page.locator("#pc-app").textContent()), 5000,
    "the PC's state");
  assert.equal(await field.inputValue(), hostile);

  // An emptied field sends nothing: the next text the PC gets is the one typed after it.
  const before = pc.received.length;
  await field.fill("");
  await field.pressSequentially("x");
  await pc.until((text, i) => pc.received.length > before);
  assert.deepEqual(pc.received.slice(before), ["x"]);

  // Copy on plain HTTP (no clipboard API there): the field's text is what the copy takes.
  await page.evaluate(() => document.addEventListener("copy", () => {
    window.__copied = document.getSelection().toString() || document.activeElement.value.slice(
      document.activeElement.selectionStart, document.activeElement.selectionEnd);
  }));
  assert.equal(await page.evaluate(() => window.isSecureContext), false);
  await page.locator("#copy-text").click();
  assert.equal(await page.locator("#copy-result").textContent(), "Copied");
  assert.equal(await page.evaluate(() => window.__copied), "x");
  page.assertClean();
  await page.context().close();
  pc.close();
});

test("a page opened later shows the last text at once; the PC's link starts empty", async () => {
  const first = await pairedPhone();
  await first.locator("#shared-text").fill("the latest words");
  const pc = pcLink(phone.server);
  await pc.connected;
  // The server hands the PC's link nothing as it joins; the page whose text the PC never had sends it as
  // the PC greets.
  pc.socket.emit("message", "Client Connected");
  await pc.until((text) => text === "the latest words");
  await first.context().close();

  const later = await pairedPhone();
  await until(async () => (await later.locator("#shared-text").inputValue()) === "the latest words", 5000,
    "the last text in a new page");
  // The PC's link got nothing from the server on joining: only what the first page had not yet told it,
  // and what was said after.
  await later.locator("#shared-text").fill("after the PC joined");
  await pc.until((text) => text === "after the PC joined");
  assert.deepEqual(pc.received, ["the latest words", "after the PC joined"]);
  later.assertClean();
  pc.close();
});
