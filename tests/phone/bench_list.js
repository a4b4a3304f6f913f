// The long list's figures, printed and never judged, with the CPU slowed 4x as slow phones are measured:
// each "Show more" on the way from 100 to 1,000 rows (from the click to the next frame), a refresh of the
// list at 1,000 rows (the PC offers one more file: the longest task it causes), and the frames of a scroll
// through those rows (the longest and how many took over 33 ms). Several runs; p50, p95 and the worst.
//   node tests/phone/bench_list.js <server.exe> [runs, default 3]
// Runs on loopback (the PC's own browser needs no pairing); bench/phone_list.sh runs it in a network
// namespace of its own.
"use strict";

const fs = require("node:fs");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { Server } = require("./harness");

const [serverExe, runsText = "3"] = process.argv.slice(2);
if (!serverExe) {
  console.error("usage: node bench_list.js <server.exe> [runs]");
  process.exit(2);
}
process.env.NORVA_SERVER_EXE = path.resolve(serverExe);
const CPU_SLOWDOWN = Number(process.env.NORVA_CPU_SLOWDOWN || 4);

const quantile = (values, q) => {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(q * sorted.length) - 1)];
};
const figures = (values) =>
  `p50 ${quantile(values, 0.5).toFixed(0)} ms, p95 ${quantile(values, 0.95).toFixed(0)} ms, worst ${Math.max(...values).toFixed(0)} ms (${values.length})`;

async function run(browser, server, paths, extra, results) {
  await server.offer(paths);
  const context = await browser.newContext({ viewport: { width: 360, height: 740 }, isMobile: true, hasTouch: true,
    bypassCSP: Boolean(process.env.NORVA_LIST_STYLE) });
  const page = await context.newPage();
  await page.goto(server.pcUrl("/"));
  await page.locator("#file-list > li").first().waitFor();
  if (process.env.NORVA_LIST_STYLE) await page.addStyleTag({ content: process.env.NORVA_LIST_STYLE });
  const cdp = await context.newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: CPU_SLOWDOWN });
  await page.evaluate(() => {
    window.__longest = 0;
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) window.__longest = Math.max(window.__longest, entry.duration);
    }).observe({ type: "longtask" });
  });

  for (let rows = 100; rows < 1000; rows += 100) {
    results.showMore.push(await page.evaluate(async () => {
      const started = performance.now();
      document.getElementById("show-more").click();
      await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      return performance.now() - started;
    }));
  }

  // A refresh at 1,000 rows: one more file offered; its row shows at the end of the offered order.
  await page.waitForTimeout(500);
  await page.evaluate(() => { window.__longest = 0; });
  await server.offer([extra]);
  await page.waitForFunction((count) => document.getElementById("files-count").textContent.startsWith(count),
    (paths.length + 1).toLocaleString("en-US"));
  await page.waitForTimeout(300);
  results.refresh.push(await page.evaluate(() => window.__longest || 0));

  // A scroll through the rows, a screen at a time, each step's frame timed in the page; the main thread's
  // work per frame from the renderer's own counters.
  await cdp.send("Performance.enable");
  const metric = async () => Object.fromEntries((await cdp.send("Performance.getMetrics")).metrics.map((m) => [m.name, m.value]));
  const before = await metric();
  const frames = await page.evaluate(async () => {
    const times = [];
    let last = performance.now();
    let going = true;
    const tick = (now) => {
      times.push(now - last);
      last = now;
      if (going) requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
    for (let y = 0; y < document.documentElement.scrollHeight; y += 300) {
      window.scrollTo(0, y);
      await new Promise((resolve) => requestAnimationFrame(() => resolve()));
    }
    going = false;
    return times.slice(1);
  });
  results.frames.push(...frames);
  const after = await metric();
  for (const name of ["TaskDuration", "LayoutDuration", "RecalcStyleDuration", "ScriptDuration"]) {
    results.work[name] = (results.work[name] || 0) + (after[name] - before[name]) * 1000;
  }
  results.work.frames = (results.work.frames || 0) + frames.length;
  await context.close();
  await server.clearOffered();
}

(async () => {
  const server = await new Server().start();
  const dir = path.join(server.scratch, "list");
  fs.mkdirSync(dir, { recursive: true });
  const paths = [];
  for (let i = 0; i < 1200; i++) {
    paths.push(path.join(dir, `IMG_${20240000 + i} holiday in the mountains.jpg`));
    fs.closeSync(fs.openSync(paths[i], "w"));
  }
  const extra = path.join(dir, "one more.jpg");
  fs.closeSync(fs.openSync(extra, "w"));
  const args = ["--disable-gpu", "--disable-dev-shm-usage"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  const browser = await chromium.launch({ executablePath: process.env.NORVA_CHROMIUM || "/usr/bin/chromium", headless: true, args });
  const results = { showMore: [], refresh: [], frames: [], work: {} };
  try {
    for (let i = 0; i < Number(runsText); i++) await run(browser, server, paths, extra, results);
  } finally {
    await browser.close();
    await server.stop();
  }
  console.log(`CPU ${CPU_SLOWDOWN}x slower`);
  console.log(`"Show more", 100 to 1,000 rows: ${figures(results.showMore)}`);
  console.log(`list refresh at 1,000 rows, longest task (0: none over 50 ms): ${figures(results.refresh)}`);
  console.log(`scroll through 1,000 rows, frames: ${figures(results.frames)}; ` +
    `${results.frames.filter((ms) => ms > 34).length} of ${results.frames.length} over 33 ms (two frames at 60 Hz)`);
  const perFrame = (name) => (results.work[name] / results.work.frames).toFixed(1);
  console.log(`main thread per scroll frame: ${perFrame("TaskDuration")} ms in all, layout ${perFrame("LayoutDuration")} ms, ` +
    `style ${perFrame("RecalcStyleDuration")} ms, script ${perFrame("ScriptDuration")} ms`);
})().catch((error) => {
  console.error(error);
  process.exit(1);
});
