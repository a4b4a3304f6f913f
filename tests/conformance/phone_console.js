// A phone stand-in driven line by line: the reference Socket.IO client on our companion server.
// Usage: node phone_console.js <port> [host local-address token]
//   (a phone on another address of the machine, pairing with the token in the CONNECT payload)
// Prints {"ready":true} once connected and {"message":[...args]} for every "message" event it receives.
// Each line read on stdin is a JSON array: the arguments of one "message" it emits, in that order.
"use strict";

const path = require("path");
const readline = require("readline");
const { io } = require(path.join(__dirname, "node_modules", "socket.io-client"));

const [portText, host = "127.0.0.1", localAddress, token] = process.argv.slice(2);
const port = Number(portText);
const options = { transports: ["websocket"], reconnection: false };
if (localAddress) options.localAddress = localAddress;
if (token) options.auth = { token };
const socket = io(`http://${host}:${port}`, options);
const say = (object) => process.stdout.write(JSON.stringify(object) + "\n");

socket.on("connect", () => say({ ready: true }));
socket.on("message", (...args) => say({ message: args }));
socket.on("connect_error", (error) => say({ error: error.message }));
socket.on("disconnect", (reason) => say({ disconnected: reason }));
readline.createInterface({ input: process.stdin }).on("line", (line) => {
  if (line.trim()) socket.emit("message", ...JSON.parse(line));
});
process.stdin.on("end", () => socket.close());
setTimeout(() => process.exit(0), 120000).unref();
