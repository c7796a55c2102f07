#!/usr/bin/env python3
"""Not a test: instructions per address of moldura_url_throughput under callgrind, a figure that the other
work on a shared machine does not move. The driver runs twice, with one pass and with three over the
addresses; the difference, over the addresses of two passes, leaves out reading the file and starting up.

    python3 bench/url_instructions.py [--driver build/default/moldura/moldura_url_throughput]
"""

import argparse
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


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--driver", default=str(HERE.parent / "build/default/moldura/moldura_url_throughput"))
    parser.add_argument("--addresses", default=str(HERE / "data/service_addresses.txt"))
    args = parser.parse_args()
    count = sum(1 for line in open(args.addresses, encoding="utf-8") if line.strip())
    # The driver makes one untimed pass before the timed ones.
    one, three = instructions(args.driver, args.addresses, 1), instructions(args.driver, args.addresses, 3)
    print(f"{(three - one) / (2 * count):.0f} instructions an address ({count} addresses)")


if __name__ == "__main__":
    main()
