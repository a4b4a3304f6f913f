#!/usr/bin/python3
# The soak run of server.exe that bench/soak.sh starts inside a network namespace of its own.
#
# Phones (one address each on the phone's side of the namespace's veth pair) upload, break uploads off and
# resume them, send some with a wrong SHA-256, download offered files whole, in ranges and as folder ZIPs,
# give some downloads up half way, and share texts over Socket.IO. The PC's own link listens on "/" and
# "/pc" over loopback and asks the status route for what it missed. Meanwhile the server is SIGKILLed and
# started again every 15 to 30 s; a last stretch runs without kills, then the load stops, and the server
# that ran through it is compared, idle, with a fresh start of the same program on the same folders.
#
# Standard library only: the WebSocket, Engine.IO and Socket.IO clients below are the few lines each
# that this needs. Run it through bench/soak.sh.
import argparse
import base64
import collections
import hashlib
import http.client
import io
import json
import math
import os
import random
import re
import signal
import socket
import struct
import subprocess
import sys
import threading
import time
import zipfile

T0 = time.monotonic()
REQUEST_TIMEOUT = 60.0  # a request unanswered this long is a server that hangs, not a restart
PC_GREETING = "Client Connected"


def now():
    return time.monotonic() - T0


def b64(raw):
    return base64.b64encode(raw).decode("ascii")


def sha256_file(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        while True:
            chunk = f.read(1 << 20)
            if not chunk:
                return digest.hexdigest()
            digest.update(chunk)


# ---------------------------------------------------------------------------------------------------------
# What the run saw: counters, and the problems each end check reports.

CHECK_CONFIRMED = "every upload a phone saw completed is in the received folder, byte-equal"
CHECK_LANDED = "every landed file is one the phones sent, and none landed twice"
CHECK_WRONG = "no upload refused for its SHA-256 landed"
CHECK_VERIFIED = "every upload sent with its SHA-256 landed verified"
CHECK_DOWNLOADS = "every completed download (whole, range, folder ZIP) byte-equal"
CHECK_TOLD = "every landed file was told to the PC link (events or status) and listed once"
CHECK_5XX = "no HTTP 5xx answer other than 503/507"
CHECK_EXIT = "the server ended only by the soak's kills"
CHECK_ANSWERS = "every answer as its route promises (statuses, offsets, lists, open uploads kept)"
CHECK_HUNG = "no request left unanswered while the server ran"
CHECK_TEXTS = "shared texts arrive intact at every link joined while they were sent"
CHECK_LINKS = "no Socket.IO link dropped or refused by a server that went on running"
CHECK_PC_EVENTS = "the PC link's phones/transfers news names only the phones, with sane figures"
CHECK_TOKEN = "the pairing token stays the same across restarts"
CHECK_FDS = "open descriptors after the churn within 4 of a fresh start"
CHECK_RSS = "RSS after the churn within 16 MB of a fresh start"
CHECK_STOPPED = "every phone stopped when the load ended"
ALL_CHECKS = [CHECK_CONFIRMED, CHECK_LANDED, CHECK_WRONG, CHECK_VERIFIED, CHECK_DOWNLOADS, CHECK_TOLD,
              CHECK_5XX, CHECK_EXIT, CHECK_ANSWERS, CHECK_HUNG, CHECK_TEXTS, CHECK_LINKS, CHECK_PC_EVENTS,
              CHECK_TOKEN, CHECK_FDS, CHECK_RSS, CHECK_STOPPED]


class Tally:
    def __init__(self, journal_path):
        self.lock = threading.Lock()
        self.counts = collections.Counter()
        self.problems = collections.defaultdict(list)
        self.journal = open(journal_path, "a", buffering=1, encoding="utf-8")

    def add(self, key, n=1):
        with self.lock:
            self.counts[key] += n

    def log(self, *parts):
        line = "%8.2f %s" % (now(), " ".join(str(p) for p in parts))
        with self.lock:
            self.journal.write(line + "\n")

    def say(self, *parts):
        self.log(*parts)
        print("[%6.1fs] %s" % (now(), " ".join(str(p) for p in parts)), flush=True)

    def problem(self, check, detail):
        with self.lock:
            self.problems[check].append("%.1fs %s" % (now(), detail))
        self.log("PROBLEM", "[" + check + "]", detail)


# ---------------------------------------------------------------------------------------------------------
# The server under test: started, SIGKILLed, watched, its memory and descriptors sampled.

class Instance:
    def __init__(self, number, proc, port, out, err):
        self.number = number
        self.proc = proc
        self.port = port
        self.out = out
        self.err = err
        self.started = now()
        self.ended = None
        self.how = None  # how it ended
        self.samples = []  # (seconds since the soak began, RSS in kB, open descriptors)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


class ServerUnderTest:
    def __init__(self, exe, work, tally):
        self.exe = exe
        self.work = work
        self.received = os.path.join(work, "received")
        self.config = os.path.join(work, "config")
        self.tally = tally
        self.cond = threading.Condition()
        self.lifecycle = threading.RLock()  # one start or kill at a time (the churn, the watcher)
        self.proc = None
        self.port = 0
        # Changes at every kill and every start: a request that saw one epoch from its start to its answer
        # spoke to one instance.
        self.epoch = 0
        self.registered = False  # the offered files are registered on the running instance
        self.expected_exit = False
        self.instances = []
        self.kills = 0
        self.after_start = None  # the PC's part after each start (token, registration)
        self.closing = False
        threading.Thread(target=self.watch, name="watcher", daemon=True).start()

    def current(self):
        with self.cond:
            return self.instances[-1] if self.instances and self.proc else None

    def start(self):
        with self.lifecycle:
            for attempt in range(3):
                number = len(self.instances) + 1
                out = os.path.join(self.work, "server-%d.out" % number)
                err = os.path.join(self.work, "server-%d.err" % number)
                port = self.port if attempt == 0 else 0  # the same port when it can be had again
                args = [self.exe, "--host", "0.0.0.0", "--port", str(port), "--received", self.received,
                        "--config", self.config]
                with open(out, "wb") as o, open(err, "wb") as e:
                    proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=o, stderr=e)
                with open(os.path.join(self.work, "server.pid"), "w") as f:
                    f.write("%d\n" % proc.pid)
                line = self.first_line(out, proc)
                m = re.match(r"^listening on (.+):(\d+)$", line or "")
                if m:
                    instance = Instance(number, proc, int(m.group(2)), out, err)
                    with self.cond:
                        if self.port and instance.port != self.port:
                            self.tally.add("restarts on a new port")
                        self.proc = proc
                        self.port = instance.port
                        self.epoch += 1
                        self.registered = False
                        self.expected_exit = False
                        self.instances.append(instance)
                        self.cond.notify_all()
                    self.tally.log("server #%d started, pid %d, port %d" % (number, proc.pid, instance.port))
                    if self.after_start:
                        self.after_start(instance)
                    return instance
                if proc.poll() is None:
                    proc.kill()
                proc.wait()
                tail = open(err, "rb").read()[-400:].decode("utf-8", "replace").strip()
                self.tally.problem(CHECK_EXIT, "a start on port %d failed (exit %s, first line %r): %s"
                                   % (port, proc.returncode, line, tail))
            raise SystemExit("soak: server.exe does not start; see %s" % self.work)

    @staticmethod
    def first_line(out, proc):
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            with open(out, "rb") as f:
                text = f.read().decode("utf-8", "replace")
            if "\n" in text:
                return text.split("\n", 1)[0].strip()
            if proc.poll() is not None:
                return text.strip() or None
            time.sleep(0.02)
        return None

    def stop(self, how):
        """SIGKILL (the churn) or SIGTERM (the end); the instance is waited for."""
        with self.lifecycle:
            with self.cond:
                proc = self.proc
                instance = self.instances[-1] if self.instances else None
                self.expected_exit = True
                self.epoch += 1
                self.registered = False
            if proc is None:
                return None
            if how == "SIGKILL":
                proc.send_signal(signal.SIGKILL)
                proc.wait()
                self.kills += 1
                instance.how = "SIGKILL"
            else:
                proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(timeout=10)
                    instance.how = "SIGTERM, exit %s" % proc.returncode
                except subprocess.TimeoutExpired:
                    proc.send_signal(signal.SIGKILL)
                    proc.wait()
                    instance.how = "SIGTERM ignored for 10 s, then SIGKILL"
            instance.ended = now()
            with self.cond:
                self.proc = None
                self.epoch += 1
            return instance

    def sample(self, instance):
        try:
            instance.samples.append((now(), rss_kb(instance.proc.pid), fd_count(instance.proc.pid)))
        except (OSError, ValueError):
            pass  # it is just ending

    def watch(self):
        last_sample = 0.0
        while not self.closing:
            time.sleep(0.1)
            with self.cond:
                proc = self.proc
                instance = self.instances[-1] if self.instances else None
                expected = self.expected_exit
            if proc is None:
                continue
            if proc.poll() is not None:
                if expected:
                    continue
                with self.lifecycle:
                    with self.cond:
                        if self.proc is not proc or self.expected_exit:
                            continue
                        self.proc = None
                        self.epoch += 1
                        self.registered = False
                    instance.ended = now()
                    instance.how = "exited on its own, status %s" % proc.returncode
                    tail = open(instance.err, "rb").read()[-600:].decode("utf-8", "replace").strip()
                    how = "status %s" % proc.returncode if proc.returncode >= 0 else \
                        "signal %d, which this soak did not send" % -proc.returncode
                    self.tally.problem(CHECK_EXIT, "server #%d (pid %d) ended on its own (%s); stderr: %s"
                                       % (instance.number, proc.pid, how, tail or "-"))
                    self.tally.say("server #%d exited on its own (status %s): started again"
                                   % (instance.number, proc.returncode))
                    if not self.closing:
                        self.start()
                continue
            if time.monotonic() - last_sample >= 2.0:
                last_sample = time.monotonic()
                self.sample(instance)


# ---------------------------------------------------------------------------------------------------------
# HTTP: one keep-alive connection at a time from one source address.

class ConnError(Exception):
    def __init__(self, what, sent_all=False):
        super().__init__(what)
        self.sent_all = sent_all  # every byte of the request body left this side


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def json(self):
        try:
            return json.loads(self.body.decode("utf-8"))
        except ValueError:
            return None


class HttpClient:
    def __init__(self, soak, source, loopback):
        self.soak = soak
        self.source = source
        self.loopback = loopback
        self.conn = None
        self.key = None
        self.conn_epoch = None  # the epoch the connection was opened in

    def target(self):
        return ("127.0.0.1" if self.loopback else self.soak.pc_address), self.soak.server.port

    def connection(self, fresh=False):
        target = self.target()
        if fresh or self.conn is None or self.key != target:
            self.close()
            self.conn = http.client.HTTPConnection(target[0], target[1], timeout=REQUEST_TIMEOUT,
                                                   source_address=(self.source, 0) if self.source else None)
            self.key = target
            self.conn_epoch = self.soak.server.epoch
        return self.conn

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.conn = None

    def headers_for(self, extra):
        headers = {} if self.loopback else {"Authorization": "Bearer " + self.soak.token}
        headers.update(extra or {})
        return headers

    def request(self, method, path, body=None, headers=None, fresh=False, consume=None, rate=None):
        """The answer, its body read whole (or by `consume(response)`, whose result becomes the body).
        `rate` (bytes per second) paces the body both ways, as over a phone's Wi-Fi: transfers last long
        enough for the kills to break some off."""
        epoch = self.soak.server.epoch
        conn = self.connection(fresh)
        sent_all = False
        try:
            conn.putrequest(method, path, skip_accept_encoding=True)
            for name, value in self.headers_for(headers).items():
                conn.putheader(name, value)
            if body is not None:
                conn.putheader("Content-Length", str(len(body)))
            conn.endheaders()
            if body and rate:
                view = memoryview(body)
                began = time.monotonic()
                for at in range(0, len(body), 1 << 16):
                    conn.send(view[at:at + (1 << 16)])
                    ahead = (at + (1 << 16)) / rate - (time.monotonic() - began)
                    if ahead > 0:
                        time.sleep(ahead)
            elif body:
                conn.send(body)
            sent_all = True
            response = conn.getresponse()
            if consume is not None and 200 <= response.status < 300:
                data = consume(response)
            else:
                data = read_whole(response, rate)
        except (OSError, http.client.HTTPException, ShortBody) as e:
            self.close()
            if self.soak.server.epoch == epoch == self.conn_epoch and self.soak.server.proc is not None:
                self.soak.tally.add("HTTP connection errors while one server ran")
                self.soak.tally.log("connection error without a restart:", method, path, repr(e))
                if isinstance(e, ShortBody):
                    # Nothing here changes the offered files: a body shorter than declared is a server fault.
                    self.soak.tally.problem(CHECK_ANSWERS, "%s %s: the running server cut its answer short: %s"
                                            % (method, path, e))
            if isinstance(e, TimeoutError) and self.soak.server.epoch == epoch:
                self.soak.tally.problem(CHECK_HUNG, "%s %s: no answer for %.0f s from the running server"
                                        % (method, path, REQUEST_TIMEOUT))
            raise ConnError("%s %s: %s" % (method, path, e or type(e).__name__), sent_all)
        self.soak.note_status(method, path, response.status, data if isinstance(data, bytes) else b"")
        if response.will_close or consume is not None and response.fp is not None:
            self.close()  # a body left unread (a download given up) leaves the connection unusable
        return Answer(response.status, response, data)

    def cut_put(self, path, headers, body, sent, reset):
        """A PUT that declares `body` but stops after `sent` bytes: the phone left the Wi-Fi half way."""
        host, port = self.target()
        conn = http.client.HTTPConnection(host, port, timeout=REQUEST_TIMEOUT,
                                          source_address=(self.source, 0) if self.source else None)
        try:
            conn.putrequest("PUT", path, skip_accept_encoding=True)
            for name, value in self.headers_for(headers).items():
                conn.putheader(name, value)
            conn.putheader("Content-Length", str(len(body)))
            conn.endheaders()
            conn.send(body[:sent])
            if reset:  # a reset rather than an orderly close
                conn.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        except OSError:
            pass  # the server was down or went: the phone asks where the upload stands either way
        finally:
            conn.close()


class ShortBody(Exception):
    pass


def read_whole(response, rate=None):
    parts = []
    got = 0
    began = time.monotonic()
    while True:
        chunk = response.read(1 << 16)
        if not chunk:
            break
        parts.append(chunk)
        got += len(chunk)
        ahead = got / rate - (time.monotonic() - began) if rate else 0
        if ahead > 0:
            time.sleep(ahead)
    data = b"".join(parts)
    declared = response.getheader("Content-Length")
    if declared is not None and response._method != "HEAD" and response.status not in (204, 304) \
            and len(data) != int(declared):
        raise ShortBody("%d of %s bytes" % (len(data), declared))
    return data


# ---------------------------------------------------------------------------------------------------------
# WebSocket, Engine.IO v4 and Socket.IO, client side.

class LinkClosed(Exception):
    pass


def ws_frame(opcode, payload):
    head = bytearray([0x80 | opcode])
    n = len(payload)
    if n < 126:
        head.append(0x80 | n)
    elif n <= 0xFFFF:
        head.append(0x80 | 126)
        head += struct.pack("!H", n)
    else:
        head.append(0x80 | 127)
        head += struct.pack("!Q", n)
    key = os.urandom(4)
    head += key
    if n:
        stretched = (key * (n // 4 + 1))[:n]
        payload = (int.from_bytes(payload, "big") ^ int.from_bytes(stretched, "big")).to_bytes(n, "big")
    return bytes(head) + payload


class SocketIoLink:
    """A Socket.IO client over Engine.IO's WebSocket transport, joining its namespaces again after every loss."""

    def __init__(self, soak, name, source, loopback, namespaces):
        self.soak = soak
        self.name = name
        self.source = source
        self.loopback = loopback
        self.namespaces = namespaces
        self.sock = None
        self.buffer = b""
        self.send_lock = threading.Lock()
        self.connections = []  # [joined at, ended at or None] per connection that joined
        self.received = []  # (time, connection number, SHA-256 of the text)
        self.pending = {}  # ack id -> text record
        self.next_ack = 1
        self.on_event = None  # (namespace, arguments) for anything but texts
        self.on_joined = None
        self.leaving = False  # this side ends the connection on purpose (a phone's page reloads)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, name=name, daemon=True)

    def run(self):
        delay = 0.2
        while not self.stop.is_set():
            server = self.soak.server
            with server.cond:
                epoch, up = server.epoch, server.proc is not None
            try:
                self.session()
                delay = 0.2
            except (OSError, LinkClosed, ValueError) as e:
                self.soak.tally.log(self.name, "link lost:", e or type(e).__name__)
                leaving, self.leaving = self.leaving, False
                if leaving:
                    delay = 0.05
                # Every kill and stop changes the epoch before the signal: a loss within one epoch is the
                # running server's doing.
                elif up and server.epoch == epoch and not self.stop.is_set():
                    self.soak.tally.problem(CHECK_LINKS, "%s dropped by the running server #%d: %s"
                                            % (self.name, len(server.instances), e or type(e).__name__))
            except Exception:
                self.soak.script_error(self.name)
            finally:
                with self.send_lock:
                    if self.sock is not None:
                        self.sock.close()
                        self.sock = None
                        if self.connections and self.connections[-1][1] is None:
                            self.connections[-1][1] = now()
            self.stop.wait(delay)
            delay = min(delay * 2, 2.0)

    def close(self):
        self.stop.set()
        with self.send_lock:
            if self.sock is not None:
                try:
                    self.sock.sendall(ws_frame(8, struct.pack("!H", 1000)))
                except OSError:
                    pass
                self.sock.shutdown(socket.SHUT_RDWR)
        self.thread.join(10)

    def recv_exact(self, sock, n):
        while len(self.buffer) < n:
            chunk = sock.recv(1 << 16)
            if not chunk:
                raise LinkClosed("closed by the server")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def read_message(self, sock):
        message = b""
        while True:
            b0, b1 = self.recv_exact(sock, 2)
            opcode, fin, n = b0 & 0x0F, b0 & 0x80, b1 & 0x7F
            if b1 & 0x80:
                raise LinkClosed("a masked frame from the server")
            if n == 126:
                n = struct.unpack("!H", self.recv_exact(sock, 2))[0]
            elif n == 127:
                n = struct.unpack("!Q", self.recv_exact(sock, 8))[0]
            payload = self.recv_exact(sock, n)
            if opcode == 8:
                raise LinkClosed("close frame %s" % payload[:2].hex())
            if opcode == 9:
                self.send_raw(ws_frame(10, payload))
                continue
            if opcode == 10:
                continue
            message += payload
            if fin:
                return message.decode("utf-8")

    def send_raw(self, frame):
        with self.send_lock:
            if self.sock is None:
                raise LinkClosed("not connected")
            self.sock.sendall(frame)

    def send_packet(self, text):
        self.send_raw(ws_frame(1, text.encode("utf-8")))

    def session(self):
        host = "127.0.0.1" if self.loopback else self.soak.pc_address
        port = self.soak.server.port
        sock = socket.create_connection((host, port), timeout=10,
                                        source_address=(self.source, 0) if self.source else None)
        try:
            self.join(sock, host, port)
        finally:
            if self.sock is not sock:
                sock.close()  # never joined: run() closes the socket of a session that did

    def join(self, sock, host, port):
        self.buffer = b""
        key = b64(os.urandom(16))
        # No Origin: the PC's own program, and a phone's page is judged by its token alone here.
        sock.sendall(("GET /socket.io/?EIO=4&transport=websocket HTTP/1.1\r\nHost: %s:%d\r\n"
                      "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: %s\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n" % (host, port, key)).encode("ascii"))
        while b"\r\n\r\n" not in self.buffer:
            chunk = sock.recv(4096)
            if not chunk:
                raise LinkClosed("closed during the handshake")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(b"\r\n\r\n", 1)
        status = head.split(b"\r\n", 1)[0].decode("latin-1")
        if " 101 " not in status + " ":
            self.soak.note_status("GET", "/socket.io/", int(status.split()[1]), head)
            raise LinkClosed("handshake answered " + status)
        accept = b64(hashlib.sha1((key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        if ("sec-websocket-accept: " + accept).lower().encode() not in head.lower():
            raise LinkClosed("a wrong Sec-WebSocket-Accept")
        with self.send_lock:
            self.sock = sock
        opened = self.read_message(sock)
        if not opened.startswith("0"):
            raise LinkClosed("no Engine.IO open packet: %r" % opened[:80])
        settings = json.loads(opened[1:])
        for nsp in self.namespaces:
            auth = "" if self.loopback else json.dumps({"token": self.soak.token})
            self.send_packet("40" + ("" if nsp == "/" else nsp + ",") + auth)
        joined = set()
        sock.settimeout(10)
        while joined != set(self.namespaces):
            packet = self.read_message(sock)
            if packet == "2":
                self.send_packet("3")
                continue
            kind, nsp, _, data = parse_socketio(packet)
            if kind == "0":
                joined.add(nsp)
            elif kind == "4":
                self.soak.tally.problem(CHECK_ANSWERS, "%s: joining %s refused: %s" % (self.name, nsp, data))
                raise LinkClosed("CONNECT_ERROR")
            else:
                self.handle(packet)
        with self.send_lock:
            self.connections.append([now(), None])
            number = len(self.connections)
        self.soak.tally.add("link joins (%s)" % ("PC" if self.loopback else "phones"))
        if self.on_joined:
            self.on_joined()
        # Silence longer than a ping interval and its timeout is a link that died without a word.
        sock.settimeout((settings["pingInterval"] + settings["pingTimeout"]) / 1000.0 + 5)
        while not self.stop.is_set():
            self.handle(self.read_message(sock), number)

    def handle(self, packet, number=0):
        if packet == "2":
            self.send_packet("3")
            return
        if packet.startswith("1"):
            raise LinkClosed("Engine.IO close")
        if not packet.startswith("4"):
            return
        kind, nsp, ack, data = parse_socketio(packet)
        if kind == "2" and isinstance(data, list) and data and data[0] == "message" and nsp == "/":
            text = data[1] if len(data) > 1 else None
            digest = hashlib.sha256(text.encode("utf-8")).hexdigest() if isinstance(text, str) else None
            self.received.append((now(), number, digest))
            self.soak.texts.note_received(self, digest)
        elif kind == "2" and self.on_event:
            self.on_event(nsp, data)
        elif kind == "3":
            record = self.pending.pop(ack, None)
            if record is not None:
                record["acked"] = now()
                self.soak.tally.add("texts acknowledged")
        elif kind == "1":
            raise LinkClosed("disconnected from %s by the server" % nsp)
        elif kind == "4":
            self.soak.tally.problem(CHECK_ANSWERS, "%s: CONNECT_ERROR on %s: %s" % (self.name, nsp, data))

    def rejoin(self):
        """The phone's page goes and comes back (reloaded, or the screen turned on again): a new connection."""
        with self.send_lock:
            if self.sock is None:
                return False
            self.leaving = True
            try:
                self.sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        return True

    def emit_text(self, text):
        """Sends a shared text asking for the server's acknowledgement; False when not connected."""
        with self.send_lock:
            if self.sock is None or not self.connections or self.connections[-1][1] is not None:
                return False
            ack = self.next_ack
            self.next_ack += 1
            record = self.soak.texts.note_sent(self, text)
            self.pending[ack] = record
            wire = "42%d%s" % (ack, json.dumps(["message", text], ensure_ascii=random.random() < 0.5))
            try:
                self.sock.sendall(ws_frame(1, wire.encode("utf-8")))
            except OSError:
                return False
        return True


def parse_socketio(packet):
    """(type, namespace, ack id, data) of an Engine.IO message packet "4..." holding a Socket.IO packet."""
    kind = packet[1:2]
    rest = packet[2:]
    nsp = "/"
    if rest.startswith("/"):
        comma = rest.find(",")
        nsp, rest = (rest, "") if comma < 0 else (rest[:comma], rest[comma + 1:])
    digits = re.match(r"\d*", rest).group(0)
    ack = int(digits) if digits else None
    rest = rest[len(digits):]
    data = json.loads(rest) if rest else None
    return kind, nsp, ack, data


class Texts:
    """Every text sent, and who received what: checked at the end for integrity and delivery."""

    def __init__(self, tally):
        self.tally = tally
        self.lock = threading.Lock()
        self.sent = []
        self.known = {hashlib.sha256(PC_GREETING.encode()).hexdigest()}

    def note_sent(self, link, text):
        record = {"sha": hashlib.sha256(text.encode("utf-8")).hexdigest(), "from": link, "sent": now(),
                  "acked": None, "size": len(text)}
        with self.lock:
            self.sent.append(record)
            self.known.add(record["sha"])
        self.tally.add("texts sent")
        return record

    def note_received(self, link, digest):
        self.tally.add("texts received (%s)" % ("PC link" if link.loopback else "phones"))
        with self.lock:
            known = digest in self.known
        if not known:
            self.tally.problem(CHECK_TEXTS, "%s received a text nobody sent (sha %s)" % (link.name, digest))


def random_text(rng):
    pick = rng.random()
    # Mostly short; some long pastes, a few beyond what one frame to a newcomer holds (64 KiB).
    size = rng.randint(1, 200) if pick < 0.75 else rng.randint(1000, 64 * 1024) if pick < 0.9 \
        else rng.randint(64 * 1024, 256 * 1024)
    # Quotes, backslashes, control characters and characters beyond the BMP: the escapes JSON has.
    alphabet = "abcdefghijklmnopqrstuvwxyz ABC 0123456789 \"\\/\n\t{}[],:é€ß中文😀"
    return "".join(rng.choices(alphabet, k=size))


# ---------------------------------------------------------------------------------------------------------
# The PC: its link, its status polls, its registration of the offered files after each start.

class Pc:
    def __init__(self, soak):
        self.soak = soak
        self.http = HttpClient(soak, None, loopback=True)
        self.http_lock = threading.Lock()
        self.told = collections.defaultdict(set)  # landed name -> {at}
        self.told_lock = threading.Lock()
        self.last_at = 0
        self.link = SocketIoLink(soak, "pc-link", None, True, ["/", "/pc"])
        self.link.on_event = self.on_event
        self.link.on_joined = self.on_joined
        self.wake = threading.Event()
        self.stop = threading.Event()
        self.poller = threading.Thread(target=self.poll, name="pc-poll", daemon=True)

    def request(self, *args, **kwargs):
        with self.http_lock:
            return self.http.request(*args, **kwargs)

    def after_start(self, instance):
        """What the PC does once the server is up: reads the pairing, registers the offered files again."""
        epoch = self.soak.server.epoch
        for attempt in range(20):
            try:
                pairing = self.request("GET", "/api/pc/pairing").json()
                if self.soak.token is None:
                    self.soak.token = pairing["token"]
                    self.soak.pairing_urls = pairing.get("urls", [])
                elif pairing["token"] != self.soak.token:
                    self.soak.tally.problem(CHECK_TOKEN, "server #%d has another pairing token" % instance.number)
                for drop in self.soak.offered.drops:
                    body = json.dumps({"file_paths": drop}, ensure_ascii=False, separators=(",", ":"))
                    answer = self.request("POST", "/upload_files", body.encode("utf-8"),
                                          {"Content-Type": "application/json"})
                    if answer.status != 200:
                        self.soak.tally.problem(CHECK_ANSWERS, "POST /upload_files answered %d: %r"
                                                % (answer.status, answer.body[:200]))
                with self.soak.server.cond:
                    if self.soak.server.epoch == epoch:
                        self.soak.server.registered = True
                self.soak.tally.add("registrations")
                self.wake.set()
                return
            except (ConnError, KeyError, TypeError) as e:
                self.soak.tally.log("pc: registration failed:", e)
                time.sleep(0.2)

    def on_joined(self):
        self.link.send_packet('42["message",%s]' % json.dumps(PC_GREETING))
        self.wake.set()  # asks the status route at once for what the link missed

    def note_landed(self, entry, via):
        name, at = entry.get("name"), entry.get("at")
        if not isinstance(name, str) or not isinstance(at, int):
            self.soak.tally.problem(CHECK_PC_EVENTS, "a landed entry without name/at: %r" % (entry,))
            return
        with self.told_lock:
            fresh = at not in self.told[name]
            self.told[name].add(at)
            self.last_at = max(self.last_at, at)
        if fresh:
            self.soak.tally.add("landed told first by " + via)

    def check_peer(self, peer, what, entry):
        if peer not in self.soak.phone_addresses:
            self.soak.tally.problem(CHECK_PC_EVENTS, "%s names %r, which is no phone: %r" % (what, peer, entry))

    def check_news(self, phones, transfers, what):
        for phone in phones if isinstance(phones, list) else [phones]:
            self.check_peer(phone.get("address") if isinstance(phone, dict) else phone, what + " phones", phone)
        for t in transfers if isinstance(transfers, list) else [transfers]:
            if not isinstance(t, dict):
                self.soak.tally.problem(CHECK_PC_EVENTS, "%s transfers holds %r" % (what, t))
                continue
            self.check_peer(t.get("peer"), what + " transfers", t)
            if t.get("direction") not in ("upload", "download") or not isinstance(t.get("size"), int) \
                    or not isinstance(t.get("done"), int) or t["done"] > t["size"]:
                self.soak.tally.problem(CHECK_PC_EVENTS, "%s transfers: %r" % (what, t))

    def on_event(self, nsp, data):
        if nsp != "/pc" or not isinstance(data, list) or len(data) != 2:
            return
        name, argument = data
        self.soak.tally.add("PC events: " + str(name))
        if name == "landed" and isinstance(argument, dict):
            self.note_landed(argument, "event")
        elif name == "phones":
            self.check_news(argument, [], "the phones event")
        elif name == "transfers":
            self.check_news([], argument, "the transfers event")
        elif name == "pairing":
            # The pairing as it stands, told as the link joins: the token that stays across restarts.
            if not isinstance(argument, dict) or not isinstance(argument.get("token"), str) \
                    or not isinstance(argument.get("urls"), list):
                self.soak.tally.problem(CHECK_PC_EVENTS, "the pairing event holds %r" % (argument,))
        else:
            self.soak.tally.problem(CHECK_PC_EVENTS, "an unknown /pc event %r" % (name,))

    def poll_once(self):
        with self.told_lock:
            since = self.last_at
        answer = self.request("GET", "/api/pc/status?since=%d" % since)
        body = answer.json() if answer.status == 200 else None
        if not isinstance(body, dict):
            if answer.status != 503:
                self.soak.tally.problem(CHECK_ANSWERS, "GET /api/pc/status answered %d: %r"
                                        % (answer.status, answer.body[:200]))
            return
        self.soak.tally.add("status polls")
        for entry in body.get("received", []):
            self.note_landed(entry, "status")
        self.check_news(body.get("phones", []), body.get("transfers", []), "the status route")

    def poll(self):
        while not self.stop.is_set():
            self.wake.wait(2.0)
            self.wake.clear()
            if self.stop.is_set():
                return
            try:
                self.poll_once()
            except ConnError:
                pass  # the server is down: the next start wakes this again
            except Exception:
                self.soak.script_error("pc-poll")


# ---------------------------------------------------------------------------------------------------------
# The files the PC offers: loose ones in one folder (one drop), and a folder tree (another drop, a group).

class Offered:
    LOOSE = [("tiny.bin", 1024), ("notes ü.txt", 40 * 1024), ("medium.bin", 700 * 1024),
             ("large.bin", 20 * 1024 * 1024)]
    ALBUM = [("", "readme.txt", 2 * 1024), ("", "cover.bin", 5 * 1024), ("a", "one.bin", 300 * 1024),
             ("a", "two.bin", 1536 * 1024), ("b/deep", "three.bin", 3 * 1024 * 1024)]

    def __init__(self, root):
        self.by_key = {}  # (folder or None for a loose file, name) -> bytes
        loose, album = [], []
        os.makedirs(os.path.join(root, "loose"))
        for name, size in self.LOOSE:
            path = os.path.join(root, "loose", name)
            self.write(path, size, (None, name))
            loose.append(path)
        for folder, name, size in self.ALBUM:
            path = os.path.join(root, "album", folder, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            self.write(path, size, (folder, name))
            album.append(path)
        self.drops = [loose, album]
        self.zip_names = {"album/" + (f + "/" if f else "") + n: self.by_key[(f, n)] for f, n, _ in self.ALBUM}

    def write(self, path, size, key):
        data = os.urandom(size)
        with open(path, "wb") as f:
            f.write(data)
        self.by_key[key] = data


# ---------------------------------------------------------------------------------------------------------
# A phone: a Socket.IO link and a couple of workers, each one thing at a time, from one address.

class StopNow(Exception):
    pass


class Phone:
    def __init__(self, soak, index, address):
        self.soak = soak
        self.index = index
        self.address = address
        self.link = SocketIoLink(soak, "phone%d-link" % index, address, False, ["/"])
        self.workers = [PhoneWorker(self, w) for w in range(soak.args.workers)]


class PhoneWorker:
    OPS = [("upload", 36), ("download", 14), ("range", 14), ("zip", 8), ("abandon", 6), ("list", 5),
           ("text", 17), ("rejoin", 6)]

    def __init__(self, phone, index):
        self.phone = phone
        self.soak = phone.soak
        self.tally = phone.soak.tally
        self.name = "p%dw%d" % (phone.index, index)
        self.rng = random.Random("%s-%s" % (phone.soak.args.seed, self.name))
        self.http = HttpClient(phone.soak, phone.address, loopback=False)
        self.files = []  # the last list this phone got
        self.groups = []
        self.uploads = 0
        self.thread = threading.Thread(target=self.run, name=self.name, daemon=True)

    # -- the loop, and waiting out restarts --

    def run(self):
        ops = [op for op, _ in self.OPS]
        weights = [w for _, w in self.OPS]
        try:
            while not self.soak.stop_load.is_set():
                op = self.rng.choices(ops, weights)[0]
                getattr(self, "do_" + op)()
                if self.soak.stop_load.wait(self.rng.uniform(0.2, 1.5)):
                    break
        except StopNow:
            self.tally.add("phone work cut short at the hard stop")
        except Exception:
            self.soak.script_error(self.name)
        finally:
            self.http.close()

    def pause(self, seconds):
        if self.soak.hard_stop.wait(seconds):
            raise StopNow()

    def retrying(self, call):
        """Calls until the server answers: a phone rides out restarts by trying again a little later."""
        delay = 0.2
        while True:
            try:
                return call()
            except ConnError as e:
                self.tally.add("connection errors (phones)")
                self.tally.log(self.name, "connection error:", e)
                self.pause(delay * self.rng.uniform(0.75, 1.25))
                delay = min(delay * 2, 2.0)

    def unexpected(self, what, answer):
        self.tally.problem(CHECK_ANSWERS, "%s: %s answered %d: %r" % (self.name, what, answer.status,
                                                                        answer.body[:200]))

    # -- offered files --

    def do_list(self):
        with self.soak.server.cond:
            epoch, registered = self.soak.server.epoch, self.soak.server.registered
        try:
            answer = self.http.request("GET", "/api/files?groups=1")
        except ConnError:
            self.tally.add("lists interrupted")
            return
        if answer.status == 503:
            return
        body = answer.json()
        if answer.status != 200 or not isinstance(body, dict):
            self.unexpected("GET /api/files?groups=1", answer)
            return
        self.tally.add("lists")
        self.files, self.groups = body.get("files", []), body.get("groups", [])
        if registered and self.soak.server.epoch == epoch:
            self.soak.check_listing(self.name, self.files, self.groups)

    def source_of(self, entry):
        key = (entry.get("folder", "") if entry.get("group") else None, entry.get("name"))
        return self.soak.offered.by_key.get(key)

    def pick_file(self, big=False):
        if not self.files:
            self.do_list()
        files = [f for f in self.files if self.source_of(f) is not None]
        if big:
            files = [f for f in files if f.get("size", 0) >= 1 << 20] or files
        return self.rng.choice(files) if files else None

    def fetch(self, what, path, headers, consume):
        """A download's answer, or None when it was refused or broken off (counted, and judged when strict)."""
        with self.soak.server.cond:
            epoch, registered = self.soak.server.epoch, self.soak.server.registered
        try:
            answer = self.http.request("GET", path, headers=headers, consume=consume,
                                       rate=self.rng.uniform(5, 40) * 1e6)
        except ConnError:
            self.tally.add(what + ": broken off (restart)")
            return None
        if answer.status == 404:
            if registered and self.soak.server.epoch == epoch:
                self.unexpected("GET " + path + " of an offered file", answer)
            else:
                self.tally.add(what + ": 404 before the files were registered again")
            return None
        if answer.status == 503:
            self.tally.add(what + ": 503")
            return None
        return answer

    def do_download(self):
        entry = self.pick_file()
        if entry is None:
            return
        source = self.source_of(entry)
        answer = self.fetch("downloads", "/api/files/" + entry["id"], None, None)
        if answer is None:
            return
        if answer.status != 200:
            self.unexpected("GET /api/files/" + entry["id"], answer)
            return
        self.soak.bytes_down(len(answer.body))
        if answer.body != source:
            self.tally.problem(CHECK_DOWNLOADS, "%s: %s downloaded whole differs (%d bytes, expected %d)"
                               % (self.name, entry["name"], len(answer.body), len(source)))
        self.tally.add("downloads completed (whole)")

    def do_range(self):
        entry = self.pick_file()
        if entry is None:
            return
        source = self.source_of(entry)
        size = len(source)
        kind = self.rng.random()
        if kind < 0.5:
            first = self.rng.randrange(size)
            last = self.rng.randrange(first, min(size, first + 4 * 1024 * 1024) + 8)  # may run past the end
            wanted_range, want = "%d-%d" % (first, last), (first, min(last, size - 1))
        elif kind < 0.75:
            first = self.rng.randrange(size)
            wanted_range, want = "%d-" % first, (first, size - 1)
        elif kind < 0.95:
            n = self.rng.randint(1, min(size, 2 * 1024 * 1024))
            wanted_range, want = "-%d" % n, (size - n, size - 1)
        else:
            wanted_range, want = "%d-" % (size + self.rng.randint(0, 99)), None  # past the end: 416
        answer = self.fetch("range downloads", "/api/files/" + entry["id"], {"Range": "bytes=" + wanted_range},
                            None)
        if answer is None:
            return
        if want is None:
            if answer.status != 416 or answer.headers.getheader("Content-Range") != "bytes */%d" % size:
                self.unexpected("a range past the end (bytes=%s)" % wanted_range, answer)
            else:
                self.tally.add("range downloads past the end refused (416)")
            return
        expected_range = "bytes %d-%d/%d" % (want[0], want[1], size)
        if answer.status != 206 or answer.headers.getheader("Content-Range") != expected_range:
            self.tally.problem(CHECK_DOWNLOADS, "%s: bytes=%s of %s answered %d, Content-Range %r (expected %r)"
                               % (self.name, wanted_range, entry["name"], answer.status,
                                  answer.headers.getheader("Content-Range"), expected_range))
            return
        self.soak.bytes_down(len(answer.body))
        if answer.body != source[want[0]:want[1] + 1]:
            self.tally.problem(CHECK_DOWNLOADS, "%s: bytes=%s of %s differ"
                               % (self.name, wanted_range, entry["name"]))
        self.tally.add("downloads completed (range)")

    def do_zip(self):
        if not self.groups:
            self.do_list()
        if not self.groups:
            return
        group = self.rng.choice(self.groups)
        answer = self.fetch("folder ZIPs", "/api/folders/%s.zip" % group["id"], None, None)
        if answer is None:
            return
        if answer.status != 200:
            self.unexpected("GET /api/folders/%s.zip" % group["id"], answer)
            return
        self.soak.bytes_down(len(answer.body))
        try:
            archive = zipfile.ZipFile(io.BytesIO(answer.body))
            bad = archive.testzip()
            contents = {i.filename: archive.read(i) for i in archive.infolist() if not i.is_dir()}
        except (zipfile.BadZipFile, OSError, ValueError) as e:
            self.tally.problem(CHECK_DOWNLOADS, "%s: the folder ZIP does not open: %s" % (self.name, e))
            return
        expected = self.soak.offered.zip_names
        if bad is not None or contents != expected:
            self.tally.problem(CHECK_DOWNLOADS, "%s: the folder ZIP differs: entries %s (expected %s), "
                               "bad CRC: %s" % (self.name, sorted(contents), sorted(expected), bad))
        self.tally.add("folder ZIPs completed")

    def do_abandon(self):
        """Starts a download (a large file or the ZIP) and walks away from it half way."""
        if self.rng.random() < 0.5 and self.groups:
            path = "/api/folders/%s.zip" % self.rng.choice(self.groups)["id"]
        else:
            entry = self.pick_file(big=True)
            if entry is None:
                return
            path = "/api/files/" + entry["id"]
        keep = self.rng.randint(1, 2 * 1024 * 1024)

        def consume(response):
            got = 0
            while got < keep:
                chunk = response.read(min(1 << 16, keep - got))
                if not chunk:
                    break
                got += len(chunk)
            return got

        if self.fetch("abandoned downloads", path, None, consume) is not None:
            self.tally.add("downloads abandoned half way")

    # -- texts --

    def do_text(self):
        if self.phone.link.emit_text(random_text(self.rng)):
            self.tally.add("texts shared")
        else:
            self.tally.add("texts skipped (link down)")

    def do_rejoin(self):
        if self.phone.link.rejoin():
            self.tally.add("phone links rejoining on purpose")

    # -- uploads --

    def new_name(self):
        self.uploads += 1
        pick = self.rng.random()
        if pick < 0.05:
            return "IMG_0001.jpg"  # the same name from every phone: the PC must find free names
        tag = "%s-%04d-%06x" % (self.name, self.uploads, self.rng.getrandbits(24))
        if pick < 0.15:
            return "Фото café %s.jpg" % tag
        return "%s%s" % (tag, self.rng.choice([".bin", ".jpg", ".txt", ".tar.gz", ""]))

    def pick_size(self):
        if self.rng.random() < 0.04:
            return self.rng.randint(16 * 1024 * 1024, 20 * 1024 * 1024)
        return int(math.exp(self.rng.uniform(math.log(1024), math.log(6 * 1024 * 1024))))

    def ask(self, record):
        """Where an upload stands: ("open", offset), ("done", answer body) or ("gone", None)."""
        while True:
            answer = self.retrying(lambda: self.http.request("GET", "/api/uploads/" + record["id"]))
            body = answer.json()
            if answer.status == 200 and isinstance(body, dict) and body.get("done") is True:
                return "done", body
            if answer.status == 200 and isinstance(body, dict) and isinstance(body.get("offset"), int):
                if not 0 <= body["offset"] <= record["size"]:
                    self.unexpected("GET /api/uploads/<id> (offset beyond the size)", answer)
                return "open", body["offset"]
            if answer.status == 404:
                return "gone", None
            if answer.status == 503:
                self.pause(0.5)
                continue
            self.unexpected("GET /api/uploads/<id>", answer)
            return "gone", None

    def confirm(self, record, body, how):
        record["state"] = "confirmed"
        record["landed_name"] = body.get("name")
        record["verified"] = body.get("verified")
        record["how"] = how
        self.tally.add("uploads confirmed (%s)" % how)
        if record["wrong"]:
            self.tally.problem(CHECK_WRONG, "%s: %s, sent with a wrong SHA-256, was answered done: %r"
                               % (self.name, record["name"], body))
        elif record["with_digest"] and body.get("verified") is not True:
            self.tally.problem(CHECK_VERIFIED, "%s: %s sent with its SHA-256 landed unverified: %r"
                               % (self.name, record["name"], body))
        if body.get("size") not in (None, record["size"]):
            self.tally.problem(CHECK_ANSWERS, "%s: %s answered done with size %r, sent %d"
                               % (self.name, record["name"], body.get("size"), record["size"]))

    def do_upload(self):
        size = self.pick_size()
        data = self.rng.randbytes(size)
        sha = hashlib.sha256(data).digest()
        wrong = self.rng.random() < 0.10
        record = {"name": self.new_name(), "size": size, "sha": sha.hex(), "wrong": wrong,
                  "with_digest": wrong or self.rng.random() < 0.9, "state": "starting", "id": None,
                  "phone": self.name, "landed_name": None, "how": None}
        self.soak.uploads.append(record)
        digest = self.rng.randbytes(32) if wrong else sha
        digest_header = "sha-256=" + (":%s:" if self.rng.random() < 0.7 else "%s") % b64(digest)
        self.tally.add("uploads started")
        if wrong:
            self.tally.add("uploads sent with a wrong SHA-256")

        # The upload is announced; a lost answer means another announcement (the first stays a partial file).
        refusals = 0
        while True:
            body = json.dumps({"name": record["name"], "size": size}).encode("utf-8")
            answer = self.retrying(lambda: self.http.request("POST", "/api/uploads", body,
                                                             {"Content-Type": "application/json"}))
            if answer.status == 201:
                break
            if answer.status in (503, 429, 507) and refusals < 10:
                refusals += 1
                self.tally.add("upload starts refused (%d)" % answer.status)
                self.pause(1.0)
                continue
            self.unexpected("POST /api/uploads", answer)
            record["state"] = "refused at start"
            return
        started = answer.json()
        record["id"] = started["id"]
        offset = started.get("offset", 0)
        if offset != 0:
            self.unexpected("POST /api/uploads (a new upload not at 0)", answer)
        path = "/api/uploads/" + record["id"]
        cut = self.rng.random() < 0.25
        walk_away = self.rng.random() < 0.08
        # Once a last PUT's answer went unheard the upload may have landed meanwhile; until the server
        # remembers landed uploads, a 404 from then on is "never confirmed" rather than a lost upload.
        lost_answer = False
        rate = self.rng.uniform(1, 10) * 1e6  # this phone's Wi-Fi, bytes per second
        turns = 0
        while True:
            turns += 1
            if turns > 200:
                self.tally.problem(CHECK_ANSWERS, "%s: %s makes no progress (at %d of %d)"
                                   % (self.name, record["name"], offset, size))
                record["state"] = "stuck"
                return
            piece = size if self.rng.random() < 0.4 else self.rng.randint(64 * 1024, 4 * 1024 * 1024)
            end = min(size, offset + piece)
            final = end == size
            headers = {"Upload-Offset": str(offset)}
            if final and record["with_digest"]:
                headers["Upload-Digest"] = digest_header
            chunk = data[offset:end]

            if cut and end - offset >= 2:
                # The phone leaves the Wi-Fi half way through this PUT, then asks where the upload stands.
                cut = False
                sent = self.rng.randrange(1, end - offset)
                reset = self.rng.random() < 0.5
                self.http.cut_put(path, headers, chunk, sent, reset)
                self.tally.add("uploads cut mid-way")
                self.tally.log(self.name, "cut the PUT of", record["id"], "from", offset, "after", sent, "of",
                               end - offset, "bytes", "(reset)" if reset else "(closed)")
                state, value = self.ask(record)
                if state == "open":
                    if not offset <= value <= offset + sent:
                        self.tally.problem(CHECK_ANSWERS, "%s: after a PUT from %d cut after %d bytes, the upload "
                                           "says it holds %d" % (self.name, offset, sent, value))
                    offset = value
                    self.tally.add("resumes after a cut")
                    continue
                if state == "gone" and lost_answer:
                    record["state"] = "unconfirmed"
                    self.tally.add("final answers lost, then 404 (never confirmed)")
                    return
                if state == "done" and lost_answer:
                    self.confirm(record, value, "asked again after a lost answer")
                    return
                self.tally.problem(CHECK_ANSWERS, "%s: %s, open, was %s after a cut PUT"
                                   % (self.name, record["name"], "answered done" if state == "done" else "forgotten"))
                record["state"] = "lost"
                return

            how = "answer"
            maybe_landed = None  # set when this PUT's answer was not heard
            if final and walk_away:
                # The phone sends the whole last PUT, then loses the Wi-Fi before the answer arrives.
                walk_away = False
                self.http.cut_put(path, headers, chunk, len(chunk), reset=False)
                self.tally.add("final PUTs left before their answer")
                self.tally.log(self.name, "left the last PUT of", record["id"], "before its answer")
                maybe_landed = True
                self.pause(self.rng.uniform(0, 1.5))  # back on the Wi-Fi a moment later
            else:
                try:
                    answer = self.http.request("PUT", path, chunk, headers, rate=rate)
                except ConnError as e:
                    # A restart (or a stale connection) took this PUT. A final one whose bytes all left may
                    # have landed.
                    self.tally.add("PUTs broken off")
                    maybe_landed = final and e.sent_all
            lost_answer = lost_answer or bool(maybe_landed)
            if maybe_landed is not None:
                # The phone asks where the upload stands, or sends the last PUT again, once the server answers.
                how = "sent again after a lost answer"
                state = "ask"
                if maybe_landed and self.rng.random() < 0.5:
                    # Once: a server holding more than this PUT's offset refuses it at once and stops reading,
                    # so sending it again and again would only break off again.
                    self.tally.add("final PUTs sent again after a lost answer")
                    try:
                        answer = self.http.request("PUT", path, chunk, headers, rate=rate)
                        state = "gone" if answer.status == 404 else None  # None: judged below like any answer
                    except ConnError:
                        self.tally.add("PUTs broken off")
                if state == "ask":
                    state, value = self.ask(record)
                if state == "done":
                    self.confirm(record, value, "asked again after a lost answer")
                    return
                if state == "open":
                    offset = value
                    self.tally.add("resumes after a lost answer")
                    continue
                if state == "gone":
                    if lost_answer:
                        # Landed, or (a wrong SHA-256) refused, while its answer was lost: nobody can say now.
                        record["state"] = "unconfirmed"
                        self.tally.add("final answers lost, then 404 (never confirmed)")
                    else:
                        self.tally.problem(CHECK_ANSWERS, "%s: %s, open at %d of %d, was forgotten across a "
                                           "broken PUT" % (self.name, record["name"], offset, size))
                        record["state"] = "lost"
                    return

            body = answer.json() if answer.body else {}
            body = body if isinstance(body, dict) else {}
            if answer.status == 200 and body.get("done") is True:
                self.confirm(record, body, how)
                return
            if answer.status == 200 and isinstance(body.get("offset"), int):
                if body["offset"] != end:
                    self.unexpected("PUT %d-%d (offset after it)" % (offset, end), answer)
                offset = body["offset"]
                continue
            if answer.status == 409 and isinstance(body.get("offset"), int):
                offset = body["offset"]
                self.tally.add("PUTs answered 409 (another offset)")
                continue
            if answer.status == 409:
                # Taken over by a request the server saw after this one: a PUT this phone had cut off whose
                # head arrived late. The phone asks where the upload stands and goes on, as the page does.
                self.tally.add("PUTs answered 409 (taken over by a later-arriving request)")
                state, value = self.ask(record)
                if state == "open":
                    offset = value
                    continue
                if state == "done" and lost_answer:
                    self.confirm(record, value, "asked again after a lost answer")
                    return
                if state == "gone" and lost_answer:
                    record["state"] = "unconfirmed"
                    self.tally.add("final answers lost, then 404 (never confirmed)")
                    return
                self.unexpected("PUT %s from %d (then %s)" % (path, offset, state), answer)
                record["state"] = "lost"
                return
            if answer.status == 422:
                if wrong:
                    record["state"] = "refused"
                    self.tally.add("wrong SHA-256 refused (422)")
                    state, _ = self.ask(record)
                    if state != "gone":
                        self.tally.problem(CHECK_WRONG, "%s: %s, refused for its SHA-256, is still %s"
                                           % (self.name, record["name"], state))
                else:
                    self.unexpected("the final PUT of a correct file (as damaged)", answer)
                    record["state"] = "refused as damaged"
                return
            if answer.status == 503:
                self.pause(1.0)
                continue
            if answer.status == 404 and lost_answer:
                record["state"] = "unconfirmed"
                self.tally.add("final answers lost, then 404 (never confirmed)")
                return
            self.unexpected("PUT %s from %d" % (path, offset), answer)
            record["state"] = "refused"
            return


# ---------------------------------------------------------------------------------------------------------
# The run.

class Soak:
    def __init__(self, args):
        self.args = args
        self.work = args.work
        self.tally = Tally(os.path.join(self.work, "journal.txt"))
        self.server = ServerUnderTest(args.server, self.work, self.tally)
        self.offered = Offered(os.path.join(self.work, "offered"))
        self.pc_address = args.pc_address
        self.phone_addresses = args.phone_addresses
        self.token = None
        self.pairing_urls = []
        self.uploads = []
        self.texts = Texts(self.tally)
        self.statuses = collections.Counter()
        self.stop_load = threading.Event()
        self.hard_stop = threading.Event()
        self.down_bytes = 0
        self.script_errors = []
        self.lock = threading.Lock()

    def script_error(self, where):
        """A fault of this script, not of the server: printed, and the run ends with status 2."""
        import traceback
        text = traceback.format_exc()
        with self.lock:
            self.script_errors.append("%s: %s" % (where, text))
        print("SOAK SCRIPT ERROR in %s:\n%s" % (where, text), file=sys.stderr, flush=True)

    def note_status(self, method, path, status, body):
        route = re.sub(r"/api/(uploads|files|folders)/[^?]+", r"/api/\1/<id>", path.split("?")[0])
        with self.lock:
            self.statuses["%d %s %s" % (status, method, route)] += 1
        if 500 <= status < 600 and status not in (503, 507):
            self.tally.problem(CHECK_5XX, "%s %s answered %d: %r" % (method, path, status, body[:200]))

    def bytes_down(self, n):
        with self.lock:
            self.down_bytes += n

    def check_listing(self, who, files, groups):
        seen = {}
        for f in files:
            key = (f.get("folder", "") if f.get("group") else None, f.get("name"))
            seen[key] = f.get("size")
        expected = {key: len(data) for key, data in self.offered.by_key.items()}
        album = [g for g in groups if g.get("name") == "album"]
        if seen != expected or len(groups) != 1 or not album or album[0].get("files") != len(Offered.ALBUM) \
                or album[0].get("size") != sum(s for _, _, s in Offered.ALBUM):
            self.tally.problem(CHECK_ANSWERS, "%s: the offered list differs: files %r, groups %r"
                               % (who, sorted(seen.items(), key=str), groups))

    def run(self):
        args = self.args
        tally = self.tally
        pc = Pc(self)
        self.server.after_start = pc.after_start
        self.server.start()
        if not self.token:
            raise SystemExit("soak: no pairing token from /api/pc/pairing")
        hosts = [re.sub(r"^http://([^:/]+).*$", r"\1", u) for u in self.pairing_urls]
        if self.pc_address not in hosts:
            self.pc_address = hosts[0] if hosts else self.pc_address
        tally.say("server.exe listening on port %d; pairing URLs %s; phones reach it at %s"
                  % (self.server.port, [u.split("?")[0] for u in self.pairing_urls], self.pc_address))

        pc.link.thread.start()
        pc.poller.start()
        phones = [Phone(self, i + 1, a) for i, a in enumerate(self.phone_addresses)]
        for phone in phones:
            phone.link.thread.start()
            for worker in phone.workers:
                worker.thread.start()

        total = args.minutes * 60.0
        final = 45.0 if total >= 120 else total * 0.375
        churn_end = total - final
        rng = random.Random("%s-churn" % args.seed)
        tally.say("churn: %.0f s with a SIGKILL every 15-30 s, then %.0f s without kills" % (churn_end, final))
        next_kill = now() + rng.uniform(15, 30)
        while next_kill < churn_end:
            time.sleep(max(0.0, next_kill - now()))
            killed = self.server.stop("SIGKILL")
            down = rng.uniform(0.1, 1.5)  # the server is away a moment, as when the PC app restarts it
            time.sleep(down)
            started = self.server.start()
            tally.say("kill %d: server #%d SIGKILLed after %.1f s, #%d up %.1f s later on port %d"
                      % (self.server.kills, killed.number, killed.ended - killed.started, started.number, down,
                         started.port))
            next_kill = now() + rng.uniform(15, 30)
        time.sleep(max(0.0, churn_end - now()))
        long_running = self.server.current()
        tally.say("final stretch: server #%d runs on without kills" % long_running.number)
        time.sleep(max(0.0, total - now()))

        # The load stops: each phone finishes what it is doing, then leaves.
        tally.say("load stops; phones finish what they are doing")
        self.stop_load.set()
        deadline = time.monotonic() + 90
        for phone in phones:
            for worker in phone.workers:
                worker.thread.join(max(0.1, deadline - time.monotonic()))
        self.hard_stop.set()
        for phone in phones:
            for worker in phone.workers:
                worker.thread.join(15)
                if worker.thread.is_alive():
                    tally.problem(CHECK_STOPPED, "%s still busy 105 s after the load ended" % worker.name)
        time.sleep(2.0)  # texts under way reach their receivers before the phones leave
        for phone in phones:
            phone.link.close()

        # Idle a few seconds, then the long-running instance's descriptors and memory.
        time.sleep(6.0)
        try:
            pc.poll_once()
        except ConnError:
            pass
        current = self.server.current()
        churned = None
        if current is not long_running:
            tally.problem(CHECK_EXIT, "the instance of the final stretch is gone before the end")
        if current is not None:
            self.server.sample(current)
            churned = current.samples[-1] if current.samples else None
            self.server.stop("SIGTERM")
            tally.say("server #%d stopped: %s" % (current.number, current.how))

        # A fresh start of the same program on the same folders, with the PC's link and files as before.
        joins = len(pc.link.connections)
        fresh = self.server.start()
        waited = time.monotonic() + 10
        while len(pc.link.connections) == joins and time.monotonic() < waited:
            time.sleep(0.05)
        time.sleep(3.0)
        self.server.sample(fresh)
        fresh_sample = fresh.samples[-1] if fresh.samples else None
        try:
            pc.poll_once()
        except ConnError:
            pass
        self.server.stop("SIGTERM")
        tally.say("fresh server #%d measured and stopped: %s" % (fresh.number, fresh.how))
        pc.stop.set()
        pc.wake.set()
        pc.link.close()
        self.server.closing = True
        return self.report(pc, phones, long_running, churned, fresh_sample)

    # -- the end: figures, then the checks --

    def report(self, pc, phones, long_running, churned, fresh_sample):
        tally = self.tally
        counts = tally.counts
        received = self.server.received
        landed = {}
        for entry in os.scandir(received):
            if entry.name.startswith(".") or not entry.is_file(follow_symlinks=False):
                continue
            landed[entry.name] = (sha256_file(entry.path), entry.stat().st_size)
        by_sha = collections.defaultdict(list)
        for record in self.uploads:
            by_sha[record["sha"]].append(record)
        landed_by_sha = collections.defaultdict(list)
        for name, (sha, size) in landed.items():
            landed_by_sha[sha].append(name)

        # Confirmed uploads are there, under the name the server gave, byte-equal.
        for r in self.uploads:
            if r["state"] == "confirmed" and not r["wrong"]:
                got = landed.get(r["landed_name"])
                if got is None:
                    tally.problem(CHECK_CONFIRMED, "%s: %r, confirmed as %r, is not in the received folder"
                                  % (r["phone"], r["name"], r["landed_name"]))
                elif got[0] != r["sha"]:
                    tally.problem(CHECK_CONFIRMED, "%s: %r differs from what was sent (%d bytes landed, %d sent)"
                                  % (r["phone"], r["landed_name"], got[1], r["size"]))
        # Every landed file is one upload, once, under its name or a free variant of it.
        for name, (sha, size) in sorted(landed.items()):
            senders = by_sha.get(sha)
            if not senders:
                tally.problem(CHECK_LANDED, "%r (%d bytes) landed but no phone sent these bytes" % (name, size))
                continue
            record = senders[0]
            stem, ext = split_name(record["name"])
            if name != record["name"] and not re.fullmatch(re.escape(stem) + r" \(\d+\)" + re.escape(ext), name):
                tally.problem(CHECK_LANDED, "%r landed for an upload named %r" % (name, record["name"]))
            if record["wrong"]:
                tally.problem(CHECK_WRONG, "%r landed although its upload carried a wrong SHA-256 (state %s)"
                              % (name, record["state"]))
        for sha, names in landed_by_sha.items():
            if len(names) > 1:
                states = [r["state"] for r in by_sha.get(sha, [])]
                tally.problem(CHECK_LANDED, "one upload landed %d times: %s (upload states %s)"
                              % (len(names), sorted(names), states))
        # Every landed file was told to the PC, at one landing time; nothing was told that did not land.
        for name in sorted(landed):
            ats = pc.told.get(name)
            if not ats:
                tally.problem(CHECK_TOLD, "%r landed but the PC link was never told" % name)
            elif len(ats) > 1:
                tally.problem(CHECK_TOLD, "%r was told as %d landings (at %s)" % (name, len(ats), sorted(ats)))
        for name in sorted(set(pc.told) - set(landed)):
            tally.problem(CHECK_TOLD, "the PC link was told %r landed, which is not in the folder" % name)
        self.check_texts(pc, phones)
        # A check with nothing to look at proves nothing: each of these must have had something to judge.
        counts = tally.counts
        for check, key, what in [
                (CHECK_CONFIRMED, "uploads confirmed (answer)", "no upload was ever confirmed"),
                (CHECK_WRONG, "wrong SHA-256 refused (422)", "no upload with a wrong SHA-256 was refused"),
                (CHECK_DOWNLOADS, "downloads completed (whole)", "no whole download completed"),
                (CHECK_DOWNLOADS, "downloads completed (range)", "no range download completed"),
                (CHECK_DOWNLOADS, "folder ZIPs completed", "no folder ZIP completed"),
                (CHECK_TEXTS, "texts acknowledged", "no shared text was acknowledged"),
                (CHECK_TEXTS, "texts received (PC link)", "the PC link received no shared text"),
                (CHECK_TEXTS, "texts received (phones)", "no phone received a shared text"),
                (CHECK_PC_EVENTS, "PC events: landed", "the PC link heard no landed event"),
                (CHECK_PC_EVENTS, "PC events: phones", "the PC link heard no phones event"),
                (CHECK_PC_EVENTS, "PC events: transfers", "the PC link heard no transfers event")]:
            if not counts[key]:
                tally.problem(check, what)

        # Descriptors and memory after the churn against the fresh start.
        if churned and fresh_sample:
            fd_diff = churned[2] - fresh_sample[2]
            rss_diff = (churned[1] - fresh_sample[1]) / 1024.0
            if abs(fd_diff) > 4:
                tally.problem(CHECK_FDS, "%d open descriptors after the churn, %d in a fresh start"
                              % (churned[2], fresh_sample[2]))
            if abs(rss_diff) > 16:
                tally.problem(CHECK_RSS, "RSS %.1f MB after the churn, %.1f MB in a fresh start"
                              % (churned[1] / 1024.0, fresh_sample[1] / 1024.0))
        else:
            tally.problem(CHECK_FDS, "no measurement (churned %r, fresh %r)" % (churned, fresh_sample))
            tally.problem(CHECK_RSS, "no measurement (churned %r, fresh %r)" % (churned, fresh_sample))

        # Figures.
        states = collections.Counter(r["state"] for r in self.uploads)
        up_bytes = sum(r["size"] for r in self.uploads if r["state"] == "confirmed")
        unconfirmed_landed = sum(1 for r in self.uploads if r["state"] == "unconfirmed" and r["sha"] in landed_by_sha)
        instances = self.server.instances
        print()
        print("Soak of server.exe: %.1f min, %d phones x %d workers, %d server instances, %d kills"
              % (self.args.minutes, len(phones), self.args.workers, len(instances), self.server.kills))
        print("  uploads: %d started, %d confirmed (%d by their answer; after a lost last answer: %d on asking "
              "again, %d on sending the last PUT again), "
              "%d never confirmed (final answer lost, then 404; %d of them landed), %d refused for a wrong "
              "SHA-256 of %d sent wrong, %.1f MB confirmed"
              % (counts["uploads started"], states["confirmed"], counts["uploads confirmed (answer)"],
                 counts["uploads confirmed (asked again after a lost answer)"],
                 counts["uploads confirmed (sent again after a lost answer)"], states["unconfirmed"],
                 unconfirmed_landed, counts["wrong SHA-256 refused (422)"],
                 counts["uploads sent with a wrong SHA-256"], up_bytes / 1048576.0))
        print("           %d cut mid-way, %d resumes after a cut, %d PUTs broken off by restarts, %d last PUTs "
              "left before their answer, %d resumes after those, %d last PUTs sent again, %d taken over by a late "
              "request of a cut connection (409), %d answered 409 with an offset; "
              "states: %s"
              % (counts["uploads cut mid-way"], counts["resumes after a cut"], counts["PUTs broken off"],
                 counts["final PUTs left before their answer"], counts["resumes after a lost answer"],
                 counts["final PUTs sent again after a lost answer"],
                 counts["PUTs answered 409 (taken over by a later-arriving request)"],
                 counts["PUTs answered 409 (another offset)"], dict(states)))
        print("  downloads: %d whole, %d ranges (+%d past the end), %d folder ZIPs completed; %d abandoned "
              "half way; broken off by restarts: %d; 404 before re-registration: %d; %.1f MB"
              % (counts["downloads completed (whole)"], counts["downloads completed (range)"],
                 counts["range downloads past the end refused (416)"], counts["folder ZIPs completed"],
                 counts["downloads abandoned half way"],
                 sum(v for k, v in counts.items() if k.endswith(": broken off (restart)")),
                 sum(v for k, v in counts.items() if k.endswith("404 before the files were registered again")),
                 self.down_bytes / 1048576.0))
        print("  texts: %d shared, %d acknowledged, %d received by the PC link, %d by phones; %d skipped "
              "while a link was down" % (counts["texts sent"], counts["texts acknowledged"],
                                         counts["texts received (PC link)"], counts["texts received (phones)"],
                                         counts["texts skipped (link down)"]))
        print("  PC link: %d joins, %d landed events, %d status polls, landings first heard by event %d / "
              "by status %d, %d phones events, %d transfers events, %d registrations"
              % (counts["link joins (PC)"], counts["PC events: landed"], counts["status polls"],
                 counts["landed told first by event"], counts["landed told first by status"],
                 counts["PC events: phones"], counts["PC events: transfers"], counts["registrations"]))
        print("  phones: %d link joins (%d after leaving on purpose), %d connection errors ridden out (%d HTTP "
              "connection errors without a restart, all clients); %d files in the received folder"
              % (counts["link joins (phones)"], counts["phone links rejoining on purpose"],
                 counts["connection errors (phones)"],
                 counts["HTTP connection errors while one server ran"], len(landed)))
        print("  HTTP answers: " + ", ".join("%s x%d" % (k, v) for k, v in sorted(self.statuses.items())))
        print("  RSS per instance (MB, first/peak/last sample): " + "; ".join(
            "#%d %s" % (i.number, "/".join("%.1f" % (x / 1024.0) for x in
                                           (i.samples[0][1], max(s[1] for s in i.samples), i.samples[-1][1])))
            for i in instances if i.samples))
        pooled = pooled_slope([[(t, r / 1024.0) for t, r, _ in i.samples] for i in instances[:-1]])
        final_slope = pooled_slope([[(t, r / 1024.0) for t, r, _ in long_running.samples]])
        across = pooled_slope([[(t, r / 1024.0) for i in instances[:-1] for t, r, _ in i.samples]])
        print("  RSS slope, least squares: %s within instances (pooled), %s for the final stretch's instance, "
              "%s across the run" % (fmt_slope(pooled), fmt_slope(final_slope), fmt_slope(across)))
        if churned and fresh_sample:
            print("  after the churn, idle: %d descriptors, %.1f MB RSS; fresh start after 3 s: %d descriptors, "
                  "%.1f MB RSS" % (churned[2], churned[1] / 1024.0, fresh_sample[2], fresh_sample[1] / 1024.0))
        for i in instances:
            tail = open(i.err, "rb").read().decode("utf-8", "replace").strip()
            if tail:
                print("  server #%d stderr: %s" % (i.number, tail[-300:].replace("\n", " | ")))
        print()
        failed = 0
        for check in ALL_CHECKS:
            problems = tally.problems.get(check, [])
            print("%s  %s" % ("FAIL" if problems else "PASS", check))
            for p in problems[:8]:
                print("        " + p)
            if len(problems) > 8:
                print("        ... and %d more (journal: %s)" % (len(problems) - 8, tally.journal.name))
            failed += bool(problems)
        print("%d of %d checks failed" % (failed, len(ALL_CHECKS)))
        if self.script_errors:
            print("the soak script itself failed %d times (see above): its checks are not to be trusted"
                  % len(self.script_errors))
            return 2
        return 1 if failed else 0

    def check_texts(self, pc, phones):
        links = [pc.link] + [p.link for p in phones]
        for record in self.texts.sent:
            if record["acked"] is None:
                continue
            for link in links:
                if link is record["from"]:
                    continue
                # A link joined before the text was sent and still there well after its acknowledgement
                # was a member when the server relayed it: it must have got it.
                spans = [i + 1 for i, (joined, ended) in enumerate(link.connections)
                         if joined < record["sent"] and (ended is None or ended > record["acked"] + 2.0)]
                if not spans:
                    continue
                if not any(number in spans and sha == record["sha"] for _, number, sha in link.received):
                    self.tally.problem(CHECK_TEXTS, "a text of %d characters from %s, acknowledged at %.1f s, "
                                       "never reached %s" % (record["size"], record["from"].name,
                                                             record["acked"], link.name))


def split_name(name):
    dot = name.rfind(".")
    return (name, "") if dot <= 0 else (name[:dot], name[dot:])


def pooled_slope(series):
    """MB per minute: one slope for all series, each around its own mean (restarts do not count as growth)."""
    num = den = 0.0
    for points in series:
        if len(points) < 2:
            continue
        mt = sum(t for t, _ in points) / len(points)
        mr = sum(r for _, r in points) / len(points)
        num += sum((t - mt) * (r - mr) for t, r in points)
        den += sum((t - mt) ** 2 for t, _ in points)
    return num / den * 60.0 if den else None


def fmt_slope(slope):
    return "n/a" if slope is None else "%+.2f MB/min" % slope


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--server", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--minutes", type=float, default=10.0)
    parser.add_argument("--workers", type=int, default=2, help="workers per phone, each one transfer at a time")
    parser.add_argument("--seed", default="1")
    parser.add_argument("--pc-address", default="10.77.0.1")
    parser.add_argument("--phone-addresses", nargs="+", required=True)
    args = parser.parse_args()
    soak = Soak(args)
    # A TERM from soak.sh's cleanup ends the run through the same path as its end: the server goes too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    code = 1
    try:
        code = soak.run()
    finally:
        soak.server.closing = True
        soak.hard_stop.set()
        with soak.server.cond:
            proc = soak.server.proc
        if proc is not None and proc.poll() is None:
            proc.kill()  # only ever the server this run started, by its own handle
            proc.wait()
    sys.exit(code)


if __name__ == "__main__":
    main()
