#!/usr/bin/env python3
"""The HTTP load benchmark: zx8-host serve beside nginx answering the same 401,
on loopback, at 1, 8, 64 and 256 concurrent clients, with a new connection per
request and with keep-alive. Prints the table of docs/performance.md, checks the
targets, and draws the chart (an SVG) from the same run. For scale it also
measures the floor (bench/http/floor_server.cpp): a server that answers every
request with fixed bytes and does nothing else, on the same CPUs, so that the
table shows how much of a rate is loopback's and the generator's; and the
engine (bench/http/engine_floor.cpp): serve's HTTP engine answering a fixed 401
without the plug-in, so that a gap between serve and nginx splits into what the
engine costs and what the challenge costs.

The servers and the load generator run on disjoint CPU sets (taskset), both
servers with one worker per CPU of theirs. Every point is measured with the
generator's usual threads (one per CPU of its set, at most one per client) and
again with twice as many; a point whose rate rises by more than the tolerance
with twice the threads, or whose generator used nearly all of its CPUs, was
limited by the client, not the server, and its ratio is not reported.

run_http.py BUILD_DIR [--seconds S] [--repeat N] [--clients 1,8,64,256] [--nice N]
            [--server-cpus 0-6] [--client-cpus 7-14] [--svg FILE | --no-svg] [--json FILE] [--short]
"""
import argparse
import json
import os
import platform
import re
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))
import servers  # noqa: E402
from servers import PASSWORD, REALM, USER, cpu_text, free_port, pinned, start_host, stop_host, wait_for_port  # noqa: E402

KINDS = ("floor", "engine", "nginx", "serve", "pairs")
MODES = (("close", "A new connection per request"), ("keep", "Keep-alive"))


def cpu_list(text):
    """'0-3,8' -> [0, 1, 2, 3, 8]"""
    cpus = []
    for part in text.split(","):
        low, _, high = part.partition("-")
        cpus += range(int(low), int(high or low) + 1)
    return cpus


def choose_cpus(args):
    """The servers' and the generator's CPU sets; None each where the machine is too small to split."""
    if args.server_cpus or args.client_cpus:
        if not (args.server_cpus and args.client_cpus):
            sys.exit("--server-cpus and --client-cpus go together")
        server, client = cpu_list(args.server_cpus), cpu_list(args.client_cpus)
        if set(server) & set(client):
            sys.exit("the server and client CPU sets overlap")
        return server, client
    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 4:
        return None, None
    # On loopback the client's side of each connection, and in its connect, send
    # and close calls much of the kernel's work for the server's side (the packets
    # are delivered on the sending CPU), runs on the client's CPUs: with as many as
    # the servers, the generator used all of them at a new connection per request,
    # and with twice as many (a third for the servers) still 90 % of them, so that
    # nginx's new-connection figures were the generator's. A fifth for the servers.
    fifth = max(1, len(cpus) // 5)
    return cpus[:fifth], cpus[fifth:]


def start_nginx(folder, cpus):
    port = free_port()
    workers = len(cpus) if cpus else os.cpu_count()
    text = open(os.path.join(HERE, "nginx.conf.in")).read()
    text = text.replace("@PREFIX@", folder).replace("@PORT@", str(port)).replace("@WORKERS@", str(workers))
    pid_file = servers.start_nginx(folder, "nginx", text, cpus)
    wait_for_port(port)
    return port, pid_file


def start_floor(build, cpus, program="zx8_http_floor"):
    """A floor server (the bare one, or serve's engine) with one thread per CPU of the
    servers'; returns its port and process."""
    threads = len(cpus) if cpus else os.cpu_count()
    command = pinned([os.path.join(build, "bench", "http", program), "--threads", str(threads)], cpus)
    process = subprocess.Popen(command, stdout=subprocess.PIPE, text=True)
    match = re.search(r"127\.0\.0\.1:(\d+)", process.stdout.readline())
    if not match:
        process.kill()
        sys.exit(f"{program} did not start")
    return int(match.group(1)), process


def start_serve(build, folder, cpus):
    return start_host(build, folder, "serve", *(["--threads", str(len(cpus))] if cpus else []), cpus=cpus)


def server_pids(pid):
    """The process and its children (nginx's workers), whose CPU time the generator measures."""
    children = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                text = open(f"/proc/{entry}/stat").read()
            except OSError:
                continue
            if int(text[text.rindex(")") + 2:].split()[1]) == pid:
                children.append(int(entry))
    return [pid] + children


def load(build, cpus, port, clients, threads, seconds, pairs=False, keep_alive=False, pids=()):
    args = [os.path.join(build, "bench", "http", "zx8_http_load"), "--port", str(port), "--clients", str(clients),
            "--threads", str(threads), "--seconds", str(seconds), "--user", USER, "--password", PASSWORD,
            "--realm", REALM]
    if pids:
        args += ["--server-pids", ",".join(str(p) for p in pids)]
    if pairs:
        args.append("--pairs")
    if keep_alive:
        args.append("--keep-alive")
    out = subprocess.run(pinned(args, cpus), capture_output=True, text=True, check=True).stdout.split()
    return {"rate": float(out[0]), "p50": float(out[1]), "p99": float(out[2]), "pairs": float(out[3]),
            "errors": int(out[4]), "threads": int(out[5]), "busy": float(out[6]),
            "user_us": float(out[7]), "system_us": float(out[8])}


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
        out = subprocess.run(["lscpu"], capture_output=True, text=True).stdout
        found = re.search(r"^Model name:\s*(.+)$", out, re.M)
        if found:
            model = found.group(1).strip()
    except OSError:
        pass
    return f"{os.cpu_count()} cores ({model}), Linux {platform.release()}"


def rate_of(kind, figures):
    return figures["pairs"] if kind == "pairs" else figures["rate"]


def judge(point, args):
    """Why the point's rate may be the client's, or None."""
    usual, doubled = point["usual"], point.get("doubled")
    if doubled is not None:
        rise = rate_of(point["kind"], doubled) / max(rate_of(point["kind"], usual), 1) - 1
        point["rise"] = rise
        if rise > args.tolerance:
            return f"+{rise * 100:.0f} % with {doubled['threads']} threads"
    # With a thread per client the load is all that many clients can offer; with fewer,
    # a generator near its CPUs' limit could not have offered more.
    if usual["threads"] < point["clients"] and usual["busy"] >= args.busy_limit:
        return f"generator {usual['busy'] * 100:.0f} % busy"
    return None


def measure(args, build, cpus, servers_running, fresh_serve):
    """Every point in every round (the rounds one after the other, so that a burst of
    other work on the machine moves one round, not the table), then each figure's median.
    Each pair run gets a serve of its own: the used-nonce set in memory holds
    --max-used-nonces nonces (3 x 2^20 by default) for their lifetime (five minutes)
    and answers 503 past that, which tens of thousands of logins a second reach
    within a minute or two."""
    server_cpus, client_cpus = cpus
    client_count = len(client_cpus) if client_cpus else os.cpu_count()
    rounds = []
    for round_number in range(args.repeat):
        measured = {}
        for mode, _ in MODES:
            keep = mode == "keep"
            for clients in args.clients:
                usual = min(clients, client_count)
                doubled = min(clients, 2 * usual)
                for kind in KINDS:
                    if kind == "pairs":
                        servers_running["serve"] = fresh_serve()
                    port, pids = servers_running["serve" if kind == "pairs" else kind]
                    run = {"usual": load(build, client_cpus, port, clients, usual, args.seconds, kind == "pairs", keep,
                                         pids)}
                    if doubled > usual:
                        if kind == "pairs":
                            port, pids = servers_running["serve"] = fresh_serve()
                        run["doubled"] = load(build, client_cpus, port, clients, doubled, args.seconds,
                                              kind == "pairs", keep, pids)
                    measured[(mode, clients, kind)] = run
                    shown = " / ".join(f"{rate_of(kind, r):.0f}/s at {r['threads']} threads, {r['busy'] * 100:.0f} % busy"
                                       for r in run.values())
                    print(f"  round {round_number + 1}, {mode:5} {clients:3} clients, {kind:5}: {shown}",
                          file=sys.stderr)
        rounds.append(measured)
    results = {}
    for key in rounds[0]:
        point = {"kind": key[2], "clients": key[1]}
        for which in rounds[0][key]:
            point[which] = median_of([r[key][which] for r in rounds])
        point["bound"] = judge(point, args)
        results[key] = point
    return results


def ratio_cell(numerator, denominator):
    why = [p["bound"] for p in (numerator, denominator) if p["bound"]]
    if why:
        return "client-bound (" + "; ".join(why) + ")"
    return f"{rate_of(numerator['kind'], numerator['usual']) / denominator['usual']['rate']:.2f}×"


def print_tables(results, args):
    for mode, title in MODES:
        print(f"\n### {title}\n")
        print("| Clients | Client threads (check) | floor 401/s | engine 401/s | nginx 401/s | p50 / p99 ms | serve 401/s "
              "| p50 / p99 ms "
              "| ratio | serve pairs/s | pair p50 / p99 ms | pairs / nginx 401 |")
        print("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|")
        for clients in args.clients:
            f, e, n, s, p = (results[(mode, clients, kind)] for kind in KINDS)
            check = f" ({n['doubled']['threads']})" if "doubled" in n else ""
            errors = sum(x["usual"]["errors"] for x in (f, e, n, s, p))
            floor, engine = (f"{x['usual']['rate']:.0f}" + (" (client-bound)" if x["bound"] else "") for x in (f, e))
            print(f"| {clients} | {n['usual']['threads']}{check} | {floor} | {engine} "
                  f"| {n['usual']['rate']:.0f} | {n['usual']['p50']:.3f} / {n['usual']['p99']:.3f} "
                  f"| {s['usual']['rate']:.0f} | {s['usual']['p50']:.3f} / {s['usual']['p99']:.3f} "
                  f"| {ratio_cell(s, n)} | {p['usual']['pairs']:.0f} "
                  f"| {p['usual']['p50']:.3f} / {p['usual']['p99']:.3f} | {ratio_cell(p, n)} |"
                  + (f" ({errors} errors)" if errors else ""))


def print_cpu(results, args):
    """Where each server's time goes: its CPU time a request, in its own code (user)
    and in the kernel's (system), over the measured time. Of a pair, a request is half."""
    print("\n### The servers' CPU time a request, user / system µs\n")
    print("| Mode | Clients | floor | engine | nginx | serve | serve, pairs |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for mode, title in MODES:
        for clients in args.clients:
            cells = [f"{results[(mode, clients, kind)]['usual']['user_us']:.2f} / "
                     f"{results[(mode, clients, kind)]['usual']['system_us']:.2f}" for kind in KINDS]
            print(f"| {title.lower()} | {clients} | " + " | ".join(cells) + " |")


def ratio(results, mode, clients, kind):
    """serve's or the pairs' rate over nginx's 401 rate; None from a client-bound point."""
    n, x = results[(mode, clients, "nginx")], results[(mode, clients, kind)]
    if n["bound"] or x["bound"]:
        return None
    return rate_of(kind, x["usual"]) / n["usual"]["rate"]


def print_targets(results, args):
    checks = []
    for mode, title in MODES:
        for clients in args.clients:
            least = 0.9 if clients == 1 else 1.0
            checks.append((f"{title.lower()}, {clients} clients: serve's 401 rate >= {least}x nginx's",
                           ratio(results, mode, clients, "serve"), least))
            checks.append((f"{title.lower()}, {clients} clients: authenticated pairs >= 0.5x nginx's 401 rate",
                           ratio(results, mode, clients, "pairs"), 0.5))
    print("\nTargets")
    for name, value, least in checks:
        verdict = "not measured: client-bound" if value is None else ("met" if value >= least else "NOT met")
        shown = "" if value is None else f"{value:.2f}x, "
        print(f"- {name}: {shown}{verdict}")
    print("\nFor scale: the floor (fixed bytes, no work) and serve's engine (a fixed 401, no plug-in) over nginx's "
          "401 rate, and serve's over its engine's")
    for mode, title in MODES:
        cells = []
        for clients in args.clients:
            f, e, n, s = (results[(mode, clients, kind)] for kind in ("floor", "engine", "nginx", "serve"))
            if f["bound"] or e["bound"] or n["bound"] or s["bound"]:
                cells.append(f"{clients}: client-bound")
            else:
                cells.append(f"{clients}: {f['usual']['rate'] / n['usual']['rate']:.2f}x, "
                             f"{e['usual']['rate'] / n['usual']['rate']:.2f}x / "
                             f"{s['usual']['rate'] / e['usual']['rate']:.2f}x")
        print(f"- {title.lower()}: " + ", ".join(cells))


def draw(results, args):
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "zx8-http-bench"
    import matplotlib.pyplot as plt
    clients = args.clients
    figure, (rates, tails) = plt.subplots(1, 2, figsize=(11, 4.2))
    styles = {"close": "-", "keep": "--"}
    names = {"close": "new connection", "keep": "keep-alive"}
    labels = {"floor": "floor (fixed bytes, no work)", "engine": "serve's engine, fixed 401", "nginx": "nginx 401",
              "serve": "serve 401",
              "pairs": "serve authenticated pairs"}
    markers = {"floor": ("x", "tab:green"), "engine": ("+", "tab:purple"), "nginx": ("o", "tab:gray"),
               "serve": ("s", "tab:blue"),
               "pairs": ("^", "tab:orange")}
    for mode, _ in MODES:
        for kind in KINDS:
            marker, color = markers[kind]
            points = [results[(mode, c, kind)] for c in clients]
            rates.plot(clients, [rate_of(kind, p["usual"]) for p in points], marker + styles[mode], color=color,
                       label=f"{labels[kind]}, {names[mode]}")
            # A client-bound point is drawn hollow: its rate is the generator's.
            bound = [(c, rate_of(kind, p["usual"])) for c, p in zip(clients, points) if p["bound"]]
            if bound:
                rates.plot(*zip(*bound), marker, color="white", markeredgecolor=color, linestyle="none")
            tails.plot(clients, [p["usual"]["p99"] for p in points], marker + styles[mode], color=color,
                       label=f"{labels[kind]}, {names[mode]}")
    for axis in (rates, tails):
        axis.set_xscale("log", base=2)
        axis.set_xticks(clients, [str(c) for c in clients])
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
    if args.svg.endswith(".svg"):
        figure.savefig(args.svg, format="svg", metadata={"Date": None})
    else:
        figure.savefig(args.svg)


def short_check(results, seconds):
    """CI's brief run: the exchanges must work; the figures are not judged. One
    request in a thousand may fail (at least two): a server under load may end a
    connection, and a build whose nonces are random may issue one twice in a second."""
    failures = []
    for (mode, clients, kind), point in results.items():
        for which in ("usual", "doubled"):
            figures = point.get(which)
            if figures is None:
                continue
            allowed = max(2, figures["rate"] * seconds / 1000)
            if rate_of(kind, figures) <= 0 or figures["errors"] > allowed:
                failures.append(f"{kind}, {mode}, {clients} clients, {figures['threads']} threads: "
                                f"{rate_of(kind, figures):.0f}/s, {figures['errors']} errors")
    if failures:
        sys.exit("HTTP benchmark: exchanges that failed:\n  " + "\n  ".join(failures))
    print("HTTP benchmark: every exchange answered as expected")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--seconds", type=float, default=2)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--clients", default="1,8,64,256")
    parser.add_argument("--server-cpus", default="")
    parser.add_argument("--client-cpus", default="")
    parser.add_argument("--tolerance", type=float, default=0.05,
                        help="largest rise with twice the client threads that still counts as server-bound")
    parser.add_argument("--busy-limit", type=float, default=0.9,
                        help="the generator's CPU use (share of its CPUs) from which a point counts as client-bound")
    parser.add_argument("--svg", default=os.path.join(HERE, "..", "..", "docs", "performance-http.svg"))
    parser.add_argument("--no-svg", action="store_true")
    parser.add_argument("--json", help="also write the medians here")
    parser.add_argument("--nice", type=int, default=0,
                        help="run the servers and the generator at this niceness (e.g. -15, as root, on a shared "
                             "machine: other work then moves the figures less)")
    parser.add_argument("--short", action="store_true",
                        help="CI: one round of 0.3 s at 16 clients; fails when an exchange fails")
    args = parser.parse_args()
    if args.short:
        args.seconds, args.repeat, args.clients, args.no_svg = 0.3, 1, "16", True
    args.clients = [int(c) for c in args.clients.split(",")]
    if args.nice:
        os.setpriority(os.PRIO_PROCESS, 0, args.nice)  # inherited by every process started from here
    cpus = choose_cpus(args)
    load_before = "%.1f" % os.getloadavg()[0]
    folder = tempfile.mkdtemp(prefix="zx8-http-bench-")
    nginx_pid = None
    serve = floor = engine = None
    try:
        floor_port, floor = start_floor(args.build, cpus[0])
        engine_port, engine = start_floor(args.build, cpus[0], "zx8_http_engine_floor")
        nginx_port, nginx_pid = start_nginx(folder, cpus[0])
        serve_port, serve = start_serve(args.build, folder, cpus[0])

        def fresh_serve():
            nonlocal serve
            stop_host(serve)
            port, serve = start_serve(args.build, folder, cpus[0])
            return port, [serve.pid]

        nginx_master = int(open(nginx_pid).read())
        results = measure(args, args.build, cpus,
                          {"floor": (floor_port, [floor.pid]), "engine": (engine_port, [engine.pid]), "nginx": (nginx_port, server_pids(nginx_master)),
                           "serve": (serve_port, [serve.pid])}, fresh_serve)
    finally:
        stop_host(serve)
        stop_host(floor)
        stop_host(engine)
        if nginx_pid is not None:
            servers.stop_nginx(nginx_pid)
    server_cpus, client_cpus = cpus
    placement = (f"servers on CPUs {cpu_text(server_cpus)} (nginx {len(server_cpus)} workers, serve {len(server_cpus)} "
                 f"threads), load generator on CPUs {cpu_text(client_cpus)}" if server_cpus
                 else "servers and load generator on all CPUs (too few to split)")
    print(f"Machine: {machine()}; {time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}; {placement}; "
          f"median of {args.repeat} rounds, {args.seconds:g} s a point after 0.3 s of warm-up; "
          f"client-bound: a rise over {args.tolerance * 100:.0f} % with twice the client threads, or the generator "
          f"{args.busy_limit * 100:.0f} % busy; load average {load_before} before the run, "
          f"{os.getloadavg()[0]:.1f} after" + (f"; niceness {args.nice}" if args.nice else ""))
    print_tables(results, args)
    print_cpu(results, args)
    if args.json:
        with open(args.json, "w") as f:
            json.dump([{"mode": k[0], **v} for k, v in results.items()], f, indent=1)
    shutil.rmtree(folder, ignore_errors=True)
    if args.short:
        short_check(results, args.seconds)
        return
    print_targets(results, args)
    if not args.no_svg:
        draw(results, args)
        print(f"\nChart: {os.path.relpath(args.svg)}")


if __name__ == "__main__":
    main()
