#!/usr/bin/env python3
"""Pairs "<comparison>/ours" with "<comparison>/baseline" in a Google Benchmark
JSON file and prints "<comparison>: ours <x> MB/s, baseline <y> MB/s, ratio <r>".
Repetitions are summarised by their median when present."""
import json
import sys


def throughput(benchmarks):
    rates = {}
    for b in benchmarks:
        name = b.get("run_name", b["name"])
        if b.get("run_type") == "aggregate" and b.get("aggregate_name") != "median":
            continue
        if "bytes_per_second" not in b:
            continue
        if b.get("run_type") == "aggregate" or name not in rates:
            rates[name] = b["bytes_per_second"] / 1e6
    return rates


def main(path):
    with open(path) as f:
        rates = throughput(json.load(f)["benchmarks"])
    for name in sorted(rates):
        if not name.endswith("/ours"):
            continue
        comparison = name[: -len("/ours")]
        baseline = rates.get(comparison + "/baseline")
        ours = rates[name]
        if baseline is None:
            print(f"{comparison}: ours {ours:.0f} MB/s, no baseline")
        else:
            print(f"{comparison}: ours {ours:.0f} MB/s, baseline {baseline:.0f} MB/s, "
                  f"ratio {ours / baseline:.2f}")


if __name__ == "__main__":
    main(sys.argv[1])
