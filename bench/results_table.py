#!/usr/bin/env python3
"""Turns the JSON of a zx8_bench run into the Markdown table of docs/performance.md.

Each operation is printed with the median of its repetitions (or its one run), its heap
allocations per operation, and beside it the reference of the same run: for an operation
registered with its MD5 work, that work done by the plug-in's MD5 and by OpenSSL's; for
the plug-in's MD5, OpenSSL's MD5 of the same bytes. The ratio is operation / reference.
"""

import json
import sys


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        name = b.get("run_name", b["name"])
        scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        runs[name] = {"time": b["real_time"] * scale, "allocs": b.get("allocs/op")}
    return data.get("context", {}), runs


def ns(value):
    return f"{value:,.0f}" if value >= 100 else f"{value:.1f}"


def allocs(value):
    if value is None:
        return "–"
    return f"{value:.0f}" if abs(value - round(value)) < 0.05 else f"{value:.1f}"


def row(name, runs, references):
    run = runs[name]
    cells = [f"`{name}`", ns(run["time"]), allocs(run["allocs"])]
    for ref in references:
        if ref in runs:
            t = runs[ref]["time"]
            cells += [ns(t), f"{run['time'] / t:.2f}×"]
        else:
            cells += ["–", "–"]
    return "| " + " | ".join(cells) + " |"


def main():
    context, runs = load(sys.argv[1])
    print(f"Run of {context.get('date', '?')} on {context.get('host_name', '?')}, "
          f"{context.get('num_cpus', '?')} CPUs at {context.get('mhz_per_cpu', '?')} MHz")
    print()
    print("| MD5 of | Plug-in `MD5Hex` (ns) | Allocations | OpenSSL `MD5_Init/Update/Final` (ns) | Ratio "
          "| OpenSSL `EVP_Digest` (ns) | Ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name in runs:
        if name.startswith("MD5/Hex/"):
            size = name.rsplit("/", 1)[1]
            print(row(name, runs, [f"OpenSSL/MD5_InitUpdateFinal/{size}", f"OpenSSL/EVP_Digest/{size}"]))
    print()
    print("| Operation | Time (ns) | Allocations | Its MD5 work, plug-in's MD5 (ns) | Ratio "
          "| Its MD5 work, OpenSSL's (ns) | Ratio |")
    print("|---|---:|---:|---:|---:|---:|---:|")
    for name in runs:
        if "/ref:" in name or name.startswith(("OpenSSL/", "MD5/")):
            continue
        print(row(name, runs, [f"{name}/ref:MD5", f"{name}/ref:OpenSSL"]))


if __name__ == "__main__":
    main()
