// The shared text does not lose what the phone's user types: a text from the PC keeps the caret and the
// selection where they were, typing sends at most one message per 100 ms and always the last state, and
// edits made on both sides while the PC could not be reached are merged, whichever side speaks first after.
"use strict";

const assert = require("node:assert/strict");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, showPart, pcLink, until } = require("./harness");

const offlineNoise = [/ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/, /ERR_INTERNET_DISCONNECTED/,
  /WebSocket connection/];
const phone = serverAndBrowser();

async function textPage() {
  const page = await pairedPage(phone, { allowed: offlineNoise });
  await page.locator('#link-state[data-state="connected"]').waitFor();
  await showPart(page, "text");
  return page;
}

const field = (page) => page.locator("#shared-text");
const selection = (page) => page.evaluate(() => {
  const text = document.getElementById("shared-text");
  return [text.selectionStart, text.selectionEnd, document.activeElement === text];
});

test("a text from the PC keeps the caret and the selection where the user had them", async (t) => {
  const pc = pcLink(phone.server);
  await pc.connected;
  const page = await textPage();
  const cases = [
    // [the field's text, the selection in it, the PC's text, where the selection must be after]
    ["hello world", [5, 5], ">> hello world", [8, 8]],            // text added before the caret
    ["hello world", [5, 5], "hello world, and more", [5, 5]],     // after it
    ["hello brave world", [6, 11], "oh, hello brave world!", [10, 15]], // a selection, moved along
    ["one two three", [8, 8], "one three", [4, 4]],               // the word the caret was in went away
  ];
  for (const [mine, [start, end], theirs, expected] of cases) {
    await field(page).fill(mine);
    await pc.until((text) => text === mine);
    await page.evaluate(([s, e]) => document.getElementById("shared-text").setSelectionRange(s, e), [start, end]);
    pc.socket.emit("message", theirs);
    await until(async () => (await field(page).inputValue()) === theirs, 5000, "the PC's text");
    assert.deepEqual(await selection(page), [...expected, true], `${mine} -> ${theirs}`);
  }
  page.assertClean();
  await page.context().close();
  pc.close();
});

test("typing sends at most one message per 100 ms, and the last state always goes", async () => {
  const pc = pcLink(phone.server);
  await pc.connected;
  const page = await textPage();
  const long = "lorem ipsum dolor sit amet ".repeat(400); // 10.8 kB
  await field(page).fill(long);
  await pc.until((text) => text === long);
  await new Promise((resolve) => setTimeout(resolve, 300)); // well past the last send's 100 ms
  const before = pc.received.length;
  // Five key presses in one go, far inside 100 ms: the first goes at once, the last state after the pause.
  await page.evaluate(() => {
    const text = document.getElementById("shared-text");
    for (const key of "abcde") {
      text.value += key;
      text.dispatchEvent(new Event("input", { bubbles: true }));
    }
  });
  await pc.until((text) => text === long + "abcde");
  await new Promise((resolve) => setTimeout(resolve, 500)); // nothing more is on its way
  // Compared by their lengths and ends: the texts are long.
  const summary = (text) => [text.length, text.slice(-6)];
  assert.deepEqual(pc.received.slice(before).map(summary), [summary(long + "a"), summary(long + "abcde")]);
  page.assertClean();
  await page.context().close();
  pc.close();
});

// The PC's server stops with a text shared; both sides edit it while it is down; it comes back.
async function outage(order) {
  const base = "Shopping list: milk, bread";
  let pc = pcLink(phone.server);
  await pc.connected;
  const page = await textPage();
  await field(page).fill(base);
  await pc.until((text) => text === base);
  pc.close();

  await phone.server.kill();
  await page.locator('#link-state:not([data-state="connected"])').waitFor();
  // The phone's user adds to the end while the PC is away; the PC's user changes the start.
  await field(page).press("End");
  await field(page).pressSequentially(", eggs");
  const pcEdit = "Shopping list for Sunday: milk, bread";
  const both = "Shopping list for Sunday: milk, bread, eggs";

  if (order === "the PC first") {
    // The phone stays off the network until the PC's text is in.
    await page.context().setOffline(true);
    await phone.server.start();
    pc = pcLink(phone.server);
    await pc.connected;
    pc.socket.emit("message", pcEdit);
    await new Promise((resolve) => setTimeout(resolve, 300));
    await page.context().setOffline(false);
  } else {
    await phone.server.start();
    await page.locator('#link-state[data-state="connected"]').waitFor({ timeout: 20000 });
    // The phone's own text goes out by itself (a moment after reconnecting), and the server holds it: a
    // page opened now is handed it.
    const witness = await pairedPage(phone);
    await showPart(witness, "text");
    await until(async () => (await field(witness).inputValue()) === base + ", eggs", 10000, "the phone's text held");
    await witness.context().close();
    // Then the PC's link comes back, greets, and sends what its user wrote while it was away: made before it
    // saw the phone's text.
    pc = pcLink(phone.server);
    await pc.connected;
    pc.socket.emit("message", "Client Connected");
    pc.socket.emit("message", pcEdit);
  }
  await pc.until((text) => text === both, 20000);
  await until(async () => (await field(page).inputValue()) === both, 10000, "both edits in the phone's field");
  page.assertClean();
  await page.context().close();
  pc.close();
}

test("edits on both sides during an outage are merged when the PC's text arrives first", () => outage("the PC first"));
test("edits on both sides during an outage are merged when the phone's text goes first", () => outage("the phone first"));
