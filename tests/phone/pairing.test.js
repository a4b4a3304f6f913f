// Pairing by the QR code's URL: the token becomes a cookie and leaves the address bar, a reload without it
// stays paired, and a browser without it (or with a wrong one) gets the page that says how to pair.
"use strict";

const assert = require("node:assert/strict");
const { test } = require("node:test");
const { serverAndBrowser, phonePage, screenshot } = require("./harness");

// The PC's name comes from another device's settings: the page must show it as text.
const hostileName = 'PC <img src=x id=injected onerror="window.__owned=1">';
const phone = serverAndBrowser({ name: hostileName });

test("the QR code's URL pairs, and a reload without the token stays paired", async () => {
  const { url, token } = await phone.server.pairingUrl();
  const page = await phonePage(phone.browser);
  await page.goto(url);
  assert.equal(page.url(), phone.server.phoneUrl("/"), "the token leaves the address bar");
  await page.locator("#paired").waitFor();
  assert.equal(await page.locator("#pc-name").textContent(), hostileName);
  assert.equal(await page.locator("#injected").count(), 0);
  assert.equal(await page.evaluate(() => window.__owned), undefined);

  const [cookie] = await page.context().cookies();
  assert.equal(cookie.name, "norva_token");
  assert.equal(cookie.value, token);
  assert.ok(cookie.httpOnly, "page scripts cannot read the token");

  const reloaded = await page.goto(phone.server.phoneUrl("/"));
  assert.equal(reloaded.status(), 200);
  await page.locator("#paired").waitFor();
  await page.locator('#link-state[data-state="connected"]').waitFor();
  assert.equal(await page.locator("#unpaired").isHidden(), true);
  page.assertClean();
  await page.context().close();
});

test("without the token, or with a wrong one, the page says to scan the PC's QR code", async () => {
  const page = await phonePage(phone.browser, { allowed: [/status of 401/] });
  const answer = await page.goto(phone.server.phoneUrl("/"));
  assert.equal(answer.status(), 401);
  const headers = answer.headers();
  assert.match(headers["content-security-policy"], /^default-src 'self'/);
  assert.equal(headers["x-content-type-options"], "nosniff");
  await page.locator("#unpaired").waitFor();
  assert.match(await page.locator("#unpaired").innerText(), /open the Connect a Phone tile of Norva Desktop and scan its QR code/);
  assert.equal(await page.locator("#paired").isHidden(), true);
  assert.equal(await page.locator("#link-state").getAttribute("data-state"), "unpaired");
  // Nothing of the PC leaks to an unpaired page.
  assert.doesNotMatch(await page.content(), /injected/);
  await screenshot(page, "unpaired-360x740");

  await page.goto(phone.server.phoneUrl("/?k=not-the-token"));
  await page.locator("#unpaired").waitFor();
  assert.equal(await page.locator("#pc-name").textContent(), "Not connected");
  assert.deepEqual(await page.context().cookies(), []);
  page.assertClean();
  await page.context().close();
});
