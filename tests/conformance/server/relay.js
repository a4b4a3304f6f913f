// Drives server.exe's Socket.IO relay with reference clients and raw WebSocket peers.
// Usage: node relay.js <scenario> <port>; prints one JSON line of observations.
"use strict";

const { client, connected, nextEvent, RawPeer, report, watchdog } = require("./common");

const [scenario, portText] = process.argv.slice(2);
const port = Number(portText);
const seen = { scenario };
// The largest message the companion server takes (its open packet says so): 16 MiB.
const MAX_PAYLOAD = 16 * 1024 * 1024;
watchdog(30000, seen);

// Collects every "message" a socket receives.
function inbox(socket) {
  const texts = [];
  socket.on("message", (...args) => texts.push(args.length === 1 ? args[0] : { args }));
  return texts;
}

function waitFor(texts, text) {
  return new Promise((resolve) => {
    const check = () => (texts.includes(text) ? resolve() : setTimeout(check, 5));
    check();
  });
}

// Proves the relay between two fresh clients still works, both ways.
async function relayStillWorks() {
  const a = await connected(client(port));
  const b = await connected(client(port));
  const got = inbox(b);
  a.emit("message", "still relaying");
  await waitFor(got, "still relaying");
  a.close();
  b.close();
  return true;
}

const scenarios = {
  // A's texts reach B and B's reach A, never their own sender; ill-shaped events are not relayed.
  async two_clients() {
    const a = await connected(client(port));
    const b = await connected(client(port));
    const toA = inbox(a);
    const toB = inbox(b);
    seen.distinctIds = a.id !== b.id;
    a.emit("message", "hello");
    a.emit("other", "not relayed");
    a.emit("message", "two", "arguments");
    a.emit("message", 42);
    a.emit("message", { text: "object" });
    a.emit("message", "end of A");
    await waitFor(toB, "end of A");
    // Anything echoed to A was queued before "end of A" reached B, so before B's texts reach A.
    b.emit("message", "Grüße, 世界 😀 \"quoted\" \\ \n line");
    b.emit("message", "");
    b.emit("message", "end of B");
    await waitFor(toA, "end of B");
    seen.toA = toA;
    seen.toB = toB;
    a.close();
    b.close();
  },

  // One text from one client reaches each of 200 others exactly once, and not its sender.
  async many_clients() {
    const receivers = await Promise.all(Array.from({ length: 200 }, () => connected(client(port))));
    const sender = await connected(client(port));
    const inboxes = receivers.map(inbox);
    const senderInbox = inbox(sender);
    sender.emit("message", "to everyone");
    await Promise.all(inboxes.map((texts) => waitFor(texts, "to everyone")));
    receivers[0].emit("message", "reply");
    await waitFor(senderInbox, "reply");
    await Promise.all(inboxes.slice(1).map((texts) => waitFor(texts, "reply")));
    seen.receiversWithText = inboxes.filter((t) => t.filter((x) => x === "to everyone").length === 1).length;
    seen.senderInbox = senderInbox;
    seen.firstReceiverInbox = inboxes[0];
    for (const socket of [...receivers, sender]) socket.close();
  },

  // A namespace other than "/" is refused with CONNECT_ERROR while the connection stays usable.
  async invalid_namespace() {
    const socket = client(port, "/admin");
    const [error] = await nextEvent(socket, "connect_error");
    seen.clientError = error.message;
    socket.close();

    const raw = new RawPeer(port);
    await raw.opened;
    await raw.next(); // open packet
    raw.send("40/admin,");
    seen.rawReply = await raw.next();
    raw.send("40");
    const reply = await raw.next();
    seen.rootAfterRefusal = typeof reply === "string" && reply.startsWith('40{"sid":"');
    raw.ws.close();
  },

  // The open packet announces the production heartbeat and payload limit.
  async open_packet() {
    const raw = new RawPeer(port);
    const { open, reply } = await raw.join();
    seen.openType = open[0];
    seen.open = JSON.parse(open.slice(1));
    seen.reply = reply.slice(0, 2);
    seen.namespaceSid = JSON.parse(reply.slice(2)).sid;
    raw.ws.close();
  },

  // Leaving "/" keeps the Engine.IO connection; joining again gives a new socket that relays.
  async leave_and_rejoin() {
    const listener = await connected(client(port));
    const got = inbox(listener);
    const raw = new RawPeer(port);
    const first = (await raw.join()).reply;
    raw.send("41");
    raw.send("40");
    const second = await raw.next();
    seen.rejoined = typeof second === "string" && second.startsWith('40{"sid":"');
    seen.sidsDiffer = first !== second;
    raw.send('42["message","after rejoin"]');
    await waitFor(got, "after rejoin");
    seen.relayed = got;
    seen.rawStillOpen = raw.closed === null;
    raw.ws.close();
    listener.close();
  },

  // Each bad frame closes only the connection that sent it; the relay keeps working for everyone else.
  async bad_frames() {
    const a = await connected(client(port));
    const b = await connected(client(port));
    const toB = inbox(b);
    const cases = {
      garbage: "hello world",
      empty: "",
      unknown_engine_type: "9",
      malformed_json: '42["message","x"',
      reserved_event: '42["connect"]',
      binary_placeholder: '451-["message",{"_placeholder":true,"num":0}]',
      event_in_unjoined_namespace: '42/other,["message","x"]',
      client_ping: "2",
      close_packet: "1",
      oversized: '42["message","' + "x".repeat(MAX_PAYLOAD + 1 - '42["message",""]'.length) + '"]',
      binary_frame: Buffer.from([1, 2, 3]),
    };
    seen.closed = {};
    let round = 0;
    for (const [name, frame] of Object.entries(cases)) {
      const raw = new RawPeer(port);
      await raw.join();
      raw.send(frame);
      const closed = await raw.whenClosed(3000);
      seen.closed[name] = closed ? closed.code : "open";
      const marker = `after ${name}`;
      a.emit("message", marker);
      await waitFor(toB, marker);
      round += 1;
    }
    seen.relayedAfterEach = round;
    seen.aStillConnected = a.connected && b.connected;

    // The largest frame allowed still goes through and closes nothing.
    const big = "y".repeat(MAX_PAYLOAD - '42["message",""]'.length);
    const raw = new RawPeer(port);
    await raw.join();
    raw.send('42["message","' + big + '"]');
    await waitFor(toB, big);
    seen.maxPayloadRelayed = raw.closed === null;
    raw.ws.close();
    a.close();
    b.close();
  },

  // Handshakes the server does not serve are refused over HTTP before any upgrade.
  async refused_handshakes() {
    const queries = {
      eio3: "EIO=3&transport=websocket",
      no_eio: "transport=websocket",
      polling: "EIO=4&transport=polling",
      no_transport: "EIO=4",
      with_sid: "EIO=4&transport=websocket&sid=abc",
    };
    seen.refusals = {};
    for (const [name, query] of Object.entries(queries)) {
      const raw = new RawPeer(port, query);
      try {
        await raw.opened;
        seen.refusals[name] = "upgraded";
      } catch (response) {
        seen.refusals[name] = { status: response.status, type: response.type, body: JSON.parse(response.body) };
      }
    }
    const polling = client(port, "/", { transports: ["polling"] });
    const [error] = await nextEvent(polling, "connect_error");
    seen.pollingClientError = error.message;
    polling.close();
    seen.relayAfter = await relayStillWorks();
  },
};

scenarios[scenario]()
  .then(() => report(seen))
  .catch((error) => {
    seen.failure = String(error && error.stack ? error.stack : JSON.stringify(error));
    report(seen);
  });
