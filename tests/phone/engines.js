// The few things the page's main flows ask of a browser, behind one small interface with a driver per
// engine, so that the same flow runs in Chromium (playwright-core), in WebKit (WebKitGTK's own WebDriver,
// the classic W3C routes) and in Gecko (Firefox ESR through puppeteer-core over WebDriver BiDi).
//
// A driver opens an address, runs a function in the page (sync or async; its result comes back as JSON),
// clicks and types into an element as a user does, hands files to a file input, saves what a tap on a
// download link brings, sizes its window and takes a screenshot. Everything else a flow needs (waiting for
// an element, reading the page) is built on those here, once for all engines.
"use strict";

const assert = require("node:assert/strict");
const { spawn } = require("node:child_process");
const fs = require("node:fs");
const net = require("node:net");
const os = require("node:os");
const path = require("node:path");

const { artifactsDir } = require("./harness");

const PHONE = { width: 412, height: 915 };
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Ends a process this harness started, and waits for it (at once when it has already ended).
async function end(child, signal = "SIGTERM") {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = new Promise((resolve) => child.once("exit", resolve));
  child.kill(signal);
  await exited;
}

// A free TCP port on loopback, for a driver's own server.
function freePort() {
  return new Promise((resolve, reject) => {
    const probe = net.createServer();
    probe.once("error", reject);
    probe.listen(0, "127.0.0.1", () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
}

// Waits until a file in `dir` is complete (browsers write a partial file under another name first) and
// returns its path.
async function savedFile(dir, name, timeoutMs) {
  const file = path.join(dir, name);
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const partial = fs.readdirSync(dir).some((entry) => /\.(part|download|crdownload)$/.test(entry));
    if (fs.existsSync(file) && !partial) {
      // The last bytes may still be on their way: the size must hold still for a moment.
      const size = fs.statSync(file).size;
      await sleep(200);
      if (fs.statSync(file).size === size) return file;
    }
    assert.ok(Date.now() < deadline, `the download of ${name} never landed in ${dir}: ${fs.readdirSync(dir)}`);
    await sleep(100);
  }
}

// A private X display for the engines that need a window: Xvfb picks a free number and tells it.
class Display {
  static async start() {
    const display = new Display();
    display.process = spawn("Xvfb", ["-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
      { stdio: ["ignore", "ignore", "ignore", "pipe"] });
    display.name = await new Promise((resolve, reject) => {
      let out = "";
      const timer = setTimeout(() => reject(new Error("Xvfb did not start")), 10000);
      display.process.stdio[3].on("data", (data) => {
        out += data;
        if (out.includes("\n")) {
          clearTimeout(timer);
          resolve(":" + out.trim());
        }
      });
      display.process.once("exit", (code) => reject(new Error("Xvfb exited with " + code)));
    });
    return display;
  }

  stop() {
    return end(this.process);
  }
}

// Chromium through playwright-core: the phone's touch screen, as the other suites use it.
class ChromiumDriver {
  static async start({ downloads }) {
    const { launchBrowser } = require("./harness");
    const driver = new ChromiumDriver();
    driver.downloads = downloads;
    driver.browser = await launchBrowser();
    driver.context = await driver.browser.newContext({
      viewport: PHONE, deviceScaleFactor: 2, isMobile: true, hasTouch: true, acceptDownloads: true,
    });
    driver.page = await driver.context.newPage();
    return driver;
  }
  goto(url) {
    return this.page.goto(url);
  }
  evaluate(source, arg) {
    return this.page.evaluate(`(${source})(${JSON.stringify(arg)})`);
  }
  click(selector) {
    return this.page.locator(selector).click();
  }
  async typeOver(selector, text) {
    await this.page.locator(selector).fill("");
    await this.page.locator(selector).pressSequentially(text);
  }
  setFiles(selector, files) {
    return this.page.locator(selector).setInputFiles(files);
  }
  async download(selector, name) {
    const [download] = await Promise.all([this.page.waitForEvent("download"), this.click(selector)]);
    const file = path.join(this.downloads, name);
    await download.saveAs(file);
    return file;
  }
  screenshot(file) {
    return this.page.screenshot({ path: file });
  }
  close() {
    return this.browser.close();
  }
}

// WebKitGTK through its WebDriver: plain W3C routes over HTTP, on a display of its own (no touch emulation,
// a phone-sized window).
class WebKitDriver {
  static async start({ downloads }) {
    const driver = new WebKitDriver();
    try {
      await driver.open(downloads);
    } catch (error) {
      await driver.close(); // whatever of it was started goes
      throw error;
    }
    return driver;
  }
  async open(downloads) {
    const driver = this;
    driver.downloads = downloads;
    driver.display = await Display.start();
    const port = await freePort();
    // Downloads go to the user's download folder: a home of its own points it at this run's folder.
    const home = fs.mkdtempSync(path.join(os.tmpdir(), "norva-webkit-home-"));
    driver.home = home;
    fs.mkdirSync(path.join(home, ".config"), { recursive: true });
    fs.writeFileSync(path.join(home, ".config", "user-dirs.dirs"), `XDG_DOWNLOAD_DIR="${downloads}"\n`);
    const env = { ...process.env, DISPLAY: driver.display.name, HOME: home, XDG_CONFIG_HOME: path.join(home, ".config"),
      XDG_DOWNLOAD_DIR: downloads };
    driver.process = spawn("WebKitWebDriver", ["--port=" + port, "--host=127.0.0.1"], { env, stdio: ["ignore", "ignore", "pipe"] });
    driver.log = "";
    driver.process.stderr.on("data", (data) => { driver.log += data; });
    driver.base = `http://127.0.0.1:${port}`;
    const deadline = Date.now() + 10000;
    for (;;) {
      try {
        const status = await fetch(driver.base + "/status");
        if (status.ok) break;
      } catch (error) {
        // not listening yet
      }
      assert.ok(Date.now() < deadline, "WebKitWebDriver did not start: " + driver.log);
      await sleep(100);
    }
    const session = await driver.call("POST", "/session", { capabilities: { alwaysMatch: {} } });
    driver.sessionId = session.sessionId;
    driver.session = `/session/${session.sessionId}`;
    await driver.command("POST", "/timeouts", { script: 60000, pageLoad: 30000, implicit: 0 });
    // The window's own bar takes some of its height: the page gets the phone's height below it. (Its width
    // does not go under the bar's, 447 px.)
    await driver.command("POST", "/window/rect", PHONE);
    await driver.goto("about:blank");
    const bar = await driver.evaluate("() => outerHeight - innerHeight");
    await driver.command("POST", "/window/rect", { ...PHONE, height: PHONE.height + bar });
  }
  async call(method, route, body) {
    // No command waits for ever: the longest, a script, is given a minute by the session's own timeouts.
    const answer = await fetch(this.base + route, {
      method,
      headers: { "Content-Type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(90000),
    });
    const reply = await answer.json();
    if (!answer.ok) throw new Error(`WebKitWebDriver ${method} ${route}: ${JSON.stringify(reply.value).slice(0, 400)}`);
    return reply.value;
  }
  command(method, route, body) {
    return this.call(method, this.session + route, body);
  }
  async element(selector) {
    const found = await this.command("POST", "/element", { using: "css selector", value: selector });
    return this.session + "/element/" + Object.values(found)[0];
  }
  goto(url) {
    return this.command("POST", "/url", { url });
  }
  // An async function's promise is awaited through the async route; its result is the answer.
  evaluate(source, arg) {
    const script = `const done = arguments[arguments.length - 1];
      Promise.resolve((${source})(arguments[0])).then((value) => done({ value }), (error) => done({ error: String(error) }));`;
    return this.command("POST", "/execute/async", { script, args: [arg === undefined ? null : arg] })
      .then((result) => {
        if (result && result.error) throw new Error("in the page: " + result.error);
        return result ? result.value : undefined;
      });
  }
  // As a user taps: on an element that is there to be tapped. What a moment ago was covered or still
  // moving into place is tried again for a while, as playwright waits for a control to be ready.
  async click(selector) {
    const deadline = Date.now() + 5000;
    for (;;) {
      try {
        await this.call("POST", (await this.element(selector)) + "/click", {});
        return;
      } catch (error) {
        if (!/not interactable|stale element|no such element/.test(error.message) || Date.now() > deadline) throw error;
        await sleep(100);
      }
    }
  }
  async typeOver(selector, text) {
    const element = await this.element(selector);
    await this.call("POST", element + "/clear", {});
    await this.call("POST", element + "/value", { text });
  }
  async setFiles(selector, files) {
    await this.call("POST", (await this.element(selector)) + "/value", { text: files.join("\n") });
  }
  async download(selector, name) {
    await this.click(selector);
    return savedFile(this.downloads, name, 30000);
  }
  async screenshot(file) {
    // The picture is of the last frame painted: let the page paint what it shows now first.
    await this.evaluate("() => new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(painted)))");
    fs.writeFileSync(file, Buffer.from(await this.command("GET", "/screenshot"), "base64"));
  }
  async close() {
    if (this.sessionId) await this.command("DELETE", "").catch(() => {});
    await end(this.process);
    await this.display?.stop();
    if (this.home) fs.rmSync(this.home, { recursive: true, force: true });
  }
}

// Firefox ESR through puppeteer-core over WebDriver BiDi (no geckodriver), headless; downloads go
// straight to this run's folder.
class FirefoxDriver {
  static async start({ downloads }) {
    const puppeteer = require("puppeteer-core");
    const driver = new FirefoxDriver();
    driver.downloads = downloads;
    driver.browser = await puppeteer.launch({
      browser: "firefox",
      executablePath: process.env.NORVA_FIREFOX || "/usr/bin/firefox-esr",
      headless: true,
      extraPrefsFirefox: {
        "browser.download.dir": downloads,
        "browser.download.folderList": 2,
        "browser.download.useDownloadDir": true,
        "browser.download.always_ask_before_handling_new_types": false,
        "browser.download.start_downloads_in_tmp_dir": false,
      },
    });
    driver.page = await driver.browser.newPage();
    await driver.page.setViewport(PHONE);
    return driver;
  }
  goto(url) {
    return this.page.goto(url);
  }
  evaluate(source, arg) {
    return this.page.evaluate(`(${source})(${JSON.stringify(arg)})`);
  }
  async click(selector) {
    await this.page.click(selector);
  }
  async typeOver(selector, text) {
    const element = await this.page.$(selector);
    await element.evaluate((field) => field.select()); // a triple click does not select a whole textarea here
    await this.page.keyboard.press("Backspace");
    await element.type(text);
  }
  async setFiles(selector, files) {
    await (await this.page.$(selector)).uploadFile(...files);
  }
  async download(selector, name) {
    await this.click(selector);
    return savedFile(this.downloads, name, 30000);
  }
  screenshot(file) {
    return this.page.screenshot({ path: file });
  }
  close() {
    return this.browser.close();
  }
}

const DRIVERS = { chromium: ChromiumDriver, webkit: WebKitDriver, firefox: FirefoxDriver };

// One engine, opened on a phone-sized window, with what the flows build on every driver's few actions.
async function openEngine(name) {
  const downloads = fs.mkdtempSync(path.join(os.tmpdir(), `norva-${name}-downloads-`));
  let driver;
  try {
    driver = await DRIVERS[name].start({ downloads });
  } catch (error) {
    fs.rmSync(downloads, { recursive: true, force: true });
    throw error;
  }
  return {
    name,
    driver,
    downloads,
    goto: (url) => driver.goto(url),
    evaluate: (fn, arg) => driver.evaluate(fn.toString(), arg),
    click: (selector) => driver.click(selector),
    typeOver: (selector, text) => driver.typeOver(selector, text),
    setFiles: (selector, files) => driver.setFiles(selector, files),
    download: (selector, name) => driver.download(selector, name),
    // Waits until `fn` (run in the page) gives a true value, and returns it.
    async until(fn, arg, what, timeoutMs = 15000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const value = await driver.evaluate(fn.toString(), arg);
        if (value) return value;
        assert.ok(Date.now() < deadline, `${name}: timed out waiting for ${what}`);
        await sleep(100);
      }
    },
    async screenshot(label) {
      fs.mkdirSync(artifactsDir, { recursive: true });
      const file = path.join(artifactsDir, `engine-${name}-${label}.png`);
      await driver.screenshot(file);
      console.log("screenshot: " + file);
      return file;
    },
    async close() {
      await driver.close();
      fs.rmSync(downloads, { recursive: true, force: true });
    },
  };
}

module.exports = { openEngine, engines: Object.keys(DRIVERS) };
