#!/usr/bin/env python3
"""The cost of counting for the metrics, side by side: `zx8-host serve` of a build
without the metrics (the reference, say main), of this build, and of this build with
--metrics-listen (counting on), loaded in turn by the same load generator, rounds
interleaved so that a change in the machine's load falls on all three alike.

counting_cost.py REFERENCE_BUILD BUILD [--rounds N] [--seconds S]
Each build folder holds zx8-host; BUILD also holds bench/http/zx8_http_load.
"""
import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile

USER, PASSWORD, REALM = "alice", "wonderland", "Media"


def start(host, store, extra):
    serve = subprocess.Popen([host, "serve", "--store", store, "--realm", REALM, "--listen", "127.0.0.1:0", *extra],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    match = re.search(r"127\.0\.0\.1:(\d+)", serve.stdout.readline())
    if not match:
        serve.kill()
        sys.exit(host + " serve did not start")
    return serve, int(match.group(1))


def load(generator, port, clients, seconds, pairs, keep_alive):
    args = [generator, "--port", str(port), "--clients", str(clients), "--seconds", str(seconds),
            "--user", USER, "--password", PASSWORD, "--realm", REALM]
    args += ["--pairs"] if pairs else []
    args += ["--keep-alive"] if keep_alive else []
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
    return float(out[3] if pairs else out[0])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("reference")
    parser.add_argument("build")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--seconds", type=float, default=3)
    options = parser.parse_args()
    generator = os.path.join(options.build, "bench", "http", "zx8_http_load")
    servers = {
        "reference": (os.path.join(options.reference, "zx8-host"), []),
        "this build": (os.path.join(options.build, "zx8-host"), []),
        "counting": (os.path.join(options.build, "zx8-host"), ["--metrics-listen", "127.0.0.1:0"]),
    }
    folder = tempfile.mkdtemp(prefix="zx8-counting-")
    store = os.path.join(folder, "users.db")
    subprocess.run([servers["this build"][0], "user", "add", "--store", store, "--realm", REALM, "--password-stdin",
                    USER], input=PASSWORD + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
    running = {name: start(host, store, extra) for name, (host, extra) in servers.items()}
    cases = [(clients, pairs, keep_alive) for pairs in (True, False) for keep_alive in (True, False)
             for clients in (8, 64)]
    rates = {}
    try:
        for round_ in range(options.rounds):
            for case in cases:
                names = list(servers) if round_ % 2 == 0 else list(reversed(servers))
                for name in names:
                    rates.setdefault((case, name), []).append(load(generator, running[name][1], case[0],
                                                                   options.seconds, case[1], case[2]))
    finally:
        for serve, _ in running.values():
            serve.terminate()
            serve.wait()
    print("| Load | reference | this build | counting | counting / reference |")
    print("|---|---:|---:|---:|---:|")
    for case in cases:
        median = {name: statistics.median(rates[(case, name)]) for name in servers}
        what = "%s, %d clients, %s" % ("pairs/s" if case[1] else "401/s", case[0],
                                       "keep-alive" if case[2] else "new connection")
        print("| %s | %.0f | %.0f | %.0f | %.2f× |" % (what, median["reference"], median["this build"],
                                                    median["counting"], median["counting"] / median["reference"]))


if __name__ == "__main__":
    main()
