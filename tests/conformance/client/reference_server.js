// Reference Socket.IO server (npm socket.io@4) for the client link's conformance tests and benchmark.
//
// Usage: node reference_server.js [--port N] [--ping-interval MS] [--ping-timeout MS] [--refuse] [--quiet]
//                                 [--no-report-events]
// Binds 127.0.0.1 only. Every observation is one JSON object per line on stdout:
//   {"type":"listening","port":N}                              once the server accepts connections
//   {"type":"engine","engineSid":S,"url":"/socket.io/?..."}    an Engine.IO connection and its request URL
//   {"type":"frame","engineSid":S,"frame":"42[...]"}           every Engine.IO packet received, in order
//   {"type":"pong","engineSid":S}                              a heartbeat answer received
//   {"type":"ping","engineSid":S}                              a heartbeat sent
//   {"type":"connect","sid":S,"engineSid":E}                   the namespace "/" accepted
//   {"type":"refused","engineSid":E}                           the namespace "/" refused
//   {"type":"event","sid":S,"engineSid":E,"name":N,"args":[...],"seq":K}   K counts events from 1
//   {"type":"disconnect","sid":S,"engineSid":E,"reason":R}
//   {"type":"engine-close","engineSid":S,"reason":R}
//   {"type":"done","command":C}                                a stdin command has been carried out
// Commands on stdin, one a line:
//   end               end the namespace for every client (server-side socket.disconnect(true))
//   refuse on|off     refuse (or accept again) new namespace connections with Error("Not authorized")
//   quiet             stop sending heartbeats on current and future connections (a dead peer's silence)
//   emit NAME JSON    emit event NAME with the JSON array JSON as its arguments to every client
//   raw FRAME         send FRAME verbatim as one WebSocket text frame to every client
// The event "echo" is always answered to its sender with the same event name and arguments.
"use strict";

const path = require("path");
const http = require("http");
const readline = require("readline");
const { Server } = require(path.join(__dirname, "..", "node_modules", "socket.io"));

const options = { port: 0, pingInterval: 25000, pingTimeout: 20000, refuse: false, quiet: false, reportEvents: true };
const argv = process.argv.slice(2);
for (let i = 0; i < argv.length; ++i) {
    switch (argv[i]) {
    case "--port": options.port = Number(argv[++i]); break;
    case "--ping-interval": options.pingInterval = Number(argv[++i]); break;
    case "--ping-timeout": options.pingTimeout = Number(argv[++i]); break;
    case "--refuse": options.refuse = true; break;
    case "--quiet": options.quiet = true; break;
    case "--no-report-events": options.reportEvents = false; break;
    default:
        process.stderr.write(`unknown argument ${argv[i]}\n`);
        process.exit(2);
    }
}

function report(object) {
    process.stdout.write(JSON.stringify(object) + "\n");
}

const httpServer = http.createServer();
const io = new Server(httpServer, {
    pingInterval: options.pingInterval,
    pingTimeout: options.pingTimeout,
    transports: ["polling", "websocket"],
});

const packetTypeNumber = { open: 0, close: 1, ping: 2, pong: 3, message: 4, upgrade: 5, noop: 6 };
const engines = new Set();

function silence(conn) {
    clearTimeout(conn.pingIntervalTimer);
    clearTimeout(conn.pingTimeoutTimer);
    conn.schedulePing = () => {};
    conn.resetPingTimeout = () => {};
}

io.engine.on("connection", (conn) => {
    engines.add(conn);
    report({ type: "engine", engineSid: conn.id, url: conn.request.url });
    if (options.quiet) silence(conn);
    conn.on("packet", (packet) => {
        if (packet.type === "pong") report({ type: "pong", engineSid: conn.id });
        if (options.reportEvents || packet.type !== "message") {
            const data = typeof packet.data === "string" ? packet.data : "";
            report({ type: "frame", engineSid: conn.id, frame: `${packetTypeNumber[packet.type]}${data}` });
        }
    });
    conn.on("packetCreate", (packet) => {
        if (packet.type === "ping") report({ type: "ping", engineSid: conn.id });
    });
    conn.on("close", (reason) => {
        engines.delete(conn);
        report({ type: "engine-close", engineSid: conn.id, reason });
    });
});

io.use((socket, next) => {
    if (options.refuse) {
        report({ type: "refused", engineSid: socket.conn.id });
        next(new Error("Not authorized"));
    } else {
        next();
    }
});

let eventSeq = 0;
io.on("connection", (socket) => {
    report({ type: "connect", sid: socket.id, engineSid: socket.conn.id });
    socket.onAny((name, ...args) => {
        ++eventSeq;
        if (options.reportEvents) {
            report({ type: "event", sid: socket.id, engineSid: socket.conn.id, name, args, seq: eventSeq });
        }
    });
    socket.on("echo", (...args) => socket.emit("echo", ...args));
    socket.on("disconnect", (reason) => {
        report({ type: "disconnect", sid: socket.id, engineSid: socket.conn.id, reason });
    });
});

function runCommand(line) {
    const trimmed = line.trim();
    if (!trimmed) return;
    const space = trimmed.indexOf(" ");
    const verb = space < 0 ? trimmed : trimmed.slice(0, space);
    const rest = space < 0 ? "" : trimmed.slice(space + 1);
    switch (verb) {
    case "end":
        io.of("/").disconnectSockets(true);
        break;
    case "refuse":
        options.refuse = rest !== "off";
        break;
    case "quiet":
        options.quiet = true;
        for (const conn of engines) silence(conn);
        break;
    case "emit": {
        const nameEnd = rest.indexOf(" ");
        const name = nameEnd < 0 ? rest : rest.slice(0, nameEnd);
        const args = nameEnd < 0 ? [] : JSON.parse(rest.slice(nameEnd + 1));
        io.emit(name, ...args);
        break;
    }
    case "raw":
        for (const conn of engines) conn.transport.socket.send(rest);
        break;
    default:
        process.stderr.write(`unknown command ${verb}\n`);
        return;
    }
    report({ type: "done", command: verb });
}

readline.createInterface({ input: process.stdin }).on("line", (line) => {
    try {
        runCommand(line);
    } catch (e) {
        process.stderr.write(`command failed: ${e}\n`);
    }
});
// The tests own this process: when they go away, so does the server.
process.stdin.on("end", () => process.exit(0));

httpServer.listen(options.port, "127.0.0.1", () => {
    report({ type: "listening", port: httpServer.address().port });
});
