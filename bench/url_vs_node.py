#!/usr/bin/env python3
"""Not a test: URL parsing throughput of moldura::Url::parse against Node's URL.parse on the same addresses.

Two rows: the generated service addresses (bench/data/service_addresses.txt) and the inputs of the Web
Platform Tests table (moldura/tests/url/data/urltestdata.json), each against its base. For each row the C++
driver (moldura_url_throughput) and bench/url_throughput.js run in alternation, several rounds each; the
script prints the min, median and max time an address of both sides and the ratio of their median
throughputs. Node's URL is built on the fastest C++ WHATWG parser, which neither Debian nor the npm registry
packages as a library of its own, so Node's URL.parse is the peer. Both sides print how many addresses parsed
and the total length of their hrefs; a difference is reported, since the two would then not be doing the same
work. With valgrind at hand, the instructions an address of the C++ side follow (bench/url_instructions.py),
a figure that the other work on a shared machine does not move.

    python3 bench/url_vs_node.py [--driver build/default/moldura/moldura_url_throughput] [--rounds 11]
"""

import argparse
import json
import pathlib
import shutil
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

import url_instructions  # noqa: E402


def run(command):
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(output)


def ns_an_address(result):
    return result["ns"] / result["addresses"]


def measure(args, name, addresses, repetitions):
    sides = {
        "moldura": [args.driver, addresses, str(repetitions)],
        "node": [args.node, str(HERE / "url_throughput.js"), addresses, str(repetitions)],
    }
    times = {side: [] for side in sides}
    results = {}
    for round_number in range(args.rounds):
        # The order alternates too, so that neither side always runs on the warmer machine.
        order = list(sides) if round_number % 2 == 0 else list(reversed(sides))
        for side in order:
            result = run(sides[side])
            results[side] = result
            times[side].append(ns_an_address(result))

    if (results["moldura"]["parsed"], results["moldura"]["href_bytes"]) != (
            results["node"]["parsed"], results["node"]["href_bytes"]):
        print(f"warning: the two sides disagree on {name}: moldura {results['moldura']}, node {results['node']}",
              file=sys.stderr)
    count = results["moldura"]["addresses"] // repetitions
    print(f"{name}: {count} addresses, {repetitions} passes a run, {args.rounds} runs each, in alternation")
    for side in sides:
        print(f"  {side:8} ns an address: min {min(times[side]):7.1f}  median {statistics.median(times[side]):7.1f}"
              f"  max {max(times[side]):7.1f}")
    ratio = statistics.median(times["node"]) / statistics.median(times["moldura"])
    print(f"  ratio    {ratio:.2f}x the throughput of Node's URL.parse")
    if args.instructions and shutil.which("valgrind"):
        print(f"  moldura  {url_instructions.instructions_an_address(args.driver, addresses):.0f} instructions an "
              "address")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=str(HERE.parent / "build/default/moldura/moldura_url_throughput"))
    parser.add_argument("--addresses", default=str(HERE / "data/service_addresses.txt"))
    parser.add_argument("--table", default=str(HERE.parent / "moldura/tests/url/data/urltestdata.json"))
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--repetitions", type=int, default=20)
    parser.add_argument("--table-repetitions", type=int, default=200)
    parser.add_argument("--node", default="node")
    parser.add_argument("--no-instructions", dest="instructions", action="store_false")
    args = parser.parse_args()

    measure(args, "service addresses", args.addresses, args.repetitions)
    measure(args, "the Web Platform Tests table's inputs", args.table, args.table_repetitions)


if __name__ == "__main__":
    main()
