// A phone on another address than the PC's loopback, with the reference Socket.IO client: one without the
// pairing token is refused; one with it (in the CONNECT payload) exchanges texts with a client on the PC.
// Usage: node server/paired_phone.js <port> <pc address> <phone address> <token>
"use strict";

const path = require("path");
const { io } = require(path.join(__dirname, "..", "node_modules", "socket.io-client"));
const { report, watchdog } = require("./common");

const [port, pcAddress, phoneAddress, token] = process.argv.slice(2);
const seen = {};
watchdog(15000, seen);

function connect(host, options) {
  return io(`http://${host}:${port}`, { transports: ["websocket"], forceNew: true, reconnection: false, ...options });
}

const stranger = connect(pcAddress, { localAddress: phoneAddress });
stranger.on("connect", () => (seen.strangerConnected = true));
stranger.on("connect_error", (error) => {
  seen.strangerRefused = error.message;
  stranger.close();
  const pc = connect("127.0.0.1", {});
  pc.on("connect", () => {
    pc.emit("message", "Client Connected");
    const phone = connect(pcAddress, { localAddress: phoneAddress, auth: { token } });
    phone.on("connect_error", (e) => {
      seen.phoneError = e.message;
      report(seen);
    });
    phone.on("connect", () => {
      seen.phoneConnected = true;
      pc.once("message", (text) => {
        seen.pcReceived = text;
        phone.once("message", (reply) => {
          seen.phoneReceived = reply;
          report(seen);
        });
        pc.emit("message", "hello phone");
      });
      phone.emit("message", "hello PC");
    });
  });
});
