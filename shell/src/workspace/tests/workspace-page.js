"use strict";
// A workspace document in jsdom, with INIT_SCRIPT and the two evaluation texts as the shell builds them.

const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { createRequire } = require("node:module");
const { JSDOM } = require("jsdom");

const INIT_SCRIPT = fs.readFileSync(path.join(__dirname, "../init_script.js"), "utf8");
const requestCloseScript = (nonce) => `${INIT_SCRIPT}\nwindow.SorviDesktop.requestClose(${JSON.stringify(nonce)});`;
const SHOW_UPDATE_SCRIPT = `${INIT_SCRIPT}\nwindow.SorviDesktop.showUpdate();`;

const MODULES = [
  "SorviImports",
  "SorviEvidence",
  "SorviDocuments",
  "SorviIntegrations",
  "SorviAccess",
  "SorviPending",
  "SorviChart",
  "SorviTax",
  "SorviInvestments",
  "SorviFamily",
  "SorviPortfolio",
  "SorviAssistant",
  "SorviBooks",
];

// jsdom does not load other documents; the script's navigations are recorded here instead, as the shell's
// navigation callback would see them (it refuses them all, so the document stays).
const jsdomRequire = createRequire(require.resolve("jsdom"));
const { serializeURL } = jsdomRequire("whatwg-url");
const LocationImpl = require("jsdom/lib/jsdom/living/window/Location-impl.js").implementation;
const navigations = new WeakMap();
LocationImpl.prototype._locationObjectNavigate = function (url) {
  navigations.get(this._relevantDocument._defaultView)?.push(serializeURL(url));
};

const NONCE = "AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde";

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

class WorkspacePage {
  constructor(html = "<!doctype html><html><head><title>Sorvi</title></head><body><main>app</main></body></html>",
    runScripts = "outside-only") {
    this.dom = new JSDOM(html, { url: "https://app.sorvi.test/app", runScripts });
    this.window = this.dom.window;
    this.document = this.window.document;
    this.navigations = [];
    navigations.set(this.window, this.navigations);
  }

  // A loaded document, its readyState "complete", with a fetch of its own that the script will wrap.
  static async open({ fetch = true } = {}) {
    const page = new WorkspacePage();
    await new Promise((resolve) => page.window.addEventListener("load", resolve));
    if (fetch) page.installFetch();
    return page;
  }

  // The page's fetch: each call is kept with its arguments and answered when the test says so.
  installFetch() {
    this.fetches = [];
    this.window.fetch = (input, options) => {
      const call = { input, options, ...deferred() };
      this.fetches.push(call);
      return call.promise;
    };
    this.pageFetch = this.window.fetch;
  }

  run(text) {
    return this.window.eval(text);
  }

  init() {
    this.run(INIT_SCRIPT);
    return this;
  }

  // The answer sent for one close challenge, or null when the script sent none.
  requestClose(nonce = NONCE) {
    const before = this.navigations.length;
    this.run(requestCloseScript(nonce));
    assert.ok(this.navigations.length - before <= 1, "at most one navigation per challenge");
    const address = this.navigations[before];
    if (address === undefined) return null;
    const prefix = `sorvi-desktop://close/${nonce}/`;
    assert.ok(address.startsWith(prefix), address);
    return address.slice(prefix.length);
  }

  // Puts module objects and hooks on the page that write what is asked of them into log.
  hooks(log, { busy = {}, unsaved = {}, workspaceBusy, captureDraft = true, readyState = "complete" } = {}) {
    const { window } = this;
    for (const name of MODULES) {
      window[name] = {
        isBusy() {
          log.push(`${name}.isBusy`);
          assert.equal(this, window[name], "a hook is called on its module");
          return busy[name];
        },
        hasUnsavedContent() {
          log.push(`${name}.hasUnsavedContent`);
          return unsaved[name];
        },
      };
    }
    if (captureDraft) window.SorviAssistant.captureDraft = () => log.push("captureDraft");
    if (workspaceBusy !== undefined)
      window.workspaceBusy = () => {
        log.push("workspaceBusy");
        return workspaceBusy;
      };
    Object.defineProperty(this.document, "readyState", {
      configurable: true,
      get() {
        log.push("readyState");
        return readyState;
      },
    });
    window.addEventListener("beforeunload", () => log.push("beforeunload"));
    window.confirm = (text) => {
      log.push(`confirm: ${text}`);
      return false;
    };
  }
}

module.exports = { INIT_SCRIPT, MODULES, NONCE, SHOW_UPDATE_SCRIPT, WorkspacePage, requestCloseScript };
