// The page's main flows in each engine phones use: Chromium, WebKit (the engine of every iPhone browser, here
// as WebKitGTK) and Gecko (Firefox ESR). Pair by the PC's code, see the list, download a file and a folder's
// ZIP, send a file that lands verified, share a text both ways, and live through the PC going away and
// coming back, with what was typed meanwhile reaching it.
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { describe, test, before, after } = require("node:test");
const { Server, pcLink, randomFile, sha256 } = require("./harness");
const { openEngine, engines } = require("./engines");

const selected = (process.env.NORVA_ENGINES || engines.join(",")).split(",");

for (const name of engines.filter((engine) => selected.includes(engine))) {
  describe(name, () => {
    let server;
    let browser;
    let pc;
    let shared;
    before(async () => {
      server = await new Server().start({ name: "DESKTOP-NORVA" });
      shared = path.join(server.scratch, "shared");
      randomFile(shared, "Quarterly report.pdf", 2 * 1024 * 1024 + 4321);
      randomFile(path.join(shared, "Summer trip", "day 1"), "beach.jpg", 300 * 1024);
      randomFile(path.join(shared, "Summer trip"), "notes.txt", 1234);
      await server.offer([path.join(shared, "Quarterly report.pdf")]);
      await server.offer([path.join(shared, "Summer trip", "day 1", "beach.jpg"), path.join(shared, "Summer trip", "notes.txt")]);
      pc = pcLink(server);
      await pc.connected;
      pc.socket.emit("message", "Client Connected");
      browser = await openEngine(name);
    });
    after(async () => {
      pc?.close();
      await browser?.close();
      await server?.stop();
    });

    test("pairs by the PC's code and lists the PC's files", async () => {
      await browser.goto((await server.pairingUrl()).url);
      await browser.until(() => document.querySelector('#link-state[data-state="connected"]') !== null, null,
        "the page paired and connected");
      assert.equal(await browser.evaluate(() => document.getElementById("pc-name").textContent), "DESKTOP-NORVA");
      const names = await browser.until(() => {
        const rows = Array.from(document.querySelectorAll("#file-list > li .file-name"), (row) => row.textContent);
        return rows.length === 2 && rows;
      }, null, "the PC's two rows");
      assert.deepEqual(names.sort(), ["Quarterly report.pdf", "Summer trip"]);
      await browser.screenshot("paired");
    });

    test("downloads a file, and a folder as one ZIP", async () => {
      const fileRow = await browser.evaluate(() => {
        const rows = Array.from(document.querySelectorAll("#file-list > li"));
        const index = rows.findIndex((row) => row.querySelector(".file-name").textContent === "Quarterly report.pdf");
        rows[index].dataset.engineTest = "file";
        rows[1 - index].dataset.engineTest = "folder";
        return index;
      });
      assert.ok(fileRow >= 0);
      // The row says the tap was heard (for a few seconds: what it said is recorded as it shows).
      await browser.evaluate(() => {
        const row = document.querySelector('li[data-engine-test="file"]');
        window.statusSaid = [];
        new MutationObserver(() => {
          const status = row.querySelector(".download-status");
          if (status) window.statusSaid.push(status.textContent);
        }).observe(row, { childList: true, subtree: true });
      });
      const file = await browser.download('li[data-engine-test="file"] a.download', "Quarterly report.pdf");
      assert.equal(sha256(file), sha256(path.join(shared, "Quarterly report.pdf")));
      assert.equal(await browser.evaluate(() => window.statusSaid[0]), "Downloading…");

      const archive = await browser.download('li[data-engine-test="folder"] a.download', "Summer trip.zip");
      const listed = execFileSync("unzip", ["-Z1", archive], { encoding: "utf8" }).trim().split("\n").sort();
      assert.deepEqual(listed, ["Summer trip/day 1/beach.jpg", "Summer trip/notes.txt"]);
      execFileSync("unzip", ["-tqq", archive]);
      const beach = execFileSync("unzip", ["-p", archive, "Summer trip/day 1/beach.jpg"]);
      assert.equal(crypto.createHash("sha256").update(beach).digest("hex"),
        sha256(path.join(shared, "Summer trip", "day 1", "beach.jpg")));
    });

    test("sends a file that lands verified on the PC", async () => {
      const picked = randomFile(path.join(server.scratch, "phone"), "clip.mp4", 5 * 1024 * 1024 + 77);
      await showPart(browser, "send");
      await browser.setFiles("#pick-files", [picked]);
      const status = await browser.until(() => {
        const row = document.querySelector(".upload");
        return row && row.dataset.state === "done" && row.querySelector(".upload-status").textContent;
      }, null, "the upload done", 60000);
      assert.equal(status, "Sent · verified · saved on the PC as clip.mp4");
      assert.equal(sha256(path.join(server.received, "clip.mp4")), sha256(picked));
    });

    test("shares a text both ways", async () => {
      await showPart(browser, "text");
      await browser.typeOver("#shared-text", "Platform 4, 18:05");
      await pc.until((text) => text === "Platform 4, 18:05");
      pc.socket.emit("message", "Platform 7 now, 18:20");
      await browser.until(() => document.getElementById("shared-text").value === "Platform 7 now, 18:20", null,
        "the PC's text in the field");
      await browser.screenshot("text");
    });

    test("shows the PC away and back, and what was typed meanwhile reaches it", async () => {
      pc.close();
      await server.kill();
      await browser.until(() => document.querySelector('#link-state:not([data-state="connected"])') !== null, null,
        "the page showing the PC away");
      await browser.screenshot("pc-away");
      await browser.typeOver("#shared-text", "typed while the PC was away");
      await server.start({ name: "DESKTOP-NORVA" });
      pc = pcLink(server);
      await pc.connected;
      pc.socket.emit("message", "Client Connected");
      await browser.until(() => document.querySelector('#link-state[data-state="connected"]') !== null, null,
        "the page connected again", 30000);
      await pc.until((text) => text === "typed while the PC was away", 20000);
    });
  });
}

// Opens one part of the page where the screen shows tabs (a phone-sized window does).
async function showPart(browser, part) {
  const tabbed = await browser.evaluate((which) => {
    const tab = document.getElementById("tab-" + which);
    return Boolean(tab && tab.offsetParent !== null);
  }, part);
  if (tabbed) await browser.click("#tab-" + part);
  await browser.until((which) => !document.getElementById("panel-" + which).hidden, part, "the " + part + " part");
}
