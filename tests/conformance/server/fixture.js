// Drives socketio-test-server (pingInterval 300 ms, pingTimeout 200 ms, connect timeout 1000 ms) with the
// reference client, the way the Socket.IO project's own test suite drives its reference test server.
// Usage: node fixture.js <scenario> <port>; prints one JSON line of observations.
"use strict";

const { client, connected, nextEvent, RawPeer, report, watchdog, delay } = require("./common");

const [scenario, portText] = process.argv.slice(2);
const port = Number(portText);
const seen = { scenario };
watchdog(30000, seen);

const scenarios = {
  // "auth" carries the CONNECT payload, or an empty object without one, on "/" and "/custom".
  async auth() {
    const withAuth = client(port, "/", { auth: { token: "123", nested: { ü: [1, null] } } });
    const authEvent = nextEvent(withAuth, "auth");
    await connected(withAuth);
    seen.withPayload = (await authEvent)[0];

    const without = client(port);
    const plainEvent = nextEvent(without, "auth");
    await connected(without);
    seen.withoutPayload = (await plainEvent)[0];

    const custom = client(port, "/custom", { auth: { token: "abc" } });
    const customEvent = nextEvent(custom, "auth");
    await connected(custom);
    seen.custom = (await customEvent)[0];
    seen.customId = typeof custom.id === "string" && custom.id.length === 20;
    for (const socket of [withAuth, without, custom]) socket.close();
  },

  // "message" comes back as "message-back" with the same arguments, whatever their types.
  async message_back() {
    const socket = await connected(client(port));
    const back = nextEvent(socket, "message-back");
    socket.emit("message", 1, "2", { 3: "4", five: [true, null] }, "Grüße 😀");
    seen.args = await back;
    const empty = nextEvent(socket, "message-back");
    socket.emit("message");
    seen.noArgs = await empty;
    socket.close();
  },

  // "message-with-ack" is acknowledged with its own arguments; on "/custom" too.
  async ack() {
    const socket = await connected(client(port));
    seen.args = await new Promise((resolve) =>
      socket.emit("message-with-ack", 1, "2", { 3: [4] }, (...args) => resolve(args)),
    );
    seen.viaEmitWithAck = await socket.emitWithAck("message-with-ack", "only");
    socket.close();
    const custom = await connected(client(port, "/custom"));
    seen.customArgs = await new Promise((resolve) =>
      custom.emit("message-with-ack", "c", (...args) => resolve(args)),
    );
    custom.close();
  },

  // A quiet client stays connected across several heartbeats; a peer that ignores pings is dropped.
  async heartbeat() {
    const socket = await connected(client(port));
    let pings = 0;
    socket.io.engine.on("ping", () => (pings += 1));
    let disconnected = false;
    socket.on("disconnect", () => (disconnected = true));
    await delay(1600);
    seen.pingsInQuietTime = pings >= 4;
    seen.stayedConnected = socket.connected && !disconnected;
    socket.close();

    const raw = new RawPeer(port, undefined, { answerPings: false });
    await raw.opened;
    const start = Date.now();
    seen.open = JSON.parse((await raw.next()).slice(1));
    raw.send("40");
    seen.joined = (await raw.next()).slice(0, 2);
    seen.authEvent = await raw.next();
    const ping = await raw.next();
    const pingAt = Date.now();
    seen.firstPing = ping;
    const closed = await raw.whenClosed(3000);
    seen.droppedWithoutPong = closed !== null;
    // Closed once pingTimeout passed after the unanswered ping, not before.
    seen.dropDelayAtLeastPingTimeout = closed !== null && closed.at - pingAt >= 180;
    seen.firstPingAfterInterval = pingAt - start >= 250;
  },

  // A connection that joins no namespace is closed after the connect timeout; joining in time keeps it.
  async connect_timeout() {
    const idle = new RawPeer(port);
    await idle.opened;
    const openedAt = Date.now();
    await idle.next();
    const closed = await idle.whenClosed(5000);
    seen.idleClosed = closed !== null;
    seen.idleClosedAfterTimeout = closed !== null && closed.at - openedAt >= 900;

    const joined = new RawPeer(port);
    await joined.join();
    await delay(1500);
    seen.joinedStillOpen = joined.closed === null;
    joined.ws.close();
  },

  // What the fixture does not support fails cleanly and leaves it serving others.
  async unsupported() {
    const nope = client(port, "/nope");
    seen.unknownNamespace = (await nextEvent(nope, "connect_error"))[0].message;
    nope.close();

    const polling = client(port, "/", { transports: ["polling"] });
    seen.polling = (await nextEvent(polling, "connect_error"))[0].message;
    polling.close();

    const binary = await connected(client(port));
    const gone = nextEvent(binary, "disconnect");
    binary.emit("message", Buffer.from([1, 2, 3]));
    seen.binaryDisconnect = (await gone)[0];
    binary.close();

    const after = await connected(client(port));
    const back = nextEvent(after, "message-back");
    after.emit("message", "still here");
    seen.afterwards = await back;
    after.close();
  },
};

scenarios[scenario]()
  .then(() => report(seen))
  .catch((error) => {
    seen.failure = String(error && error.stack ? error.stack : JSON.stringify(error));
    report(seen);
  });
