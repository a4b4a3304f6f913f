#!/usr/bin/python3
"""A download's HEAD while phones list a long offer: how long the small request waits behind the large ones.

Offers N files (default 65,536), has P phones (default 4) fetch the whole list over and over, and times HEAD
requests of one offered file meanwhile. Prints the HEAD's 50th and 95th percentiles and its worst, and the
time of one list, next to the same HEADs with nobody listing. Figures only.

    bench/list_latency.py [--server build/bin/server.exe] [--files 65536] [--phones 4] [--seconds 20]
"""
import argparse
import http.client
import json
import os
import statistics
import subprocess
import tempfile
import threading
import time


def ask(port, method, target, body=None, headers=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request(method, target, body=body, headers={"Host": "127.0.0.1:%d" % port, **(headers or {})})
    answer = connection.getresponse()
    data = answer.read()
    connection.close()
    return answer.status, data


def percentile(values, share):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(share * len(ordered)))]


def heads(port, target, seconds):
    times = []
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        start = time.monotonic()
        status, _ = ask(port, "HEAD", target)
        assert status == 200, status
        times.append((time.monotonic() - start) * 1000)
        time.sleep(0.02)
    return times


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser()
    parser.add_argument("--server", default=os.path.join(root, "build", "bin", "server.exe"))
    parser.add_argument("--files", type=int, default=65536)
    parser.add_argument("--phones", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=20)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="norva-list-bench.") as work:
        offered = os.path.join(work, "offered")
        paths = []
        for i in range(options.files):
            folder = os.path.join(offered, "part %03d" % (i // 1000))
            os.makedirs(folder, exist_ok=True)
            path = os.path.join(folder, "photo %06d.jpg" % i)
            with open(path, "wb") as out:
                out.write(b"x")
            paths.append(path)
        server = subprocess.Popen([options.server, "--host", "127.0.0.1", "--port", "0", "--received",
                                   os.path.join(work, "received"), "--config", os.path.join(work, "config")],
                                  stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            port = int(server.stdout.readline().strip().rsplit(":", 1)[1])
            status, _ = ask(port, "POST", "/upload_files", json.dumps({"file_paths": paths}),
                            {"Content-Type": "application/json"})
            assert status == 200, status
            listed = json.loads(ask(port, "GET", "/api/files")[1])
            target = "/api/files/" + listed[len(listed) // 2]["id"]

            quiet = heads(port, target, min(5, options.seconds))
            stop = threading.Event()
            lists = []

            def phone():
                while not stop.is_set():
                    start = time.monotonic()
                    ask(port, "GET", "/api/files?groups=1")
                    lists.append((time.monotonic() - start) * 1000)

            phones = [threading.Thread(target=phone) for _ in range(options.phones)]
            for thread in phones:
                thread.start()
            time.sleep(0.5)
            busy = heads(port, target, options.seconds)
            stop.set()
            for thread in phones:
                thread.join()
        finally:
            server.kill()
            server.wait()

    print("offered files: %d, phones listing: %d" % (options.files, options.phones))
    print("one list (ms): median %.0f, worst %.0f, %d lists" % (statistics.median(lists), max(lists), len(lists)))
    for name, times in (("HEAD, nobody listing", quiet), ("HEAD while phones list", busy)):
        print("%s (ms): p50 %.1f  p95 %.1f  worst %.1f  (%d requests)" %
              (name, percentile(times, 0.5), percentile(times, 0.95), max(times), len(times)))


if __name__ == "__main__":
    main()
