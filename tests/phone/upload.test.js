// "Send to PC": picked files land in the received folder byte for byte; a name the PC cannot store is
// refused with a message that says so.
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, showPart, until } = require("./harness");

let page;
const phone = serverAndBrowser(undefined, async (started) => {
  page = await pairedPage(started, { allowed: [/status of 400/] });
  await showPart(page, "send");
});

test("two picked files land in the received folder, byte-equal", async () => {
  const big = crypto.randomBytes(12 * 1024 * 1024 + 7);
  const small = Buffer.from("a few words from the phone\n");
  await page.locator("#pick-files").setInputFiles([
    { name: "IMG_0001.jpg", mimeType: "image/jpeg", buffer: big },
    { name: "notes – ünïcode.txt", mimeType: "text/plain", buffer: small },
  ]);
  const received = (name) => path.join(phone.server.received, name);
  await until(() => fs.existsSync(received("IMG_0001.jpg")) && fs.existsSync(received("notes – ünïcode.txt")),
    20000, "both files in the received folder");
  assert.ok(fs.readFileSync(received("IMG_0001.jpg")).equals(big));
  assert.ok(fs.readFileSync(received("notes – ünïcode.txt")).equals(small));
  await until(async () => (await page.locator('.upload[data-state="done"]').count()) === 2, 5000, "both done");
  const statuses = await page.locator(".upload-status").allTextContents();
  // Both hashed on the way and found intact on the PC.
  assert.ok(statuses.every((s) => /^Sent · verified · saved on the PC as /.test(s)), statuses.join(" | "));
  assert.equal(await page.locator(".upload .round").count(), 0);
  page.assertClean();
});

test("a name the PC cannot store is refused with a clear message", async () => {
  await page.locator("#pick-files").setInputFiles([{ name: "...", mimeType: "text/plain", buffer: Buffer.from("x") }]);
  const row = page.locator(".upload", { hasText: "..." });
  await row.locator('[data-state="failed"], .upload-status').first().waitFor();
  await until(async () => (await row.getAttribute("data-state")) === "failed", 5000, "the refusal");
  assert.equal(await row.locator(".upload-status").textContent(), "The PC cannot store a file with this name.");
  assert.deepEqual(fs.readdirSync(phone.server.received).filter((n) => !n.startsWith(".")).sort(), ["IMG_0001.jpg", "notes – ünïcode.txt"]);
  page.assertClean();
});

// The pickers are buttons: found by their names, pressed by Enter and by Space, and each opens the system's
// picker through the file input behind it; what is picked there is sent. Each on a page of its own: a picker
// that just closed may keep the browser from opening another at once.
for (const [name, key] of [["Choose files", "Enter"], ["Choose files", " "]]) {
  const keyName = key === " " ? "Space" : key;
  test(`"${name}" opens the system's file picker by ${keyName}`, async () => {
    const own = await pairedPage(phone);
    await showPart(own, "send");
    const button = own.getByRole("button", { name, exact: true });
    await button.focus();
    // Headless Chromium now and then shows no picker for a press (one closing elsewhere): a few presses
    // are given, each a moment; a button that does not open it fails them all.
    let chooser = null;
    for (let press = 0; press < 3 && !chooser; press++) {
      [chooser] = await Promise.all([own.waitForEvent("filechooser", { timeout: 4000 }).catch(() => null), own.keyboard.press(key)]);
    }
    assert.ok(chooser, `${keyName} on "${name}" opened no file picker`);
    assert.equal(chooser.isMultiple(), true);
    const picked = "picked with " + keyName + " " + name + ".txt";
    await chooser.setFiles([{ name: picked, mimeType: "text/plain", buffer: Buffer.from(name) }]);
    await until(() => fs.existsSync(path.join(phone.server.received, picked)), 20000, picked + " on the PC");
    own.assertClean();
    await own.context().close();
  });
}

// The camera's button opens its own input (pictures and videos, from the camera) by Enter. (The browser under
// test opens a capture picker only now and then, so the input's own click is what is watched.)
test('"Camera" opens the camera\'s picker by Enter', async () => {
  const own = await pairedPage(phone);
  await showPart(own, "send");
  await own.evaluate(() => {
    window.cameraOpened = 0;
    document.getElementById("pick-camera").addEventListener("click", (event) => {
      window.cameraOpened++;
      event.preventDefault(); // no system picker in the test
    });
  });
  await own.getByRole("button", { name: "Camera", exact: true }).focus();
  await own.keyboard.press("Enter");
  await until(() => own.evaluate(() => window.cameraOpened === 1), 5000, "the camera's input opened");
  assert.equal(await own.locator("#pick-camera").getAttribute("accept"), "image/*,video/*");
  assert.equal(await own.locator("#pick-camera").getAttribute("capture"), "environment");
  own.assertClean();
  await own.context().close();
});
