// "Send to PC" with many files at once: at most four uploads are under way (asked of the PC and not yet
// finished), the others wait their turn; a cancelled waiting upload never reaches the PC, and a slot that
// frees (done, failed or cancelled) starts the next one.
//
// Every PUT is held in the browser until the test lets it through, so an upload cannot finish on its own
// and what is under way can be counted at leisure: on the PC (its partial files) and on the page (its rows).
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, showPart, until } = require("./harness");

const AT_ONCE = 4;
const phone = serverAndBrowser();

// Uploads the PC holds open: one partial file each, from the page's POST to the last byte of its PUT.
function openOnPc() {
  const folder = path.join(phone.server.received, ".norva-partial");
  return fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.endsWith(".part")).length : 0;
}

function pickedFiles(prefix, count) {
  return Array.from({ length: count }, (_, i) => ({
    name: `${prefix}-${String(i + 1).padStart(2, "0")}.bin`,
    mimeType: "application/octet-stream",
    buffer: crypto.randomBytes(200 * 1024 + i),
  }));
}

// A paired page whose upload PUTs wait until released, with what it asked the PC for.
async function heldPage() {
  const page = await pairedPage(phone);
  await showPart(page, "send");
  const held = []; // { id, route } of PUTs not let through yet
  const asked = []; // "METHOD /path" of every upload request, and the name each POST asked for
  const names = new Map(); // upload id -> file name
  page.on("request", (request) => {
    const url = new URL(request.url());
    if (!url.pathname.startsWith("/api/uploads")) return;
    const name = request.method() === "POST" ? JSON.parse(request.postData()).name : "";
    asked.push({ method: request.method(), path: url.pathname, name });
  });
  page.on("response", async (response) => {
    const request = response.request();
    if (request.method() !== "POST" || new URL(response.url()).pathname !== "/api/uploads") return;
    if (response.status() === 201) names.set((await response.json()).id, JSON.parse(request.postData()).name);
  });
  await page.route((url) => url.pathname.startsWith("/api/uploads/"), (route) => {
    if (route.request().method() !== "PUT") return route.continue().catch(() => {});
    const id = decodeURIComponent(new URL(route.request().url()).pathname.split("/").pop());
    held.push({ id, route });
  });
  const release = (entry) => {
    held.splice(held.indexOf(entry), 1);
    return entry.route.continue().catch(() => {});
  };
  return { page, held, asked, names, release };
}

// The rows' states ("waiting", "starting", "sending", "done", "failed", ...) by file name.
async function rowStates(page) {
  return page.$$eval(".upload", (rows) => Object.fromEntries(rows.map((row) => [
    row.querySelector(".upload-name").textContent,
    { state: row.dataset.state, status: row.querySelector(".upload-status").textContent },
  ])));
}

function underWay(states) {
  return Object.values(states).filter(({ state }) => !["waiting", "done", "failed", "cancelled"].includes(state)).length;
}

function assertLanded(file) {
  const landed = path.join(phone.server.received, file.name);
  assert.ok(fs.existsSync(landed), file.name + " is not in the received folder");
  assert.ok(fs.readFileSync(landed).equals(file.buffer), file.name + " arrived with other bytes");
}

test("ten picked files go four at a time and all land byte-equal", async () => {
  const { page, held, release } = await heldPage();
  const files = pickedFiles("photo", 10);
  await page.locator("#pick-files").setInputFiles(files);

  await until(() => held.length >= AT_ONCE, 20000, "the first PUTs");
  let states = await rowStates(page);
  const waiting = Object.values(states).filter(({ state }) => state === "waiting");
  assert.equal(waiting.length, files.length - AT_ONCE, "rows waiting: " + JSON.stringify(states));
  assert.ok(waiting.every(({ status }) => status === "Waiting…"), JSON.stringify(waiting));
  assert.equal(held.length, AT_ONCE);
  assert.equal(openOnPc(), AT_ONCE);

  // One at a time: each upload let through finishes, and the next waiting one takes its place.
  let most = { pc: 0, page: 0 };
  for (let done = 1; done <= files.length; done++) {
    await release(held[0]);
    const inFlight = Math.min(AT_ONCE, files.length - done);
    await until(async () => {
      states = await rowStates(page);
      most = { pc: Math.max(most.pc, openOnPc()), page: Math.max(most.page, underWay(states)) };
      const finished = Object.values(states).filter(({ state }) => state === "done").length;
      return finished === done && held.length === inFlight && openOnPc() === inFlight;
    }, 20000, `upload ${done} done and ${inFlight} under way`);
    const waitingNow = Object.values(states).filter(({ state }) => state === "waiting").length;
    assert.equal(waitingNow, files.length - done - inFlight, JSON.stringify(states));
  }
  assert.ok(most.pc <= AT_ONCE && most.page <= AT_ONCE, "most under way at once: " + JSON.stringify(most));

  for (const file of files) assertLanded(file);
  assert.deepEqual(fs.readdirSync(phone.server.received).filter((name) => !name.startsWith(".")).sort(),
    files.map((file) => file.name).sort());
  await page.unrouteAll({ behavior: "ignoreErrors" });
  page.assertClean();
  await page.close();
});

test("a cancelled waiting upload asks nothing of the PC; a cancelled one under way lets the next start", async () => {
  const { page, held, asked, names, release } = await heldPage();
  const files = pickedFiles("clip", 6);
  const row = (file) => page.locator(".upload", { hasText: file.name });
  await page.locator("#pick-files").setInputFiles(files);
  await until(() => held.length === AT_ONCE && names.size === AT_ONCE, 20000, "the first PUTs");

  // The last one picked waits; cancelled there, it leaves the queue.
  const neverSent = files[files.length - 1];
  assert.equal(await row(neverSent).getAttribute("data-state"), "waiting");
  await row(neverSent).locator(".round.cancel").click();
  assert.equal(await row(neverSent).locator(".upload-status").textContent(), "Cancelled");

  // One under way, cancelled: its slot goes to the next waiting file, the only one left.
  const cancelled = held[0];
  const cancelledName = names.get(cancelled.id);
  held.splice(held.indexOf(cancelled), 1); // the page aborts this PUT itself
  await row(files.find((file) => file.name === cancelledName)).locator(".round.cancel").click();
  const next = files[AT_ONCE];
  await until(() => held.some(({ id }) => names.get(id) === next.name), 20000, "the next upload's PUT");
  assert.equal(held.length, AT_ONCE);
  await until(() => asked.some(({ method, path }) => method === "DELETE" && path.endsWith("/" + cancelled.id)),
    10000, "the cancelled upload forgotten on the PC");
  await until(() => openOnPc() === AT_ONCE, 10000, "the cancelled upload's partial file gone");

  while (held.length > 0) await release(held[0]);
  const sent = files.filter((file) => file.name !== cancelledName && file !== neverSent);
  await until(async () => Object.values(await rowStates(page)).filter(({ state }) => state === "done").length ===
    sent.length, 20000, "the others done");
  for (const file of sent) assertLanded(file);
  assert.deepEqual(fs.readdirSync(phone.server.received).filter((name) => name.startsWith("clip-")).sort(),
    sent.map((file) => file.name).sort());
  assert.ok(!asked.some(({ name }) => name === neverSent.name), "the cancelled waiting upload was asked for");
  assert.equal(openOnPc(), 0);
  await page.unrouteAll({ behavior: "ignoreErrors" });
  page.assertClean();
  await page.close();
});

// The PC keeps only so many uploads open for one phone. Its refusal shares a status with the pairing's
// "too many wrong codes", and says which it is: the page keeps the file waiting for room, still paired.
test("the PC's limit on open uploads keeps a file waiting, and the page paired", async () => {
  const page = await pairedPage(phone, { allowed: [/status of 429/] });
  await showPart(page, "send");
  const { token } = await phone.server.pairingUrl();
  // The phone's own address holds every upload the PC allows it (the page and this test share it).
  const ask = (method, route, body) => fetch(phone.server.phoneUrl(route), {
    method,
    headers: { Authorization: "Bearer " + token, "Content-Type": "application/json" },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const held = [];
  for (let i = 0; ; i++) {
    const answer = await ask("POST", "/api/uploads", { name: `held-${i}.bin`, size: 10 });
    if (answer.status === 429) {
      const tooMany = await page.evaluate(() => window.NORVA_RULES.tooManyUploads);
      assert.equal((await answer.json()).error, tooMany);
      break;
    }
    assert.equal(answer.status, 201);
    held.push((await answer.json()).id);
  }

  const [file] = pickedFiles("waiting", 1);
  const refused = page.waitForResponse((response) => response.request().method() === "POST" &&
    new URL(response.url()).pathname === "/api/uploads" && response.status() === 429);
  await page.locator("#pick-files").setInputFiles([file]);
  await refused;
  // Refused for want of room: the page is still paired and means to try again.
  await until(async () => (await rowStates(page))[file.name].state === "retrying", 10000, "the row to wait");
  assert.equal(await page.locator("#paired").isVisible(), true);
  assert.equal(await page.locator("#unpaired").isVisible(), false);

  // Room again: the file goes on its own and lands.
  for (const id of held) assert.equal((await ask("DELETE", "/api/uploads/" + encodeURIComponent(id))).status, 204);
  await until(async () => (await rowStates(page))[file.name].state === "done", 30000, "the file to land");
  assertLanded(file);
  page.assertClean();
  await page.close();
});
