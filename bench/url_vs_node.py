#!/usr/bin/env python3
"""Not a test: URL parsing throughput of moldura::Url::parse against Node's URL.parse on the same addresses.

Runs the C++ driver (moldura_url_throughput) and bench/url_throughput.js in alternation, several rounds each,
and prints the median throughput of both and their ratio. Both print how many addresses parsed and the total
length of their hrefs; a difference is reported, since the two would then not be doing the same work.

    python3 bench/url_vs_node.py [--driver build/default/moldura/moldura_url_throughput] [--rounds 11]
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent


def run(command):
    output = subprocess.run(command, check=True, capture_output=True, text=True).stdout
    return json.loads(output)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=str(HERE.parent / "build/default/moldura/moldura_url_throughput"))
    parser.add_argument("--addresses", default=str(HERE / "data/service_addresses.txt"))
    parser.add_argument("--rounds", type=int, default=11)
    parser.add_argument("--repetitions", type=int, default=20)
    parser.add_argument("--node", default="node")
    args = parser.parse_args()

    sides = {
        "moldura": [args.driver, args.addresses, str(args.repetitions)],
        "node": [args.node, str(HERE / "url_throughput.js"), args.addresses, str(args.repetitions)],
    }
    rates = {name: [] for name in sides}
    results = {}
    for round_number in range(args.rounds):
        # The order alternates too, so that neither side always runs on the warmer machine.
        order = list(sides) if round_number % 2 == 0 else list(reversed(sides))
        for name in order:
            result = run(sides[name])
            results[name] = result
            rates[name].append(result["addresses"] / result["ns"] * 1e9)

    if (results["moldura"]["parsed"], results["moldura"]["href_bytes"]) != (
            results["node"]["parsed"], results["node"]["href_bytes"]):
        print(f"warning: the two sides disagree: moldura {results['moldura']}, node {results['node']}",
              file=sys.stderr)
    addresses = results["moldura"]["addresses"] // args.repetitions
    print(f"{addresses} addresses, {args.repetitions} passes a run, {args.rounds} runs each, in alternation")
    for name in sides:
        median = statistics.median(rates[name])
        print(f"{name:8} {median / 1e6:7.3f} M addresses/s  {1e9 / median:7.1f} ns an address  "
              f"(runs: {', '.join(f'{rate / 1e6:.2f}' for rate in rates[name])})")
    ratio = statistics.median(rates["moldura"]) / statistics.median(rates["node"])
    print(f"ratio    {ratio:.2f}x Node's URL.parse")


if __name__ == "__main__":
    main()
