// Uploads proven intact: the page sends a file in slices, reading it for its SHA-256 beside them, and the last
// PUT carries the digest; the server hashes what it writes and lands the file only when the two agree. A
// body altered on the way is caught, not landed, and sent again once; twice damaged, the page says so. An
// upload across a SIGKILL of the server still lands verified, and one without a digest (an older page) lands
// as before, unverified.
"use strict";

const assert = require("node:assert/strict");
const crypto = require("node:crypto");
const fs = require("node:fs");
const http = require("node:http");
const net = require("node:net");
const path = require("node:path");
const { test } = require("node:test");
const { serverAndBrowser, pairedPage, phonePage, showPart, until, pcAddress } = require("./harness");

const offlineNoise = [/ERR_CONNECTION_REFUSED/, /ERR_CONNECTION_RESET/, /ERR_EMPTY_RESPONSE/, /WebSocket connection/];
const damageNoise = [...offlineNoise, /status of 422/];
const phone = serverAndBrowser();

const digestOf = (buffer) => crypto.createHash("sha256").update(buffer).digest("base64");
const landedNames = () => fs.readdirSync(phone.server.received).filter((name) => !name.startsWith("."));

async function pcStatusReceived() {
  return (await phone.server.pcRequest("GET", "/api/pc/status")).body.received;
}

// The API as an older page (or any client) uses it, from the PC's loopback.
async function upload(name, body, digestHeader) {
  const start = await phone.server.pcRequest("POST", "/api/uploads", { name, size: body.length });
  assert.equal(start.status, 201);
  const headers = { "Upload-Offset": "0" };
  if (digestHeader) headers["Upload-Digest"] = digestHeader;
  const answer = await fetch(phone.server.pcUrl("/api/uploads/" + start.body.id), { method: "PUT", headers, body });
  return { status: answer.status, body: await answer.json(), id: start.body.id };
}

test("the server lands a file whose SHA-256 matches, refuses one that does not, and lands one without as before", async () => {
  const body = crypto.randomBytes(300 * 1024);
  const good = await upload("good.bin", body, "sha-256=" + digestOf(body));
  assert.equal(good.status, 200);
  assert.deepEqual([good.body.done, good.body.verified], [true, true]);
  // The structured-field form of the same header is understood too.
  const colons = await upload("colons.bin", body, "sha-256=:" + digestOf(body) + ":");
  assert.equal(colons.body.verified, true);

  const wrong = await upload("damaged.bin", body, "sha-256=" + digestOf(Buffer.from("something else")));
  assert.equal(wrong.status, 422);
  assert.match(wrong.body.error, /damaged/);
  assert.ok(!landedNames().includes("damaged.bin"), "a damaged file landed");
  // Nothing of it is left waiting either.
  assert.equal((await phone.server.pcRequest("GET", "/api/uploads/" + wrong.id)).status, 404);

  const older = await upload("older page.bin", body);
  assert.deepEqual([older.status, older.body.done, older.body.verified], [200, true, false]);
  const other = await upload("other digest.bin", body, "md5=abc");
  assert.deepEqual([other.status, other.body.verified], [200, false]);
  for (const name of ["good.bin", "colons.bin", "older page.bin"])
    assert.ok(fs.readFileSync(path.join(phone.server.received, name)).equals(body), name);

  const received = await pcStatusReceived();
  const verified = Object.fromEntries(received.map((file) => [file.name, file.verified]));
  assert.deepEqual([verified["good.bin"], verified["older page.bin"]], [true, false]);
});

// Hands `content` to the page as a picked file; its row must say it landed verified, and it must be whole.
async function landsVerified(page, name, mimeType, content) {
  await page.locator("#pick-files").setInputFiles([{ name, mimeType, buffer: content }]);
  const row = page.locator(".upload").filter({ hasText: name });
  await until(async () => (await row.getAttribute("data-state")) === "done", 30000, "the upload");
  assert.equal(await row.locator(".upload-status").textContent(), "Sent · verified · saved on the PC as " + name);
  assert.ok(fs.readFileSync(path.join(phone.server.received, name)).equals(content));
}

test("a file sent from the page lands verified, in slices, and the row says so", async () => {
  const page = await pairedPage(phone);
  await showPart(page, "send");
  const puts = [];
  page.on("request", (request) => {
    if (request.method() === "PUT") puts.push(request.headers()["upload-digest"] || "");
  });
  const content = crypto.randomBytes(20 * 1024 * 1024 + 5);
  await landsVerified(page, "clip.mp4", "video/mp4", content);
  // Three slices of 8 MiB at most; only the last names the digest, and it is the file's.
  assert.equal(puts.length, 3);
  assert.deepEqual(puts.slice(0, 2), ["", ""]);
  assert.equal(puts[2], "sha-256=" + digestOf(content));
  page.assertClean();
  await page.context().close();
});

test("a read of the file that fails while it is hashed is read again, and the file lands verified", async () => {
  const page = await pairedPage(phone);
  await showPart(page, "send");
  // The first read of a picked file breaks after its first chunk, as a phone's storage can.
  await page.evaluate(() => {
    const stream = Blob.prototype.stream;
    let broken = false;
    File.prototype.stream = function () {
      const real = stream.call(this);
      if (broken) return real;
      broken = true;
      const reader = real.getReader();
      let reads = 0;
      return new ReadableStream({
        async pull(controller) {
          if (++reads === 2) return controller.error(new DOMException("the file could not be read", "NotReadableError"));
          const { done, value } = await reader.read();
          if (done) controller.close();
          else controller.enqueue(value);
        },
      });
    };
  });
  await landsVerified(page, "scan.tiff", "image/tiff", crypto.randomBytes(10 * 1024 * 1024 + 3));
  page.assertClean();
  await page.context().close();
});

test("an upload resumed across a SIGKILL of the server lands verified", async () => {
  const page = await pairedPage(phone, { allowed: offlineNoise });
  await showPart(page, "send");
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Network.enable");
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 3 * 1024 * 1024 });
  // The server, restarted, hashes what it already holds; a wrong hash of its own would show as a 422.
  const refused = [];
  page.on("response", (response) => { if (response.status() === 422) refused.push(response.url()); });
  const content = crypto.randomBytes(24 * 1024 * 1024);
  await page.locator("#pick-files").setInputFiles([{ name: "long video.mp4", mimeType: "video/mp4", buffer: content }]);
  const partial = path.join(phone.server.received, ".norva-partial");
  // Killed once the server holds more than one slice, in the middle of the second.
  await until(() => fs.existsSync(partial) && fs.readdirSync(partial).some((name) => name.endsWith(".part") &&
    fs.statSync(path.join(partial, name)).size > 10 * 1024 * 1024), 30000, "more than a slice on the PC");
  await phone.server.kill();
  await page.locator('.upload[data-state="retrying"]').waitFor({ timeout: 10000 });
  await phone.server.start();
  await cdp.send("Network.emulateNetworkConditions",
    { offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1 });
  const row = page.locator(".upload").filter({ hasText: "long video.mp4" });
  await until(async () => (await row.getAttribute("data-state")) === "done", 60000, "the resumed upload");
  assert.match(await row.locator(".upload-status").textContent(), /^Sent · verified/);
  assert.deepEqual(refused, []);
  assert.ok(fs.readFileSync(path.join(phone.server.received, "long video.mp4")).equals(content));
  page.assertClean();
  await page.context().close();
});

// Between the page and the server: passes everything on (WebSockets too), with Host and Origin as the server
// expects them, and flips one byte in the body of the second PUT of every upload (or of the first upload
// only).
async function damagingProxy({ everyUpload }) {
  const putsPerUpload = new Map();
  let uploadsDamaged = 0;
  const target = () => ({ host: pcAddress, port: phone.server.port });
  let proxyPort = 0;
  const rewrite = (headers) => {
    const out = { ...headers, host: `${pcAddress}:${phone.server.port}` };
    if (out.origin) out.origin = `http://${pcAddress}:${phone.server.port}`;
    if (out.referer) delete out.referer;
    return out;
  };
  const server = http.createServer((request, response) => {
    const upstream = http.request({ ...target(), method: request.method, path: request.url, headers: rewrite(request.headers) },
      (answer) => {
        const headers = { ...answer.headers };
        if (headers.location) headers.location = headers.location.replace(`:${phone.server.port}`, `:${proxyPort}`);
        response.writeHead(answer.statusCode, headers);
        answer.pipe(response);
      });
    upstream.on("error", () => response.destroy());
    const id = request.method === "PUT" ? request.url.split("/").pop() : null;
    const count = id ? (putsPerUpload.get(id) || 0) + 1 : 0;
    if (id) putsPerUpload.set(id, count);
    let flip = id && count === 2 && (everyUpload || uploadsDamaged === 0) ? 1000 : -1;
    if (flip >= 0) uploadsDamaged++;
    request.on("data", (chunk) => {
      if (flip >= 0 && flip < chunk.length) {
        chunk = Buffer.from(chunk);
        chunk[flip] ^= 0x01;
        flip = -1;
      } else if (flip >= 0) {
        flip -= chunk.length;
      }
      upstream.write(chunk);
    });
    request.on("end", () => upstream.end());
  });
  server.on("upgrade", (request, socket, head) => {
    const upstream = net.connect(target(), () => {
      const headers = rewrite(request.headers);
      upstream.write(`${request.method} ${request.url} HTTP/1.1\r\n` +
        Object.entries(headers).map(([name, value]) => `${name}: ${value}`).join("\r\n") + "\r\n\r\n");
      upstream.write(head);
      socket.pipe(upstream).pipe(socket);
    });
    upstream.on("error", () => socket.destroy());
    socket.on("error", () => upstream.destroy());
  });
  await new Promise((resolve) => server.listen(0, pcAddress, resolve));
  proxyPort = server.address().port;
  return { port: proxyPort, damaged: () => uploadsDamaged, close: () => new Promise((resolve) => { server.closeAllConnections(); server.close(resolve); }) };
}

async function pageThrough(proxy) {
  const page = await phonePage(phone.browser, { allowed: damageNoise });
  const { token } = await phone.server.pairingUrl();
  await page.goto(`http://${pcAddress}:${proxy.port}/?k=${token}`);
  await page.locator("#paired").waitFor();
  await showPart(page, "send");
  return page;
}

test("a body altered on the way is caught, not landed, and sent again", async () => {
  const proxy = await damagingProxy({ everyUpload: false });
  try {
    const page = await pageThrough(proxy);
    const content = crypto.randomBytes(10 * 1024 * 1024);
    await page.locator("#pick-files").setInputFiles([{ name: "contract.pdf", mimeType: "application/pdf", buffer: content }]);
    const row = page.locator(".upload").filter({ hasText: "contract.pdf" });
    await until(async () => (await row.getAttribute("data-state")) === "done", 60000, "the upload sent again");
    assert.equal(proxy.damaged(), 1);
    assert.match(await row.locator(".upload-status").textContent(), /^Sent · verified · saved on the PC as contract\.pdf$/);
    // Only the good copy landed, under its own name.
    assert.deepEqual(landedNames().filter((name) => name.startsWith("contract")), ["contract.pdf"]);
    assert.ok(fs.readFileSync(path.join(phone.server.received, "contract.pdf")).equals(content));
    page.assertClean();
    await page.context().close();
  } finally {
    await proxy.close();
  }
});

test("a file damaged on the way twice is not saved, and the page says so", async () => {
  const proxy = await damagingProxy({ everyUpload: true });
  try {
    const page = await pageThrough(proxy);
    await page.locator("#pick-files").setInputFiles([
      { name: "twice.bin", mimeType: "application/octet-stream", buffer: crypto.randomBytes(12 * 1024 * 1024) }]);
    const row = page.locator(".upload").filter({ hasText: "twice.bin" });
    await until(async () => (await row.getAttribute("data-state")) === "failed", 60000, "the second refusal");
    assert.equal(await row.locator(".upload-status").textContent(),
      "This file was damaged on the way twice and was not saved. Send it again.");
    assert.equal(proxy.damaged(), 2);
    assert.ok(!landedNames().some((name) => name.startsWith("twice")));
    page.assertClean();
    await page.context().close();
  } finally {
    await proxy.close();
  }
});
