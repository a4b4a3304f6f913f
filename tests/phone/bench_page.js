// The phone page's figures, printed and never judged: the first load's compressed bytes, the time until the
// page is usable over Chromium's "Fast 3G" profile on loopback, a long list (5,000 files: its bytes on the
// wire, the longest task while filtering with the CPU slowed 4x as on a mid-range phone, the time "Show more"
// takes at 1,000 rows), typing in a 200 KB shared text (messages and bytes sent, the longest task), and
// transfer rates through the page against curl on the same server, both writing what they download to disk.
//   node tests/phone/bench_page.js <server.exe> [transfer MiB, default 256]
// Runs on loopback (the PC's own browser needs no pairing); needs chromium, curl and `npm ci` in tests/phone.
// bench/phone_page.sh runs it in a network namespace of its own, optionally over a loopback shaped like a
// phone's Wi-Fi link.
"use strict";

const { execFileSync } = require("node:child_process");
const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { Server, randomFile } = require("./harness");

const [serverExe, mibText = "256"] = process.argv.slice(2);
if (!serverExe) {
  console.error("usage: node bench_page.js <server.exe> [MiB]");
  process.exit(2);
}
process.env.NORVA_SERVER_EXE = path.resolve(serverExe);
const size = Number(mibText) * 1024 * 1024;

// DevTools' "Fast 3G": 1.6 Mbit/s down and 750 kbit/s up at 90 %, 150 ms round trip times 3.75.
const fast3g = { offline: false, latency: 562.5, downloadThroughput: 180000, uploadThroughput: 84375 };

function curlSeconds(args, output = "/dev/null") {
  const out = execFileSync("curl", ["-s", "-o", output, "-w", "%{time_total}", ...args]).toString();
  return Number(out);
}
const rate = (bytes, seconds) => (bytes / seconds / 1024 / 1024).toFixed(1) + " MiB/s";

async function firstLoad(browser, server, throttled) {
  const context = await browser.newContext({ viewport: { width: 360, height: 740 }, isMobile: true });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.setCacheDisabled", { cacheDisabled: true });
  if (throttled) await cdp.send("Network.emulateNetworkConditions", fast3g);
  let bytes = 0;
  const byUrl = {};
  const urls = {};
  cdp.on("Network.requestWillBeSent", (event) => (urls[event.requestId] = event.request.url));
  cdp.on("Network.loadingFinished", (event) => {
    bytes += event.encodedDataLength;
    const name = new URL(urls[event.requestId]).pathname;
    byUrl[name] = (byUrl[name] || 0) + event.encodedDataLength;
  });
  const started = Date.now();
  await page.goto(server.pcUrl("/"));
  // Usable: the PC's name, its files and the text link are all there.
  await page.locator("#file-list > li").first().waitFor({ timeout: 60000 });
  await page.locator('#link-state[data-state="connected"]').waitFor({ timeout: 60000 });
  await page.evaluate(() => document.fonts.ready);
  const usable = Date.now() - started;
  await context.close();
  return { bytes, usable, byUrl };
}

// Tasks over 50 ms (what makes a page feel stuck), watched from the page itself.
async function watchLongTasks(page) {
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: "longtask" });
  });
  return async () => {
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 100)));
    const longest = await page.evaluate(() => window.__longest);
    await page.evaluate(() => { window.__longest = 0; });
    return longest ? `${longest.toFixed(0)} ms` : "none over 50 ms";
  };
}

async function bigList(browser, server) {
  const dir = path.join(server.scratch, "list");
  fs.mkdirSync(dir, { recursive: true });
  const paths = [];
  for (let i = 0; i < 5000; i++) {
    paths.push(path.join(dir, `IMG_${20240000 + i} holiday in the mountains.jpg`));
    fs.closeSync(fs.openSync(paths[i], "w"));
  }
  await server.offer(paths);
  const context = await browser.newContext({ viewport: { width: 360, height: 740 }, isMobile: true });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  let listBytes = 0;
  const lists = new Set();
  cdp.on("Network.responseReceived", (event) => {
    if (new URL(event.response.url).pathname === "/api/files" && event.response.status === 200) lists.add(event.requestId);
  });
  cdp.on("Network.loadingFinished", (event) => {
    if (lists.has(event.requestId)) listBytes = event.encodedDataLength;
  });
  await page.goto(server.pcUrl("/"));
  await page.locator("#file-list > li").first().waitFor();
  const plain = (await server.pcRequest("GET", "/api/files")).body;
  console.log(`5,000-file list on the wire: ${listBytes} B gzip-compressed (${JSON.stringify(plain).length} B as JSON)`);

  // Three rounds: a shared machine's noise shows as a spread between them.
  const longest = await watchLongTasks(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 4 });
  const rounds = [];
  for (const query of ["IMG_2024", "mountains", "00042"]) {
    await page.locator("#filter").click();
    await longest();
    await page.keyboard.type(query, { delay: 150 });
    await page.waitForTimeout(500);
    rounds.push(`"${query}" ${await longest()}`);
    await page.locator("#filter").fill("");
    await page.waitForTimeout(500);
  }
  console.log(`filtering 5,000 names key by key, CPU slowed 4x, longest task per round: ${rounds.join(", ")}`);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: 1 });

  // Show more up to 1,000 rows; the time of the last click, to the frame after it.
  const timeShowMore = () => page.evaluate(async () => {
    const started = performance.now();
    document.getElementById("show-more").click();
    await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    return performance.now() - started;
  });
  for (let rows = 100; rows < 900; rows += 100) await timeShowMore();
  const at1000 = await timeShowMore();
  console.log(`"Show more" from 900 to 1,000 rows: ${at1000.toFixed(1)} ms to the next frame; ` +
    `${await page.locator("#file-list *").count()} nodes in the list`);
  await context.close();
  await server.clearOffered();
}

async function typingInLongText(browser, server) {
  const context = await browser.newContext({ viewport: { width: 360, height: 740 }, isMobile: true });
  const page = await context.newPage();
  const cdp = await context.newCDPSession(page);
  await cdp.send("Network.enable");
  await page.goto(server.pcUrl("/"));
  await page.locator('#link-state[data-state="connected"]').waitFor();
  await page.locator("#tab-text").click();
  const text = "A line of the shared notes, long enough to count. ".repeat(4000); // 200 KB
  await page.locator("#shared-text").fill(text);
  await page.waitForTimeout(500);
  await page.locator("#shared-text").press("End");
  await page.waitForTimeout(500);
  let frames = 0;
  let bytes = 0;
  cdp.on("Network.webSocketFrameSent", (event) => {
    frames++;
    bytes += event.response.payloadData.length;
  });
  const longest = await watchLongTasks(page);
  for (const gap of [0, 30, 120]) {
    frames = 0;
    bytes = 0;
    await longest();
    await page.keyboard.type("hello", { delay: gap });
    await page.waitForTimeout(500);
    console.log(`five key presses ${gap} ms apart in a 200 KB shared text: ${frames} messages, ` +
      `${(bytes / 1024).toFixed(0)} KiB sent, longest task ${await longest()}`);
  }
  await context.close();
}

(async () => {
  const server = await new Server().start();
  const browser = await chromium.launch({
    executablePath: process.env.NORVA_CHROMIUM || "/usr/bin/chromium",
    headless: true,
    args: process.getuid && process.getuid() === 0 ? ["--no-sandbox"] : [],
  });
  try {
    const shared = path.join(server.scratch, "shared");
    const big = randomFile(shared, "big.bin", size);
    await server.offer([big, randomFile(shared, "small.txt", 100)]);

    const plain = await firstLoad(browser, server, false);
    console.log(`first load, compressed bytes on the wire (headers included): ${plain.bytes} B ` +
      `(${(plain.bytes / 1024).toFixed(1)} KiB; goal < 200 KB)`);
    for (const [name, bytes] of Object.entries(plain.byUrl).sort((a, b) => b[1] - a[1]))
      console.log(`  ${name}: ${bytes} B`);
    const slow = await firstLoad(browser, server, true);
    console.log(`time to usable over Fast 3G (562.5 ms, 180 KB/s down, 84 KB/s up): ${slow.usable} ms (goal < 3000 ms)`);

    await bigList(browser, server);
    await typingInLongText(browser, server);
    await server.offer([big, path.join(shared, "small.txt")]);

    // Downloads: the page's button against curl, the same file from the same server.
    const files = (await server.pcRequest("GET", "/api/files")).body;
    const id = files.find((file) => file.name === "big.bin").id;
    // curl writes its copy to disk too, as the browser does with a download.
    const curlCopy = path.join(server.scratch, "curl-download.bin");
    const curlDown = curlSeconds([server.pcUrl("/api/files/" + id)], curlCopy);
    fs.rmSync(curlCopy);
    const context = await browser.newContext({ acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(server.pcUrl("/"));
    const button = page.locator(".download").first();
    await button.waitFor();
    let started = Date.now();
    const [download] = await Promise.all([page.waitForEvent("download"), button.click()]);
    await download.path();
    const pageDown = (Date.now() - started) / 1000;
    await download.delete();
    console.log(`download of ${mibText} MiB: page ${rate(size, pageDown)}, curl ${rate(size, curlDown)}, ` +
      `ratio ${(curlDown / pageDown).toFixed(2)} (goal >= 0.8)`);

    // Uploads: the page's file input against curl's PUT of the same bytes.
    const { body: created } = await server.pcRequest("POST", "/api/uploads", { name: "by curl.bin", size });
    // -T streams the file from disk, as the browser does.
    const curlUp = curlSeconds(["-T", big, "-H", "Upload-Offset: 0", server.pcUrl("/api/uploads/" + created.id)]);
    const serverCpu = () => {
      const fields = fs.readFileSync(`/proc/${server.process.pid}/stat`, "utf8").split(") ")[1].split(" ");
      return (Number(fields[11]) + Number(fields[12])) / 100; // utime + stime, in clock ticks of 1/100 s
    };
    // The page's upload, hashed (as it goes), then with its hashing code kept from loading (as an older page
    // sends): same file, same run. The server hashes only what comes with a digest.
    const pageUpload = async (context, label) => {
      const uploader = await context.newPage();
      await uploader.goto(server.pcUrl("/"));
      await uploader.locator("#paired").waitFor();
      if (await uploader.locator("#tab-send").isVisible()) await uploader.locator("#tab-send").click();
      // Timed in the page, from the file handed to the page to its row saying so: the tool's own waits
      // (it looks again every few hundred ms) would round every figure up.
      await uploader.evaluate(() => {
        const input = document.getElementById("pick-files");
        input.addEventListener("change", () => (window.benchStarted = performance.now()), { capture: true });
        new MutationObserver(() => {
          if (!window.benchDone && document.querySelector('.upload[data-state="done"]')) window.benchDone = performance.now();
        }).observe(document.body, { subtree: true, attributes: true, attributeFilter: ["data-state"], childList: true });
      });
      const cpu = serverCpu();
      await uploader.locator("#pick-files").setInputFiles(big);
      await uploader.locator('.upload[data-state="done"]').waitFor({ timeout: 600000 });
      const seconds = (await uploader.evaluate(() => window.benchDone - window.benchStarted)) / 1000;
      const status = await uploader.locator(".upload-status").textContent();
      console.log(`  page upload, ${label}: ${rate(size, seconds)} (${status.startsWith("Sent · verified") ? "verified" : "unverified"}), ` +
        `server CPU ${((serverCpu() - cpu) / (size / 1073741824)).toFixed(2)} s per GiB`);
      await uploader.close();
      return seconds;
    };
    // Rounds of the two, one after the other (the disk's writeback of the last upload lands on whichever
    // comes next): each round's ratio, then the lowest, the median and the highest.
    const plainContext = await browser.newContext();
    // Kept from taking hold without intercepting requests (interception would slow every upload down).
    await plainContext.addInitScript(() => Object.defineProperty(window, "hashwasm", { get: () => undefined, set: () => {} }));
    const rounds = Number(process.env.NORVA_UPLOAD_ROUNDS || 3);
    const ratios = [];
    let hashed = 0;
    for (let round = 1; round <= rounds; round++) {
      const first = round % 2 ? "hashed" : "plain";
      const times = {};
      for (const kind of first === "hashed" ? ["hashed", "plain"] : ["plain", "hashed"])
        times[kind] = kind === "hashed" ? await pageUpload(context, "SHA-256 on both sides")
          : await pageUpload(plainContext, "no hashing");
      ratios.push(times.plain / times.hashed);
      hashed = Math.max(hashed, times.hashed);
      console.log(`upload of ${mibText} MiB, round ${round}: page ${rate(size, times.hashed)} hashed, ` +
        `${rate(size, times.plain)} not, ratio ${(times.plain / times.hashed).toFixed(2)}`);
    }
    await plainContext.close();
    const sorted = [...ratios].sort((a, b) => a - b);
    console.log(`upload of ${mibText} MiB: hashed against not, min ${sorted[0].toFixed(2)}, median ` +
      `${sorted[Math.floor(sorted.length / 2)].toFixed(2)}, max ${sorted[sorted.length - 1].toFixed(2)} over ` +
      `${rounds} rounds (goal >= 0.9); curl ${rate(size, curlUp)}, page/curl at the slowest hashed ` +
      `${(curlUp / hashed).toFixed(2)} (goal >= 0.8)`);

    // An open page while nothing changes: what it asks of the PC (it is told of changes; goal 0 a minute).
    const idleSeconds = Number(process.env.NORVA_IDLE_SECONDS || 60);
    let asked = 0;
    const count = () => asked++;
    page.on("request", count);
    await page.waitForTimeout(idleSeconds * 1000);
    page.off("request", count);
    console.log(`an open page while nothing changes: ${(asked * 60 / idleSeconds).toFixed(1)} requests a minute ` +
      `over ${idleSeconds} s (goal 0)`);

    // How soon an open page follows the PC: a registration, then a clear, five times each (goal < 300 ms).
    const rows = () => page.locator("#file-list > li").count();
    const shownTimes = [];
    const clearTimes = [];
    for (let round = 0; round < 5; round++) {
      const before = await rows();
      started = Date.now();
      await server.offer([randomFile(shared, `later-${round}.txt`, 10)]);
      while ((await rows()) === before) await page.waitForTimeout(5);
      shownTimes.push(Date.now() - started);
      started = Date.now();
      await server.clearOffered();
      await page.locator("#files-empty").waitFor({ timeout: 30000 });
      clearTimes.push(Date.now() - started);
    }
    const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
    console.log(`the page follows the PC: a registration in ${median(shownTimes)} ms (of ${shownTimes.join(", ")}), ` +
      `a clear in ${median(clearTimes)} ms (of ${clearTimes.join(", ")}) (goal < 300 ms)`);
    await context.close();
  } finally {
    await browser.close();
    await server.stop();
  }
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
