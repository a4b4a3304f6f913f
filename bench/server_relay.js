// Companion server benchmark: the Socket.IO relay with 50 clients, our server.exe against a reference
// node socket.io server doing the same relay and a bare relay as the floor, in one run; GET /get_files with
// 100,000 offered paths; and the largest legal registration.
// Prints figures only.
//
//   node bench/server_relay.js --server BUILD/bin/server.exe [--clients 50] [--burst 4000] [--rate 200]
//                              [--seconds 5] [--runs 5]
//   node bench/server_relay.js --reference-server | --bare-server | --poller PORT   (internal: the other
//                                          relays and the large registration's other peer, each in its own process)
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

// The floor: a bare relay on the `ws` package that speaks just enough Engine.IO and Socket.IO for the same
// peers (open packet, namespace CONNECT) and hands every other frame, unparsed, to every other client.
function runBareServer() {
  const { WebSocketServer } = require(path.join(modules, "ws"));
  const httpServer = http.createServer();
  const wss = new WebSocketServer({ server: httpServer, perMessageDeflate: false });
  let next = 0;
  wss.on("connection", (ws) => {
    ws.send(`0{"sid":"bare${next++}","upgrades":[],"pingInterval":25000,"pingTimeout":20000,"maxPayload":1000000}`);
    ws.on("message", (data, isBinary) => {
      const text = data.toString();
      if (text === "40") return ws.send(`40{"sid":"s${next++}"}`);
      if (!text.startsWith("42")) return;
      for (const other of wss.clients) if (other !== ws && other.readyState === 1) other.send(text);
    });
  });
  httpServer.listen(0, "127.0.0.1", () => console.log(`listening on 127.0.0.1:${httpServer.address().port}`));
}

// Burst: one client sends `count` texts at once; timed until each of the others has all of them.
async function measureBurst(sockets, count) {
  const receivers = sockets.slice(1);
  let complete = 0;
  const started = performance.now();
  const finished = new Promise((resolve) => {
    receivers.forEach((socket) => {
      let received = 0;
      socket.on("message", () => {
        if (++received === count && ++complete === receivers.length) resolve(performance.now());
      });
    });
  });
  for (let i = 0; i < count; i++) sockets[0].emit("message", `${performance.now()} ${"x".repeat(48)}`);
  const end = await finished;
  sockets.forEach((socket) => socket.removeAllListeners("message"));
  return { seconds: (end - started) / 1000, deliveries: count * receivers.length };
}

// Paced: one client sends `rate` texts a second for `seconds`, each carrying its send time; every other
// client notes receive minus send time. Each receiver keeps its own list in arrival order (the relay keeps
// the order), so the j-th entries of all lists belong to text j: the earliest of them is how soon the server
// delivered that text at all, the rest is the peers working through their share.
async function measurePaced(sockets, rate, seconds) {
  const receivers = sockets.slice(1);
  const total = rate * seconds;
  const lists = receivers.map(() => []);
  let received = 0;
  const finished = new Promise((resolve) => {
    receivers.forEach((socket, r) => {
      const list = lists[r];
      socket.on("message", (text) => {
        list.push(performance.now() - Number(text.slice(0, text.indexOf(" "))));
        if (++received === total * receivers.length) resolve();
      });
    });
  });
  const started = performance.now();
  for (let i = 0; i < total; i++) {
    const due = started + (i * 1000) / rate;
    const wait = due - performance.now();
    if (wait > 0) await new Promise((resolve) => setTimeout(resolve, wait));
    sockets[0].emit("message", `${performance.now()} ${"x".repeat(48)}`);
  }
  await finished;
  sockets.forEach((socket) => socket.removeAllListeners("message"));
  const delays = lists.flat().sort((a, b) => a - b);
  const firsts = Array.from({ length: total }, (_, j) => Math.min(...lists.map((list) => list[j]))).sort((a, b) => a - b);
  return {
    p50: percentile(delays, 50),
    p99: percentile(delays, 99),
    max: delays[delays.length - 1],
    firstP50: percentile(firsts, 50),
    firstP99: percentile(firsts, 99),
  };
}

async function benchRelay(name, command, args, clients, burst, rate, seconds) {
  const { child, port } = await startServer(command, args);
  try {
    const sockets = await connectClients(port, clients);
    await measureBurst(sockets, 200); // warm-up
    const cpuBefore = cpuSeconds(child.pid);
    const burstResult = await measureBurst(sockets, burst);
    const serverCpu = cpuBefore === null ? NaN : cpuSeconds(child.pid) - cpuBefore;
    const paced = await measurePaced(sockets, rate, seconds);
    sockets.forEach((socket) => socket.close());
    return { name, burstSeconds: burstResult.seconds, cpuPer100k: (serverCpu * 100000) / burstResult.deliveries, ...paced };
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

// Memory of a process from /proc (MB): resident now and its peak so far.
function memoryMb(pid) {
  try {
    const status = require("fs").readFileSync(`/proc/${pid}/status`, "utf8");
    const field = (name) => Number(new RegExp(`${name}:\\s+(\\d+)`).exec(status)[1]) / 1024;
    return { rss: field("VmRSS"), peak: field("VmHWM") };
  } catch {
    return { rss: NaN, peak: NaN };
  }
}

// Another peer for the largest registration: small requests one after another over one keep-alive
// connection until told to stop on stdin, then its count and longest wait as JSON. A process of its own, so
// that what it measures is the server and not the sender's own pauses with a 64 MiB body.
function runPoller(port) {
  const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
  let done = false;
  let longest = 0;
  let polls = 0;
  process.stdin.on("data", () => (done = true));
  (async () => {
    console.log("polling");
    while (!done) {
      const t = performance.now();
      await new Promise((resolve, reject) => {
        const req = http.request({ host: "127.0.0.1", port, path: "/nowhere", agent }, (res) => {
          res.resume();
          res.on("end", resolve);
        });
        req.on("error", reject);
        req.end();
      });
      longest = Math.max(longest, performance.now() - t);
      polls += 1;
    }
    console.log(JSON.stringify({ polls, longest }));
    process.exit(0);
  })();
}

// The largest legal registration, of short paths, while another peer makes small requests again and again:
// the time to answer, the server's peak and final memory, and the longest wait of the other peer.
async function benchLargeRegistration(serverPath, bodyBytes) {
  const { child, port } = await startServer(serverPath, ["--host", "127.0.0.1", "--port", "0"]);
  try {
    const parts = [];
    let size = 16;
    for (let i = 0; size < bodyBytes - 32; i++) {
      const element = JSON.stringify(`/f/${i}`);
      parts.push(element);
      size += element.length + 1;
    }
    const body = Buffer.from(`{"file_paths":[${parts.join(",")}]}`);
    const before = memoryMb(child.pid);
    const poller = spawn(process.execPath, [__filename, "--poller", String(port)], { stdio: ["pipe", "pipe", "inherit"] });
    let out = "";
    poller.stdout.on("data", (chunk) => (out += chunk));
    let pollerEnded = false;
    const pollerDone = new Promise((resolve) => poller.on("exit", () => resolve((pollerEnded = true))));
    while (!out.includes("polling")) {
      if (pollerEnded) throw new Error("the polling peer ended before it began");
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    const t = performance.now();
    const upload = await request(port, "POST", "/upload_files", body);
    const ms = performance.now() - t;
    poller.stdin.end("stop\n");
    await pollerDone;
    if (upload.status !== 200) throw new Error(`registration answered ${upload.status}`);
    const { polls, longest } = JSON.parse(out.slice(out.indexOf("{")));
    await new Promise((resolve) => setTimeout(resolve, 500));
    const after = memoryMb(child.pid);
    return { paths: parts.length, bytes: body.length, ms, before, after, longest, polls };
  } finally {
    stop(child);
  }
}

async function main() {
  const serverPath = option("--server");
  if (!serverPath) throw new Error("--server PATH/TO/server.exe is required");
  const clients = Number(option("--clients", 50));
  const burst = Number(option("--burst", 4000));
  const rate = Number(option("--rate", 200));
  const seconds = Number(option("--seconds", 5));
  const runs = Number(option("--runs", 5));
  const fmt = (n, digits = 2) => n.toFixed(digits).padStart(10);

  console.log(`Socket.IO relay, ${clients} socket.io-client 4.8.1 peers in one node ${process.version} process on loopback;`);
  console.log(`  one peer sends, the ${clients - 1} others receive. Burst: ${burst} texts at once. Paced: ${rate} texts/s for ${seconds} s.`);
  console.log(`  Each figure is the median of ${runs} runs, the servers taking turns; server CPU from /proc, per 100,000`);
  console.log("  deliveries. \"first\": how soon the first of the receivers has a text.");
  const servers = [
    ["server.exe", serverPath, ["--host", "127.0.0.1", "--port", "0"]],
    ["socket.io 4.8.1", process.execPath, [__filename, "--reference-server"]],
    ["bare ws (floor)", process.execPath, [__filename, "--bare-server"]],
  ];
  const median = (values) => values.slice().sort((a, b) => a - b)[Math.floor(values.length / 2)];
  // The servers take turns run by run, so that a burst of other work on this shared machine does not land
  // on one of them only.
  const runsOf = servers.map(() => []);
  for (let i = 0; i < runs && !process.argv.includes("--skip-relay"); i++)
    for (const [s, [name, command, args]] of servers.entries())
      runsOf[s].push(await benchRelay(name, command, args, clients, burst, rate, seconds));
  const keys = ["burstSeconds", "cpuPer100k", "p50", "p99", "max", "firstP50", "firstP99"];
  const results = runsOf
    .map((list, s) => list.length &&
      Object.fromEntries([["name", servers[s][0]], ...keys.map((key) => [key, median(list.map((r) => r[key]))])]))
    .filter(Boolean);
  console.log("  server            burst s   CPU s/100k   paced p50   paced p99   paced max   first p50   first p99 (ms)");
  for (const r of results)
    console.log(`  ${r.name.padEnd(16)}${fmt(r.burstSeconds, 3)}  ${fmt(r.cpuPer100k, 3)}  ${fmt(r.p50, 3)}  ${fmt(r.p99, 3)}  ` +
      `${fmt(r.max, 3)}  ${fmt(r.firstP50, 3)}  ${fmt(r.firstP99, 3)}`);
  const [ours, reference] = results;
  if (ours) {
    console.log(`  server.exe / reference: burst CPU ${(ours.cpuPer100k / reference.cpuPer100k).toFixed(2)}x (goal <= 0.25x), ` +
      `paced p99 ${(ours.p99 / reference.p99).toFixed(2)}x (goal <= 0.6x); the floor is the peers' own share`);
    console.log("  per run, paced p99 server.exe / reference: " +
      runsOf[0].map((r, i) => (r.p99 / runsOf[1][i].p99).toFixed(2)).join(" "));
  }

  const files = await benchGetFiles(serverPath, 100000, 30);
  console.log(`GET /get_files with ${files.count} offered paths (${(files.responseBytes / 1e6).toFixed(1)} MB answer, keep-alive, 30 requests):`);
  console.log(`  p50 ${files.p50.toFixed(2)} ms, p99 ${files.p99.toFixed(2)} ms, max ${files.max.toFixed(2)} ms; ` +
    `registering them with one POST /upload_files (${(files.uploadBytes / 1e6).toFixed(1)} MB): ${files.uploadMs.toFixed(1)} ms`);

  const large = await benchLargeRegistration(serverPath, 64 * 1024 * 1024 - 64);
  console.log(`POST /upload_files with ${large.paths} short paths (${(large.bytes / 1048576).toFixed(1)} MiB, the largest legal body):`);
  console.log(`  answered in ${large.ms.toFixed(0)} ms; server memory ${large.before.rss.toFixed(0)} MB before, peak ${large.after.peak.toFixed(0)} MB (goal < 512), ` +
    `${large.after.rss.toFixed(0)} MB after; another peer's small requests meanwhile: ${large.polls} answered, longest wait ` +
    `${large.longest.toFixed(1)} ms (goal < 200)`);
  process.exit(0);
}

if (process.argv.includes("--reference-server")) {
  runReferenceServer();
} else if (process.argv.includes("--bare-server")) {
  runBareServer();
} else if (process.argv.includes("--poller")) {
  runPoller(Number(option("--poller")));
} else {
  main().catch((error) => {
    console.error(error && error.stack ? error.stack : error);
    process.exit(1);
  });
}
