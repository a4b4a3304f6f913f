// What every phone page test shares: the real server.exe on a free port with folders of its own, Debian's
// chromium driven by playwright-core, the PC's side over loopback, and a guard against page errors.
//
// The tests run inside a network namespace (tests/server/in_test_namespace.sh) where this machine also has
// the address 10.77.0.1: the browser opens the page there, so the server sees a device on the network that
// must be paired, exactly like a phone, while the PC's routes and the PC's link use loopback.
"use strict";

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const crypto = require("node:crypto");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const readline = require("node:readline");

let chromium;
try {
  ({ chromium } = require("playwright-core"));
} catch (error) {
  throw new Error("playwright-core is missing: run `npm ci` in tests/phone (scripts/install_deps.sh does)");
}

const chromiumPath = process.env.NORVA_CHROMIUM || "/usr/bin/chromium";
const artifactsDir = process.env.NORVA_PHONE_ARTIFACTS || path.join(os.tmpdir(), "norva-phone-artifacts");
const pcAddress = process.env.NORVA_PC_ADDRESS || "10.77.0.1";
const conformanceModules = path.join(__dirname, "..", "conformance", "node_modules");

function hasAddress(address) {
  return Object.values(os.networkInterfaces()).some((list) => (list || []).some((a) => a.address === address));
}

// server.exe, started and restarted on the same port (a restart must find the partial uploads again).
class Server {
  constructor() {
    this.scratch = fs.mkdtempSync(path.join(os.tmpdir(), "norva-phone-"));
    this.received = path.join(this.scratch, "received");
    this.config = path.join(this.scratch, "config");
    this.port = 0;
    this.process = null;
    this.env = { ...process.env };
  }

  async start({ name } = {}) {
    const serverExe = process.env.NORVA_SERVER_EXE;
    assert.ok(serverExe && fs.existsSync(serverExe), "NORVA_SERVER_EXE must name the built server.exe");
    if (name !== undefined) this.env.COMPUTERNAME = name;
    const args = ["--host", "0.0.0.0", "--port", String(this.port), "--received", this.received,
      "--config", this.config];
    this.process = spawn(serverExe, args, { env: this.env, stdio: ["ignore", "pipe", "inherit"] });
    const lines = readline.createInterface({ input: this.process.stdout });
    this.output = [];
    const first = await new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error("server.exe did not start listening")), 10000);
      lines.once("line", (line) => {
        clearTimeout(timer);
        resolve(line);
      });
      this.process.once("exit", (code) => reject(new Error("server.exe exited with " + code)));
    });
    lines.on("line", (line) => this.output.push(line));
    const match = /^listening on (.+):(\d+)$/.exec(first);
    assert.ok(match, "unexpected first line from server.exe: " + first);
    this.port = Number(match[2]);
    return this;
  }

  // Killed without a chance to clean up, as the PC's client stops it.
  async kill() {
    if (!this.process || this.process.exitCode !== null || this.process.signalCode !== null) return;
    const exited = new Promise((resolve) => this.process.once("exit", resolve));
    this.process.kill("SIGKILL");
    await exited;
  }

  async stop() {
    await this.kill();
    fs.rmSync(this.scratch, { recursive: true, force: true });
  }

  // The PC's view: loopback, as the desktop client asks.
  pcUrl(route) {
    return `http://127.0.0.1:${this.port}${route}`;
  }
  // The phone's view: the address the QR code names.
  phoneUrl(route = "/") {
    return `http://${pcAddress}:${this.port}${route}`;
  }

  async pcRequest(method, route, body) {
    const answer = await fetch(this.pcUrl(route), {
      method,
      headers: body === undefined ? {} : { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const text = await answer.text();
    return { status: answer.status, body: text ? JSON.parse(text) : null };
  }

  // Offers files to the phone the way the desktop client does.
  async offer(paths) {
    const answer = await this.pcRequest("POST", "/upload_files", { file_paths: paths });
    assert.equal(answer.status, 200);
  }

  async clearOffered() {
    assert.equal((await this.pcRequest("DELETE", "/delete-all")).status, 200);
  }

  // The URL in the PC's QR code that points at the namespace's PC address.
  async pairingUrl() {
    const { body } = await this.pcRequest("GET", "/api/pc/pairing");
    const url = body.urls.find((candidate) => candidate.startsWith(`http://${pcAddress}:`));
    assert.ok(url, "the pairing URLs name no address " + pcAddress + ": " + JSON.stringify(body.urls));
    return { url, token: body.token };
  }
}

async function launchBrowser() {
  assert.ok(hasAddress(pcAddress),
    `no local address ${pcAddress}: run the phone tests through tests/server/in_test_namespace.sh (ctest does)`);
  const args = ["--disable-gpu", "--disable-dev-shm-usage"];
  if (process.getuid && process.getuid() === 0) args.push("--no-sandbox");
  return chromium.launch({ executablePath: chromiumPath, headless: true, args });
}

// A phone: a small touch screen. `allowed` lists console errors a test expects (a refused request logs one).
// `colorScheme` is the look the phone prefers ("dark" or "light").
async function phonePage(browser, { viewport = { width: 360, height: 740 }, allowed = [], context, colorScheme = "dark" } = {}) {
  const owner = context || (await browser.newContext({
    viewport, deviceScaleFactor: 2, isMobile: true, hasTouch: true, acceptDownloads: true, colorScheme,
  }));
  const page = await owner.newPage();
  const problems = [];
  page.on("pageerror", (error) => problems.push("uncaught: " + error.message));
  page.on("console", (message) => {
    if (message.type() !== "error") return;
    const text = message.text();
    if (!allowed.some((pattern) => pattern.test(text))) problems.push("console error: " + text);
  });
  page.problems = problems;
  page.assertClean = () => assert.deepEqual(problems, [], "the page reported errors");
  return page;
}

// One server and one browser for a test file: started before its tests and stopped after them (the
// fields are set once the tests run). `serverOptions` go to Server.start; `ready(fixture)`, when given, runs
// once both are up (the file's own before hooks may run first).
function serverAndBrowser(serverOptions, ready) {
  const { before, after } = require("node:test");
  const fixture = { server: null, browser: null };
  before(async () => {
    fixture.server = await new Server().start(serverOptions);
    fixture.browser = await launchBrowser();
    if (ready) await ready(fixture);
  });
  after(async () => {
    await fixture.browser?.close();
    await fixture.server?.stop();
  });
  return fixture;
}

// A phone that has scanned the PC's code and shows the paired page.
async function pairedPage({ server, browser }, pageOptions) {
  const page = await phonePage(browser, pageOptions);
  const { url } = await server.pairingUrl();
  const requests = [];
  const at = Date.now();
  const name = (request) => `${Date.now() - at} ms ${request.method()} ${request.url().replace(/k=[^&]+/, "k=…")}`;
  const note = (response) => requests.push(name(response.request()) + " " + response.status());
  const failed = (request) => requests.push(name(request) + " failed: " + (request.failure()?.errorText || "?"));
  page.on("response", note);
  page.on("requestfailed", failed);
  await page.goto(url);
  // Paired, or told why not: a failure names what the page met.
  try {
    await page.locator("#paired:not([hidden]), #unpaired:not([hidden])").waitFor({ timeout: 20000 });
  } catch (error) {
    assert.fail("the page showed neither paired nor unpaired · requests: " + requests.join(", "));
  }
  page.off("response", note);
  page.off("requestfailed", failed);
  if (await page.locator("#unpaired").isVisible()) {
    assert.fail("the page did not pair: " + (await page.locator("#unpaired").innerText()).replace(/\s+/g, " ") +
      " · requests: " + requests.join(", "));
  }
  return page;
}

// Opens one part of the page ("files", "send" or "text"): a tap on its tab where the screen shows tabs, nothing
// where the parts stand side by side.
async function showPart(page, part) {
  const tab = page.locator("#tab-" + part);
  if (await tab.isVisible()) {
    await tab.click();
    await page.locator(`#panel-${part}`).waitFor();
  }
}

// axe-core's findings on what the page shows now (WCAG 2.1 A and AA, and axe's best practices), one line
// each. axe is evaluated through the driver, so the page's own CSP stays as it is.
const axeSource = fs.readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
async function accessibilityProblems(page) {
  if (!(await page.evaluate(() => typeof window.axe === "object"))) await page.evaluate(axeSource);
  const violations = await page.evaluate(async () => (await window.axe.run(document, {
    runOnly: { type: "tag", values: ["wcag2a", "wcag2aa", "wcag21a", "wcag21aa", "best-practice"] },
  })).violations.map((v) => ({ id: v.id, help: v.help, nodes: v.nodes.map((n) => n.target.join(" ") + " " + (n.failureSummary || "").replace(/\s+/g, " ").slice(0, 160)) })));
  return violations.map((v) => `${v.id}: ${v.help} [${v.nodes.slice(0, 3).join(" | ")}]`);
}

// Twice the text size, as a phone's accessibility setting makes it: every size on the page is in rem.
async function largeText(page, on = true) {
  await page.evaluate((big) => { document.documentElement.style.fontSize = big ? "200%" : ""; }, on);
}

// The shared text's other end: the reference Socket.IO client on loopback, without an Origin, as the PC's link.
function pcLink(server) {
  const { io } = require(path.join(conformanceModules, "socket.io-client"));
  const socket = io(server.pcUrl(""), { transports: ["websocket"], forceNew: true, reconnection: false });
  const received = [];
  const waiters = [];
  socket.on("message", (text) => {
    received.push(text);
    for (const waiter of waiters.splice(0)) waiter();
  });
  const link = {
    socket,
    received,
    connected: new Promise((resolve, reject) => {
      socket.once("connect", resolve);
      socket.once("connect_error", reject);
    }),
    // Waits until a received text satisfies `test`.
    async until(test, timeoutMs = 10000) {
      const deadline = Date.now() + timeoutMs;
      while (!received.some(test)) {
        const left = deadline - Date.now();
        assert.ok(left > 0, "the PC's link never received the awaited text; it got " + JSON.stringify(received));
        await new Promise((resolve) => {
          waiters.push(resolve);
          setTimeout(resolve, Math.min(left, 200));
        });
      }
    },
    close: () => socket.close(),
  };
  return link;
}

function randomFile(dir, name, size) {
  fs.mkdirSync(dir, { recursive: true });
  const file = path.join(dir, name);
  const chunk = 1 << 20;
  const fd = fs.openSync(file, "w");
  for (let done = 0; done < size; done += chunk) fs.writeSync(fd, crypto.randomBytes(Math.min(chunk, size - done)));
  fs.closeSync(fd);
  return file;
}

function sha256(file) {
  return crypto.createHash("sha256").update(fs.readFileSync(file)).digest("hex");
}

async function until(check, timeoutMs = 10000, what = "condition") {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    assert.ok(Date.now() < deadline, "timed out waiting for " + what);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

async function screenshot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  const file = path.join(artifactsDir, name + ".png");
  await page.screenshot({ path: file, fullPage: true });
  console.log("screenshot: " + file);
  return file;
}

module.exports = {
  Server, launchBrowser, phonePage, serverAndBrowser, pairedPage, showPart, accessibilityProblems, largeText, pcLink, randomFile, sha256, until, screenshot,
  pcAddress, artifactsDir,
};
