"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const {
  INIT_SCRIPT,
  MODULES,
  NONCE,
  SHOW_UPDATE_SCRIPT,
  WorkspacePage,
  requestCloseScript,
} = require("./workspace-page.js");

const QUESTION =
  "Há alterações ou arquivos selecionados ainda não enviados. Deseja descartá-los e fechar a Sorvi?";
const TITLE = "Atualização pronta. Abrir opções para reiniciar e atualizar a Sorvi.";

test("the script text ends every line, the last one too, with CR LF", () => {
  assert.ok(INIT_SCRIPT.endsWith("\r\n"));
  assert.equal(INIT_SCRIPT.replace(/\r\n/g, "").search(/[\r\n]/), -1, "no lone CR or LF");
});

test("the fetch wrapper counts writing requests of any method name and letter case", async () => {
  const url = "https://app.sorvi.test/api/items";
  const cases = [
    { name: "text, no options", input: url, options: undefined, counted: false },
    { name: "GET", input: url, options: { method: "GET" }, counted: false },
    { name: "get", input: url, options: { method: "get" }, counted: false },
    { name: "head", input: url, options: { method: "head" }, counted: false },
    { name: "OPTIONS", input: url, options: { method: "OPTIONS" }, counted: false },
    { name: "empty method", input: url, options: { method: "" }, counted: false },
    { name: "POST", input: url, options: { method: "POST" }, counted: true },
    { name: "post", input: url, options: { method: "post" }, counted: true },
    { name: "Put", input: url, options: { method: "Put" }, counted: true },
    { name: "patch", input: url, options: { method: "patch" }, counted: true },
    { name: "another name", input: url, options: { method: "PROPFIND" }, counted: true },
    { name: "request DELETE, no options", input: () => new Request(url, { method: "DELETE" }), counted: true },
    { name: "request GET", input: () => new Request(url), counted: false },
    { name: "options win over the request", input: () => new Request(url), options: { method: "post" }, counted: true },
    {
      name: "options win, reading",
      input: () => new Request(url, { method: "POST" }),
      options: { method: "GET" },
      counted: false,
    },
  ];
  for (const c of cases) {
    const page = (await WorkspacePage.open()).init();
    const input = typeof c.input === "function" ? c.input() : c.input;
    const result = page.window.fetch(input, c.options);
    const [call] = page.fetches;
    assert.equal(call.input, input, c.name);
    assert.equal(call.options, c.options, c.name);
    if (!c.counted) assert.equal(result, call.promise, `${c.name}: a reading request's result is untouched`);
    assert.equal(page.requestClose(), c.counted ? "busy" : "allow", c.name);
  }
});

test("a writing request counts until its promise settles either way, and its outcome is passed on", async () => {
  const page = (await WorkspacePage.open()).init();
  const response = { status: 201 };
  const failure = new TypeError("Failed to fetch");
  const first = page.window.fetch("/a", { method: "POST" });
  const second = page.window.fetch("/b", { method: "DELETE" });
  assert.equal(page.requestClose(), "busy");

  page.fetches[0].resolve(response);
  assert.equal(await first, response);
  assert.equal(page.requestClose(), "busy", "one write is still on its way");

  page.fetches[1].reject(failure);
  await assert.rejects(second, (thrown) => thrown === failure);
  assert.equal(page.requestClose(), "allow");

  // Never below zero: more settled promises than writes would show up as a busy answer here.
  page.window.fetch("/c", { method: "PUT" });
  assert.equal(page.requestClose(), "busy");
});

test("a fetch that throws at once leaves the count as it was and throws on", async () => {
  const page = await WorkspacePage.open({ fetch: false });
  const failure = new TypeError("bad init");
  page.window.fetch = () => {
    throw failure;
  };
  page.init();
  assert.throws(() => page.window.fetch("/x", { method: "POST" }), (thrown) => thrown === failure);
  assert.equal(page.requestClose(), "allow");
});

test("without a fetch of the page no wrapper is put in place", async () => {
  const page = await WorkspacePage.open({ fetch: false });
  page.init();
  assert.equal(page.window.fetch, undefined);
  assert.equal(page.requestClose(), "allow");
});

test("the script runs once per document: evaluating it again keeps the wrapper and the count", async () => {
  const page = (await WorkspacePage.open()).init();
  const wrapper = page.window.fetch;
  const object = page.window.SorviDesktop;
  assert.notEqual(wrapper, page.pageFetch);
  page.window.fetch("/a", { method: "POST" });
  assert.equal(page.requestClose(), "busy");
  page.run(INIT_SCRIPT);
  assert.equal(page.window.fetch, wrapper, "no second wrapper");
  assert.equal(page.window.SorviDesktop, object);
  assert.equal(page.requestClose(), "busy", "the count was not reset");
  page.fetches[0].resolve({});
  await new Promise(setImmediate);
  assert.equal(page.requestClose(), "allow");
  assert.equal(page.fetches.length, 1);
});

test("an evaluation text defines the page object where the script has not run yet", async () => {
  const page = await WorkspacePage.open();
  assert.equal(page.window.SorviDesktop, undefined);
  assert.equal(page.requestClose(), "allow");
  assert.equal(typeof page.window.SorviDesktop.requestClose, "function");

  const other = await WorkspacePage.open();
  other.run(SHOW_UPDATE_SCRIPT);
  assert.ok(other.document.getElementById("sorvi-desktop-update"));
});

test("a page that already holds a truthy SorviDesktop is left alone", async () => {
  const page = await WorkspacePage.open();
  const own = { mine: true };
  page.window.SorviDesktop = own;
  page.init();
  assert.equal(page.window.SorviDesktop, own);
  assert.equal(page.window.fetch, page.pageFetch, "no wrapper");
});

test("the busy test asks in order and stops at the first that holds", async () => {
  const busyModules = MODULES.map((name) => `${name}.isBusy`);
  const cases = [
    { name: "pending write", write: true, answer: "busy", log: [] },
    { name: "loading", readyState: "loading", answer: "busy", log: ["readyState"] },
    { name: "interactive", readyState: "interactive", answer: "busy", log: ["readyState"] },
    {
      name: "second module busy",
      busy: { SorviEvidence: 1 },
      answer: "busy",
      log: ["readyState", "SorviImports.isBusy", "SorviEvidence.isBusy"],
    },
    { name: "last module busy", busy: { SorviBooks: "yes" }, answer: "busy", log: ["readyState", ...busyModules] },
    {
      name: "workspaceBusy",
      workspaceBusy: true,
      answer: "busy",
      log: ["readyState", ...busyModules, "workspaceBusy"],
    },
    {
      name: "nothing busy, nothing unsaved",
      workspaceBusy: 0,
      answer: "allow",
      log: [
        "readyState",
        ...busyModules,
        "workspaceBusy",
        "captureDraft",
        "beforeunload",
        ...MODULES.map((name) => `${name}.hasUnsavedContent`),
      ],
    },
  ];
  for (const c of cases) {
    const page = (await WorkspacePage.open()).init();
    const log = [];
    page.hooks(log, c);
    if (c.write) page.window.fetch("/save", { method: "POST" });
    assert.equal(page.requestClose(), c.answer, c.name);
    assert.deepEqual(log, c.log, c.name);
  }
});

test("unsaved work: a cancelled beforeunload or a module's word opens the dialog", async () => {
  const cases = [
    { name: "listener cancels, user declines", cancel: true, confirm: false, answer: "cancel", askedModules: [] },
    { name: "listener cancels, user confirms", cancel: true, confirm: true, answer: "allow", askedModules: [] },
    {
      name: "module reports unsaved content",
      unsaved: { SorviTax: true },
      confirm: false,
      answer: "cancel",
      askedModules: MODULES.slice(0, MODULES.indexOf("SorviTax") + 1),
    },
    { name: "nothing unsaved", answer: "allow", askedModules: MODULES, noDialog: true },
  ];
  for (const c of cases) {
    const page = (await WorkspacePage.open()).init();
    const log = [];
    page.hooks(log, c);
    let event;
    page.window.addEventListener("beforeunload", (e) => {
      event = e;
      if (c.cancel) e.preventDefault();
    });
    page.window.confirm = (text) => {
      log.push(`confirm: ${text}`);
      return c.confirm;
    };
    assert.equal(page.requestClose(), c.answer, c.name);
    assert.equal(event.type, "beforeunload");
    assert.ok(event.cancelable && !event.bubbles, "a cancelable event that does not bubble");
    assert.equal(event.constructor.name, "Event", "a plain event");
    const asked = log.filter((l) => l.endsWith(".hasUnsavedContent")).map((l) => l.split(".")[0]);
    assert.deepEqual(asked, c.askedModules, c.name);
    assert.deepEqual(log.filter((l) => l.startsWith("confirm")), c.noDialog ? [] : [`confirm: ${QUESTION}`], c.name);
    assert.ok(log.indexOf("captureDraft") < log.indexOf("beforeunload"), "the draft is captured before the test");
  }
});

test("a hook that throws, or is there but cannot be called, cancels and the answer is still sent", async () => {
  const boom = () => {
    throw new Error("hook failed");
  };
  const cases = [
    { name: "isBusy throws", set: (w) => (w.SorviChart.isBusy = boom) },
    { name: "isBusy not callable", set: (w) => (w.SorviChart.isBusy = "yes") },
    { name: "workspaceBusy throws", set: (w) => (w.workspaceBusy = boom) },
    { name: "captureDraft throws", set: (w) => (w.SorviAssistant.captureDraft = boom) },
    { name: "captureDraft not callable", set: (w) => (w.SorviAssistant.captureDraft = 5) },
    { name: "hasUnsavedContent throws", set: (w) => (w.SorviBooks.hasUnsavedContent = boom) },
    { name: "confirm throws", set: (w) => {
      w.SorviBooks.hasUnsavedContent = () => true;
      w.confirm = boom;
    } },
  ];
  for (const c of cases) {
    const page = (await WorkspacePage.open()).init();
    page.hooks([]);
    c.set(page.window);
    assert.equal(page.requestClose(), "cancel", c.name);
  }
});

test("absent hooks count as no: missing modules, null members, a workspaceBusy that is no function", async () => {
  const page = (await WorkspacePage.open()).init();
  page.window.SorviImports = null;
  page.window.SorviTax = { isBusy: null, hasUnsavedContent: undefined };
  page.window.SorviAssistant = {};
  page.window.workspaceBusy = true;
  page.window.confirm = () => assert.fail("no dialog without unsaved work");
  assert.equal(page.requestClose(), "allow");
});

test("only a nonce of 43 URL-safe base64 characters gets an answer", async () => {
  const cases = [
    { nonce: NONCE, answered: true },
    { nonce: "-".repeat(43), answered: true },
    { nonce: "_".repeat(43), answered: true },
    { nonce: NONCE.slice(1), answered: false },
    { nonce: `${NONCE}A`, answered: false },
    { nonce: `${NONCE.slice(1)}+`, answered: false },
    { nonce: `${NONCE.slice(1)}/`, answered: false },
    { nonce: `${NONCE.slice(1)}=`, answered: false },
    { nonce: `${NONCE.slice(1)} `, answered: false },
    { nonce: `${NONCE.slice(1)}é`, answered: false },
    { nonce: `${NONCE}\n`, answered: false },
    { nonce: "", answered: false },
  ];
  for (const { nonce, answered } of cases) {
    const page = (await WorkspacePage.open()).init();
    page.run(requestCloseScript(nonce));
    assert.deepEqual(page.navigations, answered ? [`sorvi-desktop://close/${nonce}/allow`] : [], JSON.stringify(nonce));
  }

  // Not a text at all: taken as text, it fails the pattern.
  const page = (await WorkspacePage.open()).init();
  page.window.SorviDesktop.requestClose(12345);
  page.window.SorviDesktop.requestClose();
  assert.deepEqual(page.navigations, []);
});

test("the close answer goes to sorvi-desktop://close/<nonce>/<answer> for each outcome", async () => {
  for (const answer of ["allow", "busy", "cancel"]) {
    const page = (await WorkspacePage.open()).init();
    if (answer === "busy") page.window.workspaceBusy = () => true;
    if (answer === "cancel") page.window.addEventListener("beforeunload", (e) => e.preventDefault());
    page.window.confirm = () => false;
    page.run(requestCloseScript(NONCE));
    assert.deepEqual(page.navigations, [`sorvi-desktop://close/${NONCE}/${answer}`]);
  }
});

test("the page object is frozen and can be neither replaced, deleted nor redefined", async () => {
  const page = (await WorkspacePage.open()).init();
  const { window } = page;
  const descriptor = Object.getOwnPropertyDescriptor(window, "SorviDesktop");
  assert.deepEqual(
    { writable: descriptor.writable, enumerable: descriptor.enumerable, configurable: descriptor.configurable },
    { writable: false, enumerable: false, configurable: false },
  );
  const object = descriptor.value;
  assert.ok(Object.isFrozen(object));
  assert.deepEqual(Object.keys(object), ["requestClose", "showUpdate"]);
  const original = object.requestClose;
  window.eval(`
    window.SorviDesktop = { requestClose() {} };
    delete window.SorviDesktop;
    window.SorviDesktop.requestClose = function () {};
    window.SorviDesktop.extra = 1;
    delete window.SorviDesktop.showUpdate;
  `);
  assert.throws(() => window.eval('"use strict"; window.SorviDesktop = {};'), window.TypeError);
  assert.throws(() => window.eval('Object.defineProperty(window, "SorviDesktop", { value: {} })'), window.TypeError);
  assert.equal(window.SorviDesktop, object);
  assert.equal(object.requestClose, original);
  assert.deepEqual(Object.keys(object), ["requestClose", "showUpdate"]);
});

test("showUpdate adds one notice per document", async () => {
  const page = await WorkspacePage.open();
  page.run(SHOW_UPDATE_SCRIPT);
  page.run(SHOW_UPDATE_SCRIPT);
  page.window.SorviDesktop.showUpdate();
  assert.equal(page.document.querySelectorAll("#sorvi-desktop-update").length, 1);
  assert.equal(page.document.body.lastElementChild.id, "sorvi-desktop-update", "appended at the end of the body");
});

test("showUpdate before the body exists waits for DOMContentLoaded, once however often it is called", async () => {
  const early = `${SHOW_UPDATE_SCRIPT}\nwindow.SorviDesktop.showUpdate();\nwindow.early = document.body;`;
  const page = new WorkspacePage(
    `<!doctype html><html><head><script>${early}</script></head><body><main>app</main><footer></footer></body></html>`,
    "dangerously",
  );
  assert.equal(page.window.early, null, "the script ran before the body existed");
  await new Promise((resolve) => page.document.addEventListener("DOMContentLoaded", resolve));
  await new Promise(setImmediate);
  const notices = page.document.querySelectorAll("#sorvi-desktop-update");
  assert.equal(notices.length, 1);
  assert.equal(page.document.body.lastElementChild, notices[0]);
});

test("the notice: a round button with label, style and icon, whose click asks for the control window", async () => {
  const page = await WorkspacePage.open();
  page.run(SHOW_UPDATE_SCRIPT);
  const { document } = page;
  const button = document.getElementById("sorvi-desktop-update");
  assert.equal(button.tagName, "BUTTON");
  assert.equal(button.getAttribute("type"), "button");
  assert.equal(button.title, TITLE);
  assert.equal(button.getAttribute("aria-label"), TITLE);
  assert.equal(button.textContent, "");
  assert.equal(button.children.length, 1);

  // The style as the CSS engine holds it, compared with the same properties set in the same order.
  const reference = document.createElement("button");
  const style = [
    ["position", "fixed"],
    ["bottom", "16px"],
    ["right", "16px"],
    ["zIndex", "10000"],
    ["width", "40px"],
    ["height", "40px"],
    ["minWidth", "40px"],
    ["minHeight", "40px"],
    ["padding", "0"],
    ["border", "0"],
    ["borderRadius", "50%"],
    ["background", "#2f80ed"],
    ["color", "#fff"],
    ["display", "grid"],
    ["placeItems", "center"],
    ["cursor", "pointer"],
    ["boxShadow", "0 2px 8px #0003"],
  ];
  for (const [name, value] of style) reference.style[name] = value;
  assert.equal(button.getAttribute("style"), reference.getAttribute("style"));

  const svg = "http://www.w3.org/2000/svg";
  const icon = button.firstElementChild;
  assert.equal(icon.namespaceURI, svg);
  assert.equal(icon.localName, "svg");
  assert.deepEqual(
    [...icon.attributes].map((a) => [a.name, a.value]),
    [
      ["viewBox", "0 0 24 24"],
      ["width", "20"],
      ["height", "20"],
      ["fill", "none"],
      ["stroke", "currentColor"],
      ["stroke-width", "1.8"],
      ["stroke-linecap", "round"],
      ["stroke-linejoin", "round"],
      ["aria-hidden", "true"],
      ["focusable", "false"],
    ],
  );
  assert.equal(icon.children.length, 1);
  const path = icon.firstElementChild;
  assert.equal(path.namespaceURI, svg);
  assert.equal(path.localName, "path");
  assert.deepEqual([...path.attributes].map((a) => [a.name, a.value]), [["d", "M12 3v12m-4-4 4 4 4-4M5 15v5h14v-5"]]);

  assert.deepEqual(page.navigations, []);
  button.click();
  assert.deepEqual(page.navigations, ["sorvi-desktop://updates"]);
});

test("focusing the notice shows the light-blue outline and leaving it removes the outline", async () => {
  const page = await WorkspacePage.open();
  page.run(SHOW_UPDATE_SCRIPT);
  const button = page.document.getElementById("sorvi-desktop-update");
  const without = button.getAttribute("style");
  button.focus();
  assert.equal(page.document.activeElement, button);
  assert.equal(button.style.outline, "3px solid #a8cfff");
  assert.equal(button.style.outlineOffset, "3px");
  button.blur();
  assert.equal(button.style.outline, "");
  assert.equal(button.style.outlineOffset, "");
  assert.equal(button.getAttribute("style"), without);
});
