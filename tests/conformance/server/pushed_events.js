// What server.exe pushes instead of being asked again and again, seen by the reference client: the PC's
// link on "/pc" gets the pairing as it joins and again after a reset; a paired phone's page on "/" gets
// "offered" with the list's new tag when the PC offers files, and the PC's own link on "/" never does.
// Usage: node server/pushed_events.js <port> <pc address> <phone address> <file to offer>
"use strict";

const http = require("http");
const path = require("path");
const { io } = require(path.join(__dirname, "..", "node_modules", "socket.io-client"));
const { nextEvent, report, watchdog } = require("./common");

const [port, pcAddress, phoneAddress, offeredFile] = process.argv.slice(2);
const seen = {};
watchdog(20000, seen);

function connect(host, nsp, options) {
  return io(`http://${host}:${port}${nsp}`, { transports: ["websocket"], forceNew: true, reconnection: false, ...options });
}

// One HTTP exchange, from `localAddress` when given.
function ask(method, host, route, { body, headers = {}, localAddress } = {}) {
  return new Promise((resolve, reject) => {
    const request = http.request({ host, port, path: route, method, headers, localAddress }, (answer) => {
      let text = "";
      answer.on("data", (chunk) => (text += chunk));
      answer.on("end", () => resolve({ status: answer.statusCode, headers: answer.headers, body: text }));
    });
    request.on("error", reject);
    if (body !== undefined) request.end(JSON.stringify(body));
    else request.end();
  });
}

(async () => {
  const { token } = JSON.parse((await ask("GET", "127.0.0.1", "/api/pc/pairing")).body);
  const pcStatus = connect("127.0.0.1", "/pc");
  const firstPairing = nextEvent(pcStatus, "pairing");
  const [pairing] = await firstPairing;
  seen.pairingOnJoin = pairing.token === token && Array.isArray(pairing.urls) && Array.isArray(pairing.addresses);

  const pcText = connect("127.0.0.1", "/");
  const phone = connect(pcAddress, "/", { localAddress: phoneAddress, auth: { token } });
  await Promise.all([nextEvent(pcText, "connect"), nextEvent(phone, "connect")]);
  const heardByPc = [];
  pcText.on("offered", (tag) => heardByPc.push(tag));

  const offered = nextEvent(phone, "offered");
  const registered = await ask("POST", "127.0.0.1", "/upload_files", {
    body: { file_paths: [offeredFile] }, headers: { "Content-Type": "application/json" },
  });
  seen.registered = registered.status;
  const [tag] = await offered;
  // The tag is the one the list now has (its uncompressed copy's: this request takes no gzip).
  const list = await ask("GET", pcAddress, "/api/files?groups=1", {
    headers: { Authorization: "Bearer " + token }, localAddress: phoneAddress,
  });
  seen.offeredTagIsTheList = typeof tag === "string" && tag === list.headers.etag;
  seen.listHasTheFile = JSON.parse(list.body).files.some((file) => file.name === path.basename(offeredFile));

  // Offering the same file again changes nothing: nobody is told.
  await ask("POST", "127.0.0.1", "/upload_files", {
    body: { file_paths: [offeredFile] }, headers: { "Content-Type": "application/json" },
  });
  let again = false;
  phone.on("offered", () => (again = true));
  await new Promise((resolve) => setTimeout(resolve, 300));
  seen.toldAgainForNothing = again;
  seen.pcLinkHeardOffered = heardByPc.length;

  const nextPairing = nextEvent(pcStatus, "pairing");
  const reset = await ask("POST", "127.0.0.1", "/api/pc/pairing/reset", {
    body: {}, headers: { "Content-Type": "application/json" },
  });
  const [after] = await nextPairing;
  seen.pairingAfterReset = after.token === JSON.parse(reset.body).token && after.token !== token;
  report(seen);
})().catch((error) => {
  seen.failure = String(error && error.stack || error);
  report(seen);
});
