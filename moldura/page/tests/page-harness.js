"use strict";
// Bundles a page module the way the page build does and runs it in a jsdom window that has a fake bridge.

const path = require("node:path");
const esbuild = require("esbuild");
const { JSDOM } = require("jsdom");
const { FakeBridge } = require("./fake-bridge.js");

const root = path.resolve(__dirname, "../../..");

// The page build's own settings (package.json, "build:page"): one self-contained ES module.
function bundle(entry, options = {}) {
  const result = esbuild.buildSync({
    entryPoints: [path.join(root, entry)],
    bundle: true,
    format: "esm",
    target: "es2020",
    write: false,
    metafile: true,
    logLevel: "silent",
    ...options,
  });
  const [output] = result.outputFiles;
  const [meta] = Object.values(result.metafile.outputs);
  return { code: output.text, imports: meta.imports, exports: meta.exports };
}

// A module body runs in strict mode, in a scope of its own and with `this` undefined: a strict function called
// without a receiver gives the bundle the same.
function asModule(code) {
  return `(function () {\n"use strict";\n${code}\n}).call(undefined);`;
}

// The page's exports, for tests of the page-side interface itself: an immediately invoked bundle whose value is the
// module namespace.
function exportsOf(entry) {
  const { code } = bundle(entry, { format: "iife", globalName: "namespace" });
  return `(function () {\n"use strict";\n${code}\nreturn namespace;\n}).call(undefined)`;
}

const EMPTY_PAGE = "<!doctype html><html><head></head><body></body></html>";

function openWindow({ html = EMPTY_PAGE, url = "moldura://localhost/index.html", bridge = new FakeBridge() } = {}) {
  const dom = new JSDOM(html, { url, runScripts: "outside-only" });
  const { window } = dom;
  if (bridge) window.webkit = { messageHandlers: { moldura: bridge } };
  return { dom, window, bridge };
}

module.exports = { bundle, asModule, exportsOf, openWindow, root };
