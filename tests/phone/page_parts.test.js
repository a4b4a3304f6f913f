// The page's three parts on screens of every shape: tabs at the bottom of a phone held upright (one tap to
// each part, the last one remembered, badges that say what is going on elsewhere), columns on wider screens,
// nothing wider than a 320 px screen at twice the text size; and its small courtesies: a copy that leaves the
// keyboard down and a note that goes away, and the page's own words after too many wrong pairing codes.
"use strict";

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, phonePage, showPart, largeText, pcLink, until, screenshot } = require("./harness");

const phone = serverAndBrowser();

async function offerSome(count) {
  const dir = path.join(phone.server.scratch, "some");
  fs.mkdirSync(dir, { recursive: true });
  const paths = [];
  for (let i = 0; i < count; i++) {
    paths.push(path.join(dir, `Trip to the seaside – day ${i + 1} of the long summer holiday.jpg`));
    fs.writeFileSync(paths[i], "x".repeat(1000 * (i + 1)));
  }
  await phone.server.offer(paths);
}

const visibleParts = (page) => page.evaluate(() => ["files", "send", "text"]
  .filter((part) => document.getElementById("panel-" + part).getBoundingClientRect().height > 0));

test("on a phone held upright each part is one tap away, and the page remembers the last one", async () => {
  await offerSome(30);
  const page = await pairedPage(phone);
  await until(async () => (await page.locator("#file-list > li").count()) === 30, 10000, "the files");
  assert.deepEqual(await visibleParts(page), ["files"]);
  assert.equal(await page.locator("#badge-files").textContent(), "30");
  assert.equal(await page.locator("#tab-files").getAttribute("aria-selected"), "true");
  // The tab's name says what its badge shows.
  assert.match(await page.locator("#tab-files").innerText(), /Files/);
  assert.equal(await page.locator("#spoken-files").textContent(), ", 30 files");

  // The tab bar stays in reach at the bottom, however far the list is scrolled.
  await page.mouse.wheel(0, 4000);
  const bar = await page.locator("#tabs").boundingBox();
  assert.ok(bar.y + bar.height <= 740 + 1 && bar.y > 600, "the tab bar is at " + JSON.stringify(bar));

  await page.locator("#tab-send").click();
  assert.deepEqual(await visibleParts(page), ["send"]);
  await page.locator("#tab-text").click();
  assert.deepEqual(await visibleParts(page), ["text"]);
  // Arrow keys move along the tabs, as in any tab list.
  await page.locator("#tab-text").press("ArrowLeft");
  assert.deepEqual(await visibleParts(page), ["send"]);
  assert.equal(await page.evaluate(() => document.activeElement.id), "tab-send");

  // A text from the PC while another part is open shows on the Text tab until it is opened.
  const pc = pcLink(phone.server);
  await pc.connected;
  pc.socket.emit("message", "see you at eight");
  await page.locator("#badge-text").waitFor();
  await page.locator("#tab-text").click();
  assert.equal(await page.locator("#badge-text").isHidden(), true);
  assert.equal(await page.locator("#shared-text").inputValue(), "see you at eight");
  pc.close();

  await page.reload();
  await page.locator("#paired").waitFor();
  assert.deepEqual(await visibleParts(page), ["text"]);
  await screenshot(page, "text-tab-360x740");
  page.assertClean();
  await page.context().close();
});

test("wider screens show the parts side by side, without tabs", async () => {
  for (const [viewport, columns] of [[{ width: 740, height: 360 }, 2], [{ width: 1024, height: 768 }, 2], [{ width: 1366, height: 900 }, 3]]) {
    const page = await pairedPage(phone, { viewport });
    assert.equal(await page.locator("#tabs").isVisible(), false);
    assert.deepEqual(await visibleParts(page), ["files", "send", "text"]);
    const lefts = await page.evaluate(() => new Set(["files", "send", "text"]
      .map((part) => Math.round(document.getElementById("panel-" + part).getBoundingClientRect().left))).size);
    assert.equal(lefts, columns, `${viewport.width}x${viewport.height}`);
    if (viewport.width === 740) await screenshot(page, "landscape-740x360");
    page.assertClean();
    await page.context().close();
  }
});

test("at twice the text size on a 320 px screen no part scrolls sideways", async () => {
  await offerSome(3);
  // And a folder, opened: its rows sit indented, with a wide "Download all as ZIP".
  const folder = path.join(phone.server.scratch, "Holiday pictures from the long summer");
  for (const day of ["first day", "second day"]) fs.mkdirSync(path.join(folder, day), { recursive: true });
  fs.writeFileSync(path.join(folder, "first day", "sunrise over the bay.jpg"), "x");
  fs.writeFileSync(path.join(folder, "second day", "boats.jpg"), "y");
  await phone.server.offer([path.join(folder, "first day", "sunrise over the bay.jpg"), path.join(folder, "second day", "boats.jpg")]);
  const page = await pairedPage(phone, { viewport: { width: 320, height: 568 } });
  await largeText(page);
  await page.locator(".group-toggle").click();
  await page.getByText("Download all as ZIP").waitFor();
  for (const part of ["files", "send", "text"]) {
    await showPart(page, part);
    const overflow = await page.evaluate(() => document.documentElement.scrollWidth - window.innerWidth);
    assert.ok(overflow <= 0, `the ${part} part is ${overflow} px wider than the screen`);
    await screenshot(page, `${part}-320x568-text-200`);
  }
  page.assertClean();
  await page.context().close();
});

test("a long PC name wraps between its words at twice the text size, in a header under half the screen", async () => {
  await phone.server.kill();
  await phone.server.start({ name: "Workstation in the Upstairs Office" });
  const page = await pairedPage(phone, { viewport: { width: 320, height: 568 } });
  await largeText(page);
  await until(async () => (await page.locator("#pc-name").textContent()) === "Workstation in the Upstairs Office", 5000,
    "the PC's name");
  // Each line of the heading ends at a space: the words are whole.
  const lines = await page.evaluate(() => {
    const heading = document.getElementById("pc-name");
    const text = heading.firstChild;
    const range = document.createRange();
    const tops = [];
    for (let i = 0; i < text.length; i++) {
      range.setStart(text, i);
      range.setEnd(text, i + 1);
      tops.push(Math.round(range.getBoundingClientRect().top));
    }
    const breaks = [];
    for (let i = 1; i < tops.length; i++) if (tops[i] !== tops[i - 1]) breaks.push(text.data[i - 1]);
    return breaks;
  });
  assert.ok(lines.length > 0, "the name fits one line: the case shows nothing");
  assert.ok(lines.every((before) => before === " "), "a word was broken: " + JSON.stringify(lines));
  // The first screen is mostly the page's own: the header, name and state together, takes under half.
  const [header, screen] = await page.evaluate(() => [document.querySelector(".top").getBoundingClientRect().height, innerHeight]);
  assert.ok(header < screen / 2, `the header takes ${Math.round(header)} of ${screen} px`);
  page.assertClean();
  await page.context().close();
});

test("Copy text leaves the keyboard down, and its note goes away", async () => {
  const page = await pairedPage(phone);
  await showPart(page, "text");
  await page.locator("#copy-text").click();
  assert.equal(await page.locator("#copy-result").textContent(), "Nothing to copy yet");
  await until(async () => (await page.locator("#copy-result").textContent()) === "", 10000, "the note to go");

  await page.locator("#shared-text").fill("a text to copy");
  await page.locator("#copy-text").focus();
  await page.evaluate(() => {
    window.__focused = [];
    document.addEventListener("focusin", (event) => window.__focused.push(event.target.id || event.target.tagName));
    document.addEventListener("copy", (event) => {
      window.__copied = document.activeElement.value.slice(document.activeElement.selectionStart,
        document.activeElement.selectionEnd);
    });
  });
  await page.locator("#copy-text").click();
  assert.equal(await page.locator("#copy-result").textContent(), "Copied");
  assert.equal(await page.evaluate(() => window.__copied), "a text to copy");
  // The field never had focus (on a phone that raises the keyboard); the button keeps it.
  assert.ok(!(await page.evaluate(() => window.__focused)).includes("shared-text"));
  assert.equal(await page.evaluate(() => document.activeElement.id), "copy-text");
  await until(async () => (await page.locator("#copy-result").textContent()) === "", 10000, "the note to go");
  page.assertClean();
  await page.context().close();
});

test("after too many wrong pairing codes the page says so in its own words", async () => {
  const page = await phonePage(phone.browser, { allowed: [/status of 401/, /status of 429/] });
  let answer;
  for (let i = 0; i < 12; i++) answer = await page.goto(phone.server.phoneUrl("/?k=wrong-code-" + i));
  assert.equal(answer.status(), 429);
  assert.match(answer.headers()["content-type"], /^text\/html/);
  await page.locator("#unpaired").waitFor();
  assert.match(await page.locator("#pair-detail").textContent(), /Too many wrong pairing codes came from this phone/);
  // The code leaves the address bar.
  assert.equal(new URL(page.url()).search, "");
  page.assertClean();
  await page.context().close();

  // The real code still works from the same phone.
  const paired = await pairedPage(phone);
  assert.equal(await paired.locator("#paired").isVisible(), true);
  await paired.context().close();
});

// Tab through a long list on a phone: each control that takes focus stands above the tab bar, never under it.
test("a focused control is never hidden under the tab bar", async () => {
  await offerSome(30);
  const page = await pairedPage(phone);
  await until(async () => (await page.locator("#file-list > li").count()) === 30, 10000, "the files");
  await page.locator("#filter").focus();
  let downloads = 0;
  for (let i = 0; i < 40 && downloads < 25; i++) {
    await page.keyboard.press("Tab");
    const [box, bar, what] = await page.evaluate(() => {
      const focused = document.activeElement.getBoundingClientRect();
      return [{ top: focused.top, bottom: focused.bottom }, document.getElementById("tabs").getBoundingClientRect().top,
        document.activeElement.className];
    });
    if (/download/.test(what)) downloads++;
    if (/tab\b/.test(what)) continue; // the tabs themselves
    assert.ok(box.bottom <= bar, `focus at ${box.top}–${box.bottom} runs under the tab bar at ${bar} (${what})`);
  }
  assert.ok(downloads >= 10, "Tab reached the list's downloads");
  page.assertClean();
  await page.context().close();
});

// A field's edge stands out from what is around it (3:1, WCAG 1.4.11), in the dark look and the light one.
test("the text field's and the filter's edges have 3:1 contrast in both looks", async () => {
  const luminance = (rgb) => {
    const [r, g, b] = rgb.match(/\d+/g).slice(0, 3).map((v) => {
      const c = Number(v) / 255;
      return c <= 0.03928 ? c / 12.92 : ((c + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const ratio = (a, b) => (Math.max(luminance(a), luminance(b)) + 0.05) / (Math.min(luminance(a), luminance(b)) + 0.05);
  for (const colorScheme of ["dark", "light"]) {
    const page = await phonePage(phone.browser, { colorScheme });
    await page.goto((await phone.server.pairingUrl()).url);
    await page.locator("#paired").waitFor();
    for (const [part, selector] of [["text", "#shared-text"], ["files", ".filter"]]) {
      await showPart(page, part);
      const [edge, inside, around] = await page.evaluate((s) => {
        const field = document.querySelector(s);
        const card = field.closest(".card");
        return [getComputedStyle(field).borderTopColor, getComputedStyle(field).backgroundColor,
          getComputedStyle(card).backgroundColor];
      }, selector);
      for (const against of [inside, around])
        assert.ok(ratio(edge, against) >= 3, `${colorScheme} ${selector}: ${edge} on ${against} is ${ratio(edge, against).toFixed(2)}:1`);
    }
    page.assertClean();
    await page.context().close();
  }
});

// A folder's row at twice the text size on narrow phones wraps as a file's does: its name on full lines of
// its own, its ZIP button whole below it.
test("a folder's row at twice the text size keeps its name readable and its ZIP button whole", async () => {
  const folder = path.join(phone.server.scratch, "Summer trip 2024");
  for (const day of ["day one", "day two"]) fs.mkdirSync(path.join(folder, day), { recursive: true });
  fs.writeFileSync(path.join(folder, "day one", "beach.jpg"), "x");
  fs.writeFileSync(path.join(folder, "day two", "hills.jpg"), "y");
  await phone.server.offer([path.join(folder, "day one", "beach.jpg"), path.join(folder, "day two", "hills.jpg")]);
  for (const width of [320, 360]) {
    const page = await pairedPage(phone, { viewport: { width, height: 640 } });
    await largeText(page);
    const row = page.locator(".file.group", { hasText: "Summer trip 2024" });
    await row.waitFor();
    const [name, zip, lineHeight] = await row.evaluate((li) => {
      const box = (node) => { const r = node.getBoundingClientRect(); return { width: r.width, height: r.height }; };
      const title = li.querySelector(".file-name");
      return [box(title), box(li.querySelector(".download")), parseFloat(getComputedStyle(title).lineHeight)];
    });
    assert.ok(zip.width >= 44 && zip.height >= 44, `${width} px: the ZIP button is ${zip.width}×${zip.height}`);
    assert.ok(name.height <= 2.5 * lineHeight, `${width} px: the folder's name is ${name.height} px tall (a line is ${lineHeight})`);
    await screenshot(page, `folder-row-${width}-text-200`);
    page.assertClean();
    await page.context().close();
  }
  await phone.server.offer([]);
});
