// Companion server benchmark: the Socket.IO relay with 50 clients, our server.exe against a reference
// node socket.io server doing the same relay, in one run; and GET /get_files with 100,000 offered paths.
// Prints figures only.
//
//   node bench/server_relay.js --server BUILD/bin/server.exe [--clients 50] [--burst 200] [--rounds 1000]
//   node bench/server_relay.js --reference-server        (internal: the reference relay, in its own process)
"use strict";

const path = require("path");
const http = require("http");
const { spawn } = require("child_process");
const { performance } = require("perf_hooks");
const modules = path.join(__dirname, "..", "tests", "conformance", "node_modules");

function option(name, fallback) {
  const at = process.argv.indexOf(name);
  return at >= 0 ? process.argv[at + 1] : fallback;
}

// The reference: npm socket.io relaying "message" with one text to every other socket, like server.exe.
function runReferenceServer() {
  const { Server } = require(path.join(modules, "socket.io"));
  const httpServer = http.createServer();
  const io = new Server(httpServer, { transports: ["websocket"] });
  io.on("connection", (socket) => {
    socket.on("message", (...args) => {
      if (args.length === 1 && typeof args[0] === "string") socket.broadcast.emit("message", args[0]);
    });
  });
  httpServer.listen(0, "127.0.0.1", () => console.log(`listening on 127.0.0.1:${httpServer.address().port}`));
}

// Starts a server process and resolves with its port once it announced "listening on ADDR:PORT".
function startServer(command, args) {
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { stdio: ["ignore", "pipe", "inherit"] });
    let out = "";
    child.stdout.on("data", (chunk) => {
      out += chunk;
      const match = /listening on .*:(\d+)/.exec(out);
      if (match) resolve({ child, port: Number(match[1]) });
    });
    child.on("exit", (code) => reject(new Error(`${command} exited with ${code}`)));
  });
}

function stop(child) {
  child.removeAllListeners("exit");
  child.kill("SIGTERM");
}

// CPU seconds a process has used so far (Linux only; null elsewhere).
function cpuSeconds(pid) {
  try {
    const fields = require("fs").readFileSync(`/proc/${pid}/stat`, "utf8").split(") ")[1].split(" ");
    return (Number(fields[11]) + Number(fields[12])) / 100;
  } catch {
    return null;
  }
}

const percentile = (sorted, p) => sorted[Math.min(sorted.length - 1, Math.floor((p / 100) * sorted.length))];

async function connectClients(port, count) {
  const { io } = require(path.join(modules, "socket.io-client"));
  const sockets = [];
  for (let i = 0; i < count; i++) {
    const socket = io(`http://127.0.0.1:${port}`, { transports: ["websocket"], forceNew: true, reconnection: false });
    await new Promise((resolve, reject) => {
      socket.once("connect", resolve);
      socket.once("connect_error", reject);
    });
    sockets.push(socket);
  }
  return sockets;
}

// Latency: one text at a time from a rotating sender; the time until the first and until the last of the
// other clients has it.
async function measureLatency(sockets, rounds) {
  const first = [];
  const last = [];
  let pending = null;
  sockets.forEach((socket) =>
    socket.on("message", (text) => {
      if (pending && text === pending.text) {
        pending.received += 1;
        if (pending.received === 1) pending.first = performance.now();
        if (pending.received === sockets.length - 1) pending.done();
      }
    }),
  );
  for (let round = 0; round < rounds; round++) {
    await new Promise((resolve) => {
      const start = performance.now();
      pending = { text: `latency ${round}`, received: 0, first: 0, done: () => {
        first.push(pending.first - start);
        last.push(performance.now() - start);
        resolve();
      } };
      sockets[round % sockets.length].emit("message", pending.text);
    });
  }
  pending = null;
  sockets.forEach((socket) => socket.removeAllListeners("message"));
  first.sort((a, b) => a - b);
  last.sort((a, b) => a - b);
  return { firstP50: percentile(first, 50), firstP99: percentile(first, 99), allP50: percentile(last, 50), allP99: percentile(last, 99) };
}

// Throughput: every client sends `burst` texts at once; timed until every other client has all of them.
async function measureThroughput(sockets, burst) {
  const expectedPerClient = (sockets.length - 1) * burst;
  let complete = 0;
  const started = performance.now();
  const finished = new Promise((resolve) => {
    sockets.forEach((socket) => {
      let count = 0;
      socket.on("message", () => {
        count += 1;
        if (count === expectedPerClient && ++complete === sockets.length) resolve(performance.now());
      });
    });
  });
  const text = "x".repeat(64);
  for (let i = 0; i < burst; i++) for (const socket of sockets) socket.emit("message", text);
  const end = await finished;
  sockets.forEach((socket) => socket.removeAllListeners("message"));
  const seconds = (end - started) / 1000;
  const messages = sockets.length * burst;
  return { messagesPerSecond: messages / seconds, deliveriesPerSecond: (messages * (sockets.length - 1)) / seconds };
}

async function benchRelay(name, command, args, clients, burst, rounds) {
  const { child, port } = await startServer(command, args);
  try {
    const sockets = await connectClients(port, clients);
    await measureLatency(sockets, 50); // warm-up
    const latency = await measureLatency(sockets, rounds);
    await measureThroughput(sockets, 20); // warm-up
    const cpuBefore = cpuSeconds(child.pid);
    const clientBefore = process.cpuUsage();
    const throughput = await measureThroughput(sockets, burst);
    const clientUsage = process.cpuUsage(clientBefore);
    throughput.serverCpu = cpuBefore === null ? NaN : cpuSeconds(child.pid) - cpuBefore;
    throughput.clientCpu = (clientUsage.user + clientUsage.system) / 1e6;
    throughput.seconds = (sockets.length * burst) / throughput.messagesPerSecond;
    sockets.forEach((socket) => socket.close());
    return { name, ...latency, ...throughput };
  } finally {
    stop(child);
  }
}

function request(port, method, route, body) {
  return new Promise((resolve, reject) => {
    const headers = body ? { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(body) } : {};
    const req = http.request({ host: "127.0.0.1", port, method, path: route, headers, agent: keepAlive }, (res) => {
      const chunks = [];
      res.on("data", (chunk) => chunks.push(chunk));
      res.on("end", () => resolve({ status: res.statusCode, body: Buffer.concat(chunks) }));
    });
    req.on("error", reject);
    req.end(body);
  });
}
const keepAlive = new http.Agent({ keepAlive: true, maxSockets: 1 });

async function benchGetFiles(serverPath, count, repeats) {
  const { child, port } = await startServer(serverPath, ["--host", "127.0.0.1", "--port", "0"]);
  try {
    const paths = Array.from({ length: count }, (_, i) => `C:/Users/bench/Documents/folder_${i % 997}/file_${i}.txt`);
    const body = JSON.stringify({ file_paths: paths });
    let t = performance.now();
    const upload = await request(port, "POST", "/upload_files", body);
    const uploadMs = performance.now() - t;
    if (upload.status !== 200) throw new Error(`upload answered ${upload.status}`);
    const times = [];
    let size = 0;
    for (let i = 0; i < repeats; i++) {
      t = performance.now();
      const reply = await request(port, "GET", "/get_files");
      times.push(performance.now() - t);
      size = reply.body.length;
      if (i === 0 && JSON.parse(reply.body).length !== count) throw new Error("wrong /get_files length");
    }
    times.sort((a, b) => a - b);
    return { count, uploadMs, uploadBytes: Buffer.byteLength(body), responseBytes: size, p50: percentile(times, 50), p99: percentile(times, 99), max: times[times.length - 1] };
  } finally {
    stop(child);
  }
}

async function main() {
  const serverPath = option("--server");
  if (!serverPath) throw new Error("--server PATH/TO/server.exe is required");
  const clients = Number(option("--clients", 50));
  const burst = Number(option("--burst", 200));
  const rounds = Number(option("--rounds", 1000));
  const fmt = (n, digits = 2) => n.toFixed(digits).padStart(10);

  console.log(`Socket.IO relay, ${clients} clients on loopback (node ${process.version}, socket.io-client 4.8.1)`);
  console.log(`  latency: ${rounds} texts one at a time; throughput: every client sends ${burst} texts of 64 bytes at once`);
  const ours = await benchRelay("server.exe", serverPath, ["--host", "127.0.0.1", "--port", "0"], clients, burst, rounds);
  const reference = await benchRelay("socket.io 4.8.1", process.execPath, [__filename, "--reference-server"], clients, burst, rounds);
  console.log("  server            first p50  first p99    all p50    all p99 (ms)     msgs/s  deliveries/s" +
    "   burst s  server CPU s  clients CPU s");
  for (const r of [ours, reference]) {
    console.log(`  ${r.name.padEnd(16)}${fmt(r.firstP50, 3)} ${fmt(r.firstP99, 3)} ${fmt(r.allP50, 3)} ${fmt(r.allP99, 3)}     ${fmt(r.messagesPerSecond, 0)}  ${fmt(r.deliveriesPerSecond, 0)}` +
      `  ${fmt(r.seconds)}  ${fmt(r.serverCpu)}     ${fmt(r.clientCpu)}`);
  }
  console.log(`  ratio server.exe / reference: throughput ${(ours.messagesPerSecond / reference.messagesPerSecond).toFixed(2)}x, ` +
    `all-received p50 latency ${(ours.allP50 / reference.allP50).toFixed(2)}x (lower is better)`);

  const files = await benchGetFiles(serverPath, 100000, 30);
  console.log(`GET /get_files with ${files.count} offered paths (${(files.responseBytes / 1e6).toFixed(1)} MB answer, keep-alive, 30 requests):`);
  console.log(`  p50 ${files.p50.toFixed(2)} ms, p99 ${files.p99.toFixed(2)} ms, max ${files.max.toFixed(2)} ms; ` +
    `registering them with one POST /upload_files (${(files.uploadBytes / 1e6).toFixed(1)} MB): ${files.uploadMs.toFixed(1)} ms`);
  process.exit(0);
}

if (process.argv.includes("--reference-server")) {
  runReferenceServer();
} else {
  main().catch((error) => {
    console.error(error && error.stack ? error.stack : error);
    process.exit(1);
  });
}
