#!/usr/bin/env python3
"""The HTTP load benchmark: zx8-host serve beside nginx answering the same 401,
on loopback, at 1, 8, 64 and 256 concurrent clients, with a new connection per
request and with keep-alive. Prints the table of docs/performance.md, checks the
targets, and draws the chart (an SVG) from the same run.

run_http.py BUILD_DIR [--seconds S] [--repeat N] [--svg FILE]
"""
import argparse
import os
import platform
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
CLIENTS = [1, 8, 64, 256]
USER, PASSWORD, REALM = "alice", "wonderland", "Media"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.2).close()
            return
        except OSError:
            time.sleep(0.05)
    sys.exit(f"nothing listens on port {port}")


def start_nginx(folder):
    port = free_port()
    os.makedirs(os.path.join(folder, "tmp"), exist_ok=True)
    text = open(os.path.join(HERE, "nginx.conf.in")).read()
    text = text.replace("@PREFIX@", folder).replace("@PORT@", str(port)).replace("@WORKERS@", str(os.cpu_count()))
    config = os.path.join(folder, "nginx.conf")
    open(config, "w").write(text)
    nginx = shutil.which("nginx") or "/usr/sbin/nginx"
    subprocess.run([nginx, "-p", folder, "-c", config, "-e", os.path.join(folder, "error.log")], check=True)
    wait_for_port(port)
    return port, os.path.join(folder, "nginx.pid")


def start_serve(build, folder):
    host = os.path.join(build, "zx8-host")
    store = os.path.join(folder, "users.db")
    subprocess.run([host, "user", "add", "--store", store, "--realm", REALM, "--password-stdin", USER],
                   input=PASSWORD + "\n", text=True, check=True, stdout=subprocess.DEVNULL)
    log = open(os.path.join(folder, "serve.log"), "w")
    serve = subprocess.Popen([host, "serve", "--store", store, "--realm", REALM, "--listen", "127.0.0.1:0"],
                             stdout=subprocess.PIPE, stderr=log, text=True)
    line = serve.stdout.readline()
    match = re.search(r"127\.0\.0\.1:(\d+)", line)
    if not match:
        serve.kill()
        sys.exit("zx8-host serve did not start: " + line)
    return int(match.group(1)), serve


def load(build, port, clients, seconds, pairs=False, keep_alive=False):
    args = [os.path.join(build, "bench", "http", "zx8_http_load"), "--port", str(port), "--clients", str(clients),
            "--seconds", str(seconds), "--user", USER, "--password", PASSWORD, "--realm", REALM]
    if pairs:
        args.append("--pairs")
    if keep_alive:
        args.append("--keep-alive")
    out = subprocess.run(args, capture_output=True, text=True, check=True).stdout.split()
    rate, p50, p99, pair_rate, errors = float(out[0]), float(out[1]), float(out[2]), float(out[3]), int(out[4])
    return {"rate": rate, "p50": p50, "p99": p99, "pairs": pair_rate, "errors": errors}


def median_of(figures):
    """Each figure's median over the rounds; errors are summed."""
    merged = {}
    for key in figures[0]:
        values = sorted(f[key] for f in figures)
        merged[key] = sum(values) if key == "errors" else values[len(values) // 2]
    return merged


def machine():
    model = "unknown CPU"
    try:
        for line in open("/proc/cpuinfo"):
            if line.startswith("model name"):
                model = line.split(":", 1)[1].strip()
                break
    except OSError:
        pass
    return f"{os.cpu_count()} cores ({model}), Linux {platform.release()}"


def draw(results, svg):
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "zx8-http-bench"
    import matplotlib.pyplot as plt
    figure, (rates, tails) = plt.subplots(1, 2, figsize=(11, 4.2))
    styles = {"close": "-", "keep": "--"}
    names = {"close": "new connection", "keep": "keep-alive"}
    for mode in ("close", "keep"):
        r = results[mode]
        rates.plot(CLIENTS, [x["nginx"]["rate"] for x in r], "o" + styles[mode], color="tab:gray",
                   label=f"nginx 401, {names[mode]}")
        rates.plot(CLIENTS, [x["serve"]["rate"] for x in r], "s" + styles[mode], color="tab:blue",
                   label=f"serve 401, {names[mode]}")
        rates.plot(CLIENTS, [x["pairs"]["pairs"] for x in r], "^" + styles[mode], color="tab:orange",
                   label=f"serve authenticated pairs, {names[mode]}")
        tails.plot(CLIENTS, [x["nginx"]["p99"] for x in r], "o" + styles[mode], color="tab:gray",
                   label=f"nginx 401, {names[mode]}")
        tails.plot(CLIENTS, [x["serve"]["p99"] for x in r], "s" + styles[mode], color="tab:blue",
                   label=f"serve 401, {names[mode]}")
        tails.plot(CLIENTS, [x["pairs"]["p99"] for x in r], "^" + styles[mode], color="tab:orange",
                   label=f"serve pair, {names[mode]}")
    for axis in (rates, tails):
        axis.set_xscale("log", base=2)
        axis.set_xticks(CLIENTS, [str(c) for c in CLIENTS])
        axis.set_xlabel("concurrent clients")
        axis.grid(True, alpha=0.3)
    rates.set_yscale("log")
    rates.set_ylabel("per second")
    rates.set_title("Requests (401) and authenticated pairs per second")
    tails.set_yscale("log")
    tails.set_ylabel("p99 latency, ms")
    tails.set_title("99th percentile latency")
    rates.legend(fontsize=7)
    figure.tight_layout()
    if svg.endswith(".svg"):
        figure.savefig(svg, format="svg", metadata={"Date": None})
    else:
        figure.savefig(svg)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--svg", default=os.path.join(HERE, "..", "..", "docs", "performance-http.svg"))
    args = parser.parse_args()
    load_before = "%.1f" % os.getloadavg()[0]
    folder = tempfile.mkdtemp(prefix="zx8-http-bench-")
    nginx_pid = None
    serve = None
    try:
        nginx_port, nginx_pid = start_nginx(folder)
        serve_port, serve = start_serve(args.build, folder)
        # Each point three times, the rounds one after the other, and the median of each
        # figure: a burst of other work on the machine then moves one round, not the table.
        rounds = []
        for round_number in range(args.repeat):
            measured = {"close": [], "keep": []}
            for mode in ("close", "keep"):
                keep = mode == "keep"
                for clients in CLIENTS:
                    row = {
                        "nginx": load(args.build, nginx_port, clients, args.seconds, keep_alive=keep),
                        "serve": load(args.build, serve_port, clients, args.seconds, keep_alive=keep),
                        "pairs": load(args.build, serve_port, clients, args.seconds, pairs=True, keep_alive=keep),
                    }
                    measured[mode].append(row)
                    print(f"  round {round_number + 1}, {mode:5} {clients:3} clients: nginx {row['nginx']['rate']:.0f}/s, "
                          f"serve {row['serve']['rate']:.0f}/s, pairs {row['pairs']['pairs']:.0f}/s", file=sys.stderr)
            rounds.append(measured)
        results = {mode: [{who: median_of([r[mode][i][who] for r in rounds]) for who in ("nginx", "serve", "pairs")}
                          for i in range(len(CLIENTS))] for mode in ("close", "keep")}
    finally:
        if serve is not None:
            serve.terminate()
            serve.wait(timeout=5)
        if nginx_pid is not None and os.path.exists(nginx_pid):
            subprocess.run(["kill", open(nginx_pid).read().strip()])
    print(f"Machine: {machine()}; {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; "
          f"median of {args.repeat} rounds, {args.seconds:g} s a point after 0.3 s of warm-up; "
          f"load average {load_before} before the run, {os.getloadavg()[0]:.1f} after")
    for mode, title in (("close", "A new connection per request"), ("keep", "Keep-alive")):
        print(f"\n{title}\n")
        print("| Clients | nginx 401/s | p50 / p99 ms | serve 401/s | p50 / p99 ms | ratio "
              "| serve pairs/s | pair p50 / p99 ms | pairs / nginx 401 |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for clients, row in zip(CLIENTS, results[mode]):
            n, s, p = row["nginx"], row["serve"], row["pairs"]
            errors = n["errors"] + s["errors"] + p["errors"]
            print(f"| {clients} | {n['rate']:.0f} | {n['p50']:.3f} / {n['p99']:.3f} | {s['rate']:.0f} "
                  f"| {s['p50']:.3f} / {s['p99']:.3f} | {s['rate'] / n['rate']:.2f}× | {p['pairs']:.0f} "
                  f"| {p['p50']:.3f} / {p['p99']:.3f} | {p['pairs'] / n['rate']:.2f}× |"
                  + (f" ({errors} errors)" if errors else ""))
    at64 = results["close"][CLIENTS.index(64)]
    keep1 = results["keep"][0]
    checks = [
        ("401 rate at 64 clients >= 0.8x nginx's", at64["serve"]["rate"] / at64["nginx"]["rate"], 0.8, True),
        ("authenticated pairs at 64 clients >= 0.35x nginx's 401 rate",
         at64["pairs"]["pairs"] / at64["nginx"]["rate"], 0.35, True),
        ("keep-alive round trip p50 (1 client) < 0.3 ms", keep1["serve"]["p50"], 0.3, False),
    ]
    print("\nTargets")
    for name, value, target, at_least in checks:
        met = value >= target if at_least else value < target
        print(f"- {name}: {value:.3f} ({'met' if met else 'NOT met'})")
    draw(results, args.svg)
    print(f"\nChart: {os.path.relpath(args.svg)}")
    shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
