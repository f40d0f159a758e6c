#!/usr/bin/env python3
"""The farm-across-a-delay figures (bench/farm-net.sh) as the table of
docs/performance.md and the chart docs/performance-farm.svg, from one run.

farm_net_report.py RESULTS [--svg FILE | --svg none]

RESULTS: tab-separated lines of delay (ms each way), link round trip (ms),
design (before / after), servers, pairs/s, p50 ms, p99 ms, statements per
request, errors.
"""

import argparse
import sys

DESIGNS = {"before": "one statement per record", "after": "records gathered"}


def read(path):
    rows = {}
    with open(path) as f:
        for line in f:
            delay, rtt, design, servers, pairs, p50, p99, per, errors = line.rstrip("\n").split("\t")
            rows[(float(delay), design, int(servers))] = {
                "delay": delay, "rtt": rtt, "pairs": float(pairs), "p50": float(p50), "p99": float(p99),
                "per": per or "-", "errors": int(errors)}
    return rows


def number(value):
    return f"{value:,.0f}".replace(",", " ")


def table(rows):
    delays = sorted({d for d, _, _ in rows})
    print("| Delay each way (ms) | Link round trip (ms) | Design | 1 server: pairs/s | p50 / p99 (ms) | of 0 ms "
          "| Statements per request, 1 / 2 servers | 2 servers: pairs/s | p50 / p99 (ms) | 2 / 1 | Errors |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    for delay in delays:
        for design in DESIGNS:
            one, two = rows.get((delay, design, 1)), rows.get((delay, design, 2))
            if not one or not two:
                continue
            # Against the database local: the 0 ms row, when the run measured one.
            local = rows.get((0.0, design, 1))
            share = f"{one['pairs'] / max(local['pairs'], 1):.2f}" if local else "-"
            print(f"| {one['delay']} | {one['rtt']} | {design}: {DESIGNS[design]} | {number(one['pairs'])} "
                  f"| {one['p50']:.1f} / {one['p99']:.1f} | {share} "
                  f"| {one['per']} / {two['per']} | {number(two['pairs'])} | {two['p50']:.1f} / {two['p99']:.1f} "
                  f"| {two['pairs'] / max(one['pairs'], 1):.2f} | {one['errors'] + two['errors']} |")
    print()
    # The targets, read at 2 ms each way against the 0 ms row of the same design.
    if (2.0, "after", 1) in rows:
        one = rows[(2.0, "after", 1)]["pairs"]
        if (0.0, "after", 1) in rows:
            share = one / max(rows[(0.0, "after", 1)]["pairs"], 1)
            print(f"- one server at 2 ms, of its 0 ms figure: {share:.2f}x (target 0.8x): "
                  f"{'met' if share >= 0.8 else 'NOT met'}")
        else:
            print("- one server at 2 ms, of its 0 ms figure: not measured in this run (no 0 ms row)")
        if (2.0, "after", 2) in rows:
            two = rows[(2.0, "after", 2)]["pairs"] / max(one, 1)
            print(f"- two servers at 2 ms, of one: {two:.2f}x (target 1.7x): {'met' if two >= 1.7 else 'NOT met'}")


def draw(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    matplotlib.rcParams["svg.hashsalt"] = "zx8-farm-bench"
    import matplotlib.pyplot as plt
    delays = sorted({d for d, _, _ in rows})
    figure, (rates, tails) = plt.subplots(1, 2, figsize=(11, 4.2))
    colors = {"before": "tab:gray", "after": "tab:orange"}
    styles = {1: ("o", "-"), 2: ("s", "--")}
    for design, name in DESIGNS.items():
        for servers, (marker, line) in styles.items():
            points = [(d, rows[(d, design, servers)]) for d in delays if (d, design, servers) in rows]
            if not points:
                continue
            label = f"{design}: {name}, {servers} server{'s' if servers > 1 else ''}"
            rates.plot([d for d, _ in points], [p["pairs"] for _, p in points], marker + line,
                       color=colors[design], label=label)
            tails.plot([d for d, _ in points], [p["p99"] for _, p in points], marker + line,
                       color=colors[design], label=label)
    for axis in (rates, tails):
        axis.set_xticks(delays, [f"{d:g}" for d in delays])
        axis.set_xlabel("delay to the database, ms each way")
        axis.grid(True, alpha=0.3)
    rates.set_ylabel("authenticated pairs per second")
    rates.set_ylim(bottom=0)
    rates.set_title("Pairs per second, the database across a delay")
    tails.set_yscale("log")
    tails.set_ylabel("p99 latency of a pair, ms")
    tails.set_title("99th percentile latency")
    rates.legend(fontsize=7)
    figure.tight_layout()
    figure.savefig(path, format="svg", metadata={"Date": None})


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("results")
    parser.add_argument("--svg", default="docs/performance-farm.svg")
    args = parser.parse_args()
    rows = read(args.results)
    if not rows:
        sys.exit("farm_net_report: no figures")
    table(rows)
    if args.svg != "none":
        draw(rows, args.svg)
        print(f"\nChart: {args.svg}")


if __name__ == "__main__":
    main()
