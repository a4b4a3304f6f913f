// The shared text does not lose what either side types: a text from the PC keeps the caret and the selection
// where they were, typing sends at most one message per 100 ms and always the last state, edits made on both
// sides while the PC could not be reached are merged in every order of coming back, a PC screen opened again
// and typed into wins (Undo brings the phone's back), an emptied field empties the PC's, and both sides typing
// at once end with the same text holding every keystroke.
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
// What the page's merge note has said since this was called (each note clears itself after a while).
const watchNotes = (page) => page.evaluate(() => {
  const note = document.getElementById("merge-result");
  window.mergeNotes = [];
  new MutationObserver(() => note.textContent && window.mergeNotes.push(note.textContent))
    .observe(note, { childList: true, characterData: true, subtree: true });
});
const notesSaid = (page) => page.evaluate(() => window.mergeNotes);
// Types `text` into the page's field and waits until the PC holds it.
async function share(page, pc, text) {
  await field(page).fill(text);
  await until(() => pc.text === text, 10000, "the PC holding " + JSON.stringify(text));
}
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

// The PC's app as the page meets it: its field takes every text it is sent whole, and after each edit of its
// user it sends the whole field. While its link is down the last state waits, and goes out as the link joins,
// before or after its greeting; its screen opened again starts empty.
const GREETING = "Client Connected";
// `lag`: the milliseconds a text takes to reach it (a slow Wi-Fi, a busy PC).
class PcScreen {
  constructor(server, { lag = 0 } = {}) {
    this.server = server;
    this.lag = lag;
    this.text = "";
    this.link = null;
  }
  async join(first = []) {
    this.link = pcLink(this.server);
    this.link.socket.on("message", (text) => {
      if (text === GREETING) return;
      if (this.lag) setTimeout(() => (this.text = text), this.lag);
      else this.text = text;
    });
    await this.link.connected;
    // What it sends as it joins is answered once the server holds it (the test's own wait: the server
    // answers whoever asks, and treats the text the same).
    for (const what of first) {
      await this.link.socket.timeout(5000).emitWithAck("message", what === "greeting" ? GREETING : this.text);
    }
  }
  edit(change) {
    this.text = change(this.text);
    if (this.link && this.link.socket.connected) this.link.socket.emit("message", this.text);
  }
  leave() {
    this.link?.close();
    this.link = null;
  }
}

// A paired page on the text and the PC's screen joined, closed whatever the test's outcome, so that a
// failed case leaves nothing behind that the next one would meet.
async function session(body, pcOptions) {
  const pc = new PcScreen(phone.server, pcOptions);
  const pages = [];
  try {
    await pc.join();
    const page = await textPage();
    pages.push(page);
    await body(page, pc, pages);
    page.assertClean();
  } finally {
    for (const page of pages) await page.context().close().catch(() => {});
    pc.leave();
  }
}

const base = "Shopping list: milk, bread";
const phoneAdds = ", eggs";
const pcEdit = (text) => text.replace("Shopping list", "Shopping list for Sunday");
const both = "Shopping list for Sunday: milk, bread, eggs";

// The server stops with a text shared; one side or both edit while it is down; then it comes back, and the
// two sides join again in each order the network can give.
const outages = [
  // [name, the PC edits meanwhile, who is back first, what the PC's link sends as it joins, what both hold]
  ["the phone back first, the PC's waiting text before its greeting", true, "phone", ["text", "greeting"], both],
  ["the phone back first, the PC's greeting before its text", true, "phone", ["greeting", "text"], both],
  ["the phone back first, two greetings, then the PC's text", true, "phone", ["greeting", "greeting", "text"], both],
  ["the PC back first", true, "pc", ["text", "greeting"], both],
  ["only the phone edited: the PC hears of it as it joins", false, "phone", ["greeting"], base + phoneAdds],
  ["only the phone edited, the PC back first", false, "pc", ["greeting"], base + phoneAdds],
];
for (const [name, pcEdits, first, joining, expected] of outages) {
  test("outage: " + name, () => session(async (page, pc, pages) => {
    await share(page, pc, base);
    pc.leave();
    await phone.server.kill();
    await page.locator('#link-state:not([data-state="connected"])').waitFor();
    await field(page).press("End");
    await field(page).pressSequentially(phoneAdds);
    if (pcEdits) pc.edit(pcEdit); // waits in the PC's link
    if (first === "pc") {
      await page.context().setOffline(true);
      await phone.server.start();
      await pc.join(joining); // the server holds the PC's texts before the phone is back
      await page.context().setOffline(false);
    } else {
      await phone.server.start();
      await page.locator('#link-state[data-state="connected"]').waitFor({ timeout: 20000 });
      // The phone's own text goes out by itself a moment after it is back, and the server holds it.
      const witness = await pairedPage(phone);
      pages.push(witness);
      await showPart(witness, "text");
      await until(async () => (await field(witness).inputValue()) === base + phoneAdds, 10000, "the phone's text held");
      await witness.context().close();
      await pc.join(joining);
    }
    await until(() => pc.text === expected, 20000, "the PC holding " + expected + " (it holds " + pc.text + ")");
    await until(async () => (await field(page).inputValue()) === expected, 10000, "the phone's field holding " + expected);
  }));
}

// The PC's app goes away while the server stays: the page's texts meanwhile reach no PC. However long the
// phone types, and whether its own link drops too (the server then hands it back its own text), the PC's
// waiting edit is merged with all of it when the PC is back.
const pcAway = [
  // [name, what the phone types, ms between its keys, whether the phone's link drops meanwhile]
  ["the phone typing a long while", ", eggs, butter, cheese, apples", 120, false],
  ["the phone's own link dropping meanwhile", ", eggs", 0, true],
];
for (const [name, typed, every, drops] of pcAway) {
  test("the PC away, the server up: " + name, () => session(async (page, pc) => {
    await share(page, pc, base);
    pc.leave();
    await field(page).press("End");
    await field(page).pressSequentially(typed, { delay: every });
    pc.edit(pcEdit); // waits in the PC's link
    if (drops) {
      await page.context().setOffline(true);
      await page.locator('#link-state:not([data-state="connected"])').waitFor();
      await page.context().setOffline(false);
      await page.locator('#link-state[data-state="connected"]').waitFor({ timeout: 20000 });
    }
    await pc.join(["text", "greeting"]);
    const expected = "Shopping list for Sunday: milk, bread" + typed;
    await until(() => pc.text === expected, 20000, "the PC holding " + expected + " (it holds " + pc.text + ")");
    await until(async () => (await field(page).inputValue()) === expected, 10000, "the phone's field holding " + expected);
  }));
}

// The PC's user deletes most of the text while the phone adds to it: that is no fresh screen; the
// deletion and the addition are both kept.
test("the PC cutting most of the text while the phone adds keeps both edits", () => session(async (page, pc) => {
  const list = "Shopping list: milk, bread, eggs";
  await share(page, pc, list);
  pc.leave();
  await field(page).press("End");
  await field(page).pressSequentially(", tea");
  pc.edit(() => "Shopping list: "); // waits in the PC's link
  await pc.join(["text", "greeting"]);
  await until(() => pc.text === "Shopping list: , tea", 20000, "the PC holding both edits (it holds " + pc.text + ")");
  await until(async () => (await field(page).inputValue()) === "Shopping list: , tea", 10000, "the phone's field");
  assert.equal(await page.locator("#undo-text").isVisible(), false);
}));

// Both sides changed the same words while apart: both versions stay, the PC's first, and the page says so.
test("edits of the same words on both sides are both kept, and the page says they were combined", () => session(async (page, pc) => {
  const meeting = "Meet at the station at 5 pm";
  await share(page, pc, meeting);
  pc.leave();
  await phone.server.kill();
  await page.locator('#link-state:not([data-state="connected"])').waitFor();
  await field(page).fill("Meet at the station at 6 pm");
  await watchNotes(page);
  pc.edit((text) => text.replace("5 pm", "7 pm"));
  await phone.server.start();
  await page.locator('#link-state[data-state="connected"]').waitFor({ timeout: 20000 });
  await pc.join(["text", "greeting"]);
  await until(async () => /7/.test(await field(page).inputValue()) && /6/.test(await field(page).inputValue()), 10000,
    "both versions in the phone's field");
  const merged = await field(page).inputValue();
  assert.ok(merged.startsWith("Meet at the station at ") && merged.endsWith(" pm"), merged);
  assert.ok(merged.indexOf("7") < merged.indexOf("6"), "the PC's version first: " + merged);
  assert.deepEqual(await notesSaid(page), ["Your text and the PC's were combined"]);
  await until(() => pc.text === merged, 10000, "the PC holding the combined text");
}));

// The PC's user opens its text screen again (it starts empty) and types: the PC's text wins, as its user
// meant, and the phone's stays one tap away until the next edit.
const freshScreens = [
  // [name, the phone's text, what the PC's user types, one state a message]
  ["letters the phone's text lacks", "Wi-Fi: guest / sunflower42", ["C", "Ca", "Call mom"]],
  ["letters the phone's text has too", "Door code 4711, second floor", ["s", "se", "see you at 8"]],
];
for (const [name, mine, typing] of freshScreens) test("a text typed into the PC's fresh screen replaces the phone's, which Undo brings back: " + name, () => session(async (page, pc) => {
  const theirs = typing[typing.length - 1];
  await share(page, pc, mine);
  pc.text = ""; // the screen closed and opened again
  await watchNotes(page);
  for (const typed of typing) pc.edit(() => typed);
  await until(async () => (await field(page).inputValue()) === theirs, 10000, "the PC's new text");
  assert.deepEqual(await notesSaid(page), ["The PC's text replaced yours"]); // once, not at each key
  const undo = page.locator("#undo-text");
  await undo.waitFor();
  assert.equal(await undo.innerText(), "Undo");
  await undo.click();
  assert.equal(await field(page).inputValue(), mine);
  await until(() => pc.text === mine, 10000, "the PC holding the phone's text again");
  assert.equal(await undo.isVisible(), false);
}));

// Select all and delete on the phone empties the PC's field too: an emptied field is a text.
test("an emptied field on the phone empties the PC's", () => session(async (page, pc, pages) => {
  await field(page).fill("a password to forget");
  await until(() => pc.text === "a password to forget", 10000, "the PC holding the text");
  await field(page).press("ControlOrMeta+a");
  await field(page).press("Delete");
  await until(() => pc.text === "", 10000, "the PC's field emptied");
  // A page opened now is handed the empty text, and sends nothing of its own.
  const witness = await pairedPage(phone);
  pages.push(witness);
  await showPart(witness, "text");
  await witness.locator('#link-state[data-state="connected"]').waitFor();
  // The server hands a joining page its text first: once the PC's greeting, sent after, has reached the
  // witness, so has that text.
  pc.link.socket.emit("message", GREETING);
  await until(async () => /PC app connected at/.test(await witness.locator("#pc-app").textContent()), 10000,
    "the PC's greeting on the new page");
  assert.equal(await field(witness).inputValue(), "");
  assert.equal(pc.text, "");
}));

// Both sides type at once in a long text, their messages crossing on the way: once both stop, both hold
// the same text, and it has every keystroke of both.
const crossings = [
  // [name, ms between the phone's keys, ms between the PC's edits, where the PC types, ms a text takes to
  // reach the PC]
  ["the PC at the start", 25, 40, ["start"], 0],
  ["the PC at the start and in the middle", 40, 60, ["start", "middle"], 0],
  ["the PC slow to take the phone's texts", 25, 40, ["start"], 150],
];
for (const [name, phoneEvery, pcEvery, places, lag] of crossings) {
  test("typing on both sides at once in a long text converges with every keystroke: " + name, () => session(async (page, pc) => {
    const long = "lorem ipsum dolor sit amet ".repeat(7600); // about 200 kB
    await page.evaluate((text) => {
      const field = document.getElementById("shared-text");
      field.value = text;
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }, long);
    await until(() => pc.text === long, 20000, "the PC holding the long text");
    await field(page).focus();
    await page.evaluate(() => {
      const field = document.getElementById("shared-text");
      field.setSelectionRange(field.value.length, field.value.length);
    });
    const phoneTyping = field(page).pressSequentially(" m1 m2 m3 m4 m5 m6 m7 m8 m9", { delay: phoneEvery });
    const pcTyping = (async () => {
      for (let i = 10; i < 30; i++) {
        const place = places[i % places.length];
        pc.edit((text) => (place === "middle" ? text.slice(0, 100000) + "P" + i + " " + text.slice(100000) : "P" + i + " " + text));
        await new Promise((resolve) => setTimeout(resolve, pcEvery));
      }
    })();
    await Promise.all([phoneTyping, pcTyping]);
    await until(async () => (await field(page).inputValue()) === pc.text, 20000, "both ends holding the same text");
    const final = pc.text;
    for (let i = 1; i <= 9; i++) assert.equal(final.split(" m" + i).length - 1, 1, "the phone's m" + i + " once");
    for (let i = 10; i < 30; i++) assert.equal(final.split("P" + i + " ").length - 1, 1, "the PC's P" + i + " once");
    assert.equal(final.length, long.length + 27 + 20 * 4, "nothing else added or lost");
  }, { lag }));
}
