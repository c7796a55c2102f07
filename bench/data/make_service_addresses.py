#!/usr/bin/env python3
"""Writes service_addresses.txt: the addresses the URL benchmarks parse, generated from a fixed seed.

One address a line. A relative reference is followed by a tab and the base it is read against. The mix is the
one the program meets: the service's own pages, documents and queries, links to other sites, percent-escapes
and raw UTF-8, international domain names, ports, user information, IP hosts and relative references.

Run it again only to change the mix: python3 bench/data/make_service_addresses.py > bench/data/service_addresses.txt
"""

import random
import string

SEED = 20261216
COUNT = 12000

SERVICE = "app.sorvi.com.br"
BASES = [
    "https://app.sorvi.com.br/app/documents/list?page=2#top",
    "https://app.sorvi.com.br/desktop/connect",
    "https://other.example/a/b/c.html?x=1",
    "http://192.168.0.10:8080/status/",
]
SERVICE_PATHS = ["/app", "/desktop/devices", "/desktop/connect", "/conta", "/welcome", "/oauth/authorize",
                 "/api/document", "/api/tax-dec", "/api/book-export", "/api/library-document"]
WORDS = ["documents", "download", "reports", "year", "clients", "settings", "files", "export", "view", "edit",
         "archive", "tax", "books", "pending", "search", "help", "profile"]
OTHER_HOSTS = ["www.example.com", "docs.example.org", "gov.example.br", "cdn.example.net", "Portal.Example.COM",
               "login.example.com.br", "news.example.io", "maps.example.com", "example.com", "a.b.example.co.uk"]
IDN_HOSTS = ["münchen.example", "café.example.fr", "são-paulo.example.br", "東京.example.jp", "xn--mnchen-3ya.example",
             "ÁRVORE.example.br", "español.example.es", "ação.example.com.br", "xn--caf-dma.example.fr"]
IP_HOSTS = ["192.168.0.10", "10.0.0.1", "127.0.0.1", "[::1]", "[2001:db8::7]", "172.16.4.20", "0x7f.1"]
ESCAPED = ["caf%C3%A9", "relat%C3%B3rio", "a%20b", "nota fiscal", "ação", "100%25", "%7Euser", "x%2Fy", "résumé"]


def token(rng, length):
    return "".join(rng.choice(string.ascii_letters + string.digits + "-_") for _ in range(length))


def segment(rng):
    roll = rng.random()
    if roll < 0.12:
        return rng.choice(ESCAPED)
    if roll < 0.30:
        return str(rng.randrange(1, 100000))
    return rng.choice(WORDS)


def path(rng, depth):
    return "".join("/" + segment(rng) for _ in range(depth))


def query(rng):
    pairs = []
    for _ in range(rng.randrange(1, 4)):
        value = rng.choice([str(rng.randrange(1000)), rng.choice(WORDS), token(rng, 6), "a b", "s%C3%A3o"])
        pairs.append(rng.choice(["q", "page", "sort", "id", "ref", "lang"]) + "=" + value)
    return "?" + "&".join(pairs)


def suffix(rng):
    text = ""
    if rng.random() < 0.35:
        text += query(rng)
    if rng.random() < 0.12:
        text += "#" + rng.choice(WORDS)
    return text


def service_address(rng):
    roll = rng.random()
    scheme = "HTTPS" if roll < 0.03 else "https"
    host = "App.Sorvi.com.br" if roll < 0.06 else SERVICE
    if rng.random() < 0.4:
        where = rng.choice(SERVICE_PATHS)
    else:
        where = "/app" + path(rng, rng.randrange(1, 4))
    return f"{scheme}://{host}{where}{suffix(rng)}"


def other_site(rng):
    return f"https://{rng.choice(OTHER_HOSTS)}{path(rng, rng.randrange(0, 4)) or '/'}{suffix(rng)}"


def idn_site(rng):
    return f"https://{rng.choice(IDN_HOSTS)}{path(rng, rng.randrange(1, 3))}{suffix(rng)}"


def with_port(rng):
    port = rng.choice(["8443", "443", "8080", "3000", "80"])
    scheme = rng.choice(["https", "http"])
    return f"{scheme}://{rng.choice([SERVICE] + OTHER_HOSTS)}:{port}{path(rng, rng.randrange(1, 3))}{suffix(rng)}"


def with_user_info(rng):
    user = rng.choice(["user", "ana.souza", "dev", "a%40b"])
    password = rng.choice(["", ":secret", ":p%40ss", ":"])
    return f"https://{user}{password}@{rng.choice([SERVICE] + OTHER_HOSTS)}{path(rng, 2)}"


def ip_host(rng):
    port = rng.choice(["", ":8080", ":3000"])
    return f"http://{rng.choice(IP_HOSTS)}{port}{path(rng, rng.randrange(1, 3))}{suffix(rng)}"


def relative(rng):
    roll = rng.random()
    if roll < 0.3:
        text = path(rng, rng.randrange(1, 4))
    elif roll < 0.5:
        text = "../" + segment(rng) + "/" + segment(rng)
    elif roll < 0.6:
        text = query(rng)
    elif roll < 0.7:
        text = "#" + rng.choice(WORDS)
    elif roll < 0.8:
        text = "//" + rng.choice(OTHER_HOSTS) + path(rng, 2)
    else:
        text = segment(rng) + "/" + segment(rng) + ".html" + suffix(rng)
    return text + "\t" + rng.choice(BASES)


KINDS = [(service_address, 40), (other_site, 20), (idn_site, 6), (with_port, 8), (with_user_info, 4),
         (ip_host, 6), (relative, 16)]


def main():
    rng = random.Random(SEED)
    makers = [maker for maker, weight in KINDS for _ in range(weight)]
    for _ in range(COUNT):
        print(rng.choice(makers)(rng))


if __name__ == "__main__":
    main()
