#!/usr/bin/env python3
"""Not a test: instructions per address of moldura_url_throughput under callgrind, a figure that the other
work on a shared machine does not move. The driver runs twice, with one pass and with three over the
addresses; the difference, over the addresses of two passes, leaves out reading the file and starting up.

    python3 bench/url_instructions.py [--driver build/default/moldura/moldura_url_throughput]
"""

import argparse
import json
import pathlib
import re
import subprocess
import tempfile

HERE = pathlib.Path(__file__).resolve().parent


def instructions(driver, addresses, passes):
    with tempfile.TemporaryDirectory() as folder:
        result = subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={folder}/callgrind.out", driver, addresses,
             str(passes)], check=True, capture_output=True, text=True)
    return int(re.search(r"refs:\s+([\d,]+)", result.stderr).group(1).replace(",", ""))


def instructions_an_address(driver, addresses):
    if addresses.endswith(".json"):
        count = sum(1 for entry in json.load(open(addresses, encoding="utf-8")) if isinstance(entry, dict))
    else:
        count = sum(1 for line in open(addresses, encoding="utf-8") if line.strip())
    # The driver makes one untimed pass before the timed ones.
    one, three = instructions(driver, addresses, 1), instructions(driver, addresses, 3)
    return (three - one) / (2 * count)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=str(HERE.parent / "build/default/moldura/moldura_url_throughput"))
    parser.add_argument("--addresses", default=str(HERE / "data/service_addresses.txt"),
                        help="an address file, or the Web Platform Tests table (.json)")
    args = parser.parse_args()
    print(f"{instructions_an_address(args.driver, args.addresses):.0f} instructions an address")


if __name__ == "__main__":
    main()
