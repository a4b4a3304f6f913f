// Shared helpers for the scripts that drive our server with the reference Socket.IO peers. Every script
// prints exactly one JSON line, its observations, and the QtTest that started it judges them.
"use strict";

const path = require("path");
const modules = path.join(__dirname, "..", "node_modules");
const { io } = require(path.join(modules, "socket.io-client"));
const WebSocket = require(path.join(modules, "ws"));

function report(observations) {
  process.stdout.write(JSON.stringify(observations) + "\n", () => process.exit(0));
}

// A script that hangs reports what it has seen so far instead of being killed silently.
function watchdog(ms, observations) {
  setTimeout(() => {
    observations.watchdog = `no verdict within ${ms} ms`;
    report(observations);
  }, ms).unref();
}

function client(port, nsp = "/", options = {}) {
  return io(`http://127.0.0.1:${port}${nsp}`, {
    transports: ["websocket"],
    forceNew: true,
    reconnection: false,
    ...options,
  });
}

function connected(socket) {
  return new Promise((resolve, reject) => {
    socket.once("connect", () => resolve(socket));
    socket.once("connect_error", reject);
  });
}

function nextEvent(socket, event) {
  return new Promise((resolve) => socket.once(event, (...args) => resolve(args)));
}

// A raw Engine.IO connection: every text frame the server sends lands in a queue that `next` consumes.
// Pings are answered at once unless `answerPings` is false; then they are queued like any frame.
class RawPeer {
  constructor(port, query = "EIO=4&transport=websocket", { answerPings = true } = {}) {
    this.answerPings = answerPings;
    this.frames = [];
    this.waiters = [];
    this.closed = null;
    this.ws = new WebSocket(`ws://127.0.0.1:${port}/socket.io/?${query}`);
    this.ws.on("message", (data, isBinary) => this.push(isBinary ? { binary: data } : data.toString()));
    this.ws.on("close", (code) => {
      this.closed = { code, at: Date.now() };
      this.flush();
    });
    this.ws.on("error", () => {});
    this.opened = new Promise((resolve, reject) => {
      this.ws.once("open", resolve);
      this.ws.once("unexpected-response", (req, res) => {
        let body = "";
        res.on("data", (chunk) => (body += chunk));
        res.on("end", () => reject({ status: res.statusCode, type: res.headers["content-type"], body }));
      });
      this.ws.once("error", reject);
    });
  }
  push(frame) {
    if (frame === "2" && this.answerPings) {
      this.send("3");
      return;
    }
    this.frames.push(frame);
    this.flush();
  }
  flush() {
    while (this.waiters.length && (this.frames.length || this.closed)) {
      const waiter = this.waiters.shift();
      waiter(this.frames.length ? this.frames.shift() : null);
    }
  }
  // The next frame; null once closed.
  next() {
    return new Promise((resolve) => {
      this.waiters.push(resolve);
      this.flush();
    });
  }
  send(frame) {
    this.ws.send(frame);
  }
  whenClosed(ms) {
    return new Promise((resolve) => {
      if (this.closed) return resolve(this.closed);
      const timer = setTimeout(() => resolve(null), ms);
      this.ws.once("close", (code) => {
        clearTimeout(timer);
        resolve({ code, at: Date.now() });
      });
    });
  }
  // Opens the Engine.IO session and joins the namespace; resolves with the open packet and the CONNECT reply.
  async join(nsp = "/") {
    await this.opened;
    const open = await this.next();
    this.send(nsp === "/" ? "40" : `40${nsp},`);
    const reply = await this.next();
    return { open, reply };
  }
}

const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

module.exports = { io, WebSocket, report, watchdog, client, connected, nextEvent, RawPeer, delay };
