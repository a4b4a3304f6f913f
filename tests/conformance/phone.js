// A phone stand-in: the reference Socket.IO client on our companion server.
// Usage: node phone.js <port> <count> [text-to-send]
// Prints {"ready":true} once connected, sends the text whenever it reads a line on stdin, and prints
// {"messages":[...]} once <count> "message" events have arrived (or after 15 s). It stays connected
// until it is killed or 30 s have passed.
"use strict";

const path = require("path");
const { io } = require(path.join(__dirname, "node_modules", "socket.io-client"));

const [portText, countText, text] = process.argv.slice(2);
const wanted = Number(countText);
const messages = [];
const socket = io(`http://127.0.0.1:${Number(portText)}`, { transports: ["websocket"], reconnection: false });

let reported = false;
function finish() {
  if (reported) return;
  reported = true;
  process.stdout.write(JSON.stringify({ messages }) + "\n");
}

socket.on("connect", () => process.stdout.write(JSON.stringify({ ready: true }) + "\n"));
socket.on("message", (value) => {
  messages.push(value);
  if (messages.length >= wanted) finish();
});
socket.on("connect_error", (error) => {
  process.stdout.write(JSON.stringify({ error: error.message }) + "\n", () => process.exit(1));
});
process.stdin.on("data", () => socket.emit("message", text));
setTimeout(finish, 15000).unref();
setTimeout(() => process.exit(0), 30000).unref();
