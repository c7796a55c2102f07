"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");

// The page parses replies in its own realm; compare their content, not their prototypes.
const same = (actual, expected, message) => assert.deepEqual(plain(actual), expected, message);
const plain = (value) => (value !== null && typeof value === "object" ? JSON.parse(JSON.stringify(value)) : value);
const { FakeBridge, flush } = require("./fake-bridge.js");
const { exportsOf, openWindow } = require("./page-harness.js");

const source = exportsOf("moldura/page/index.js");

function load(options) {
  const page = openWindow(options);
  const before = Object.getOwnPropertyNames(page.window);
  page.api = page.window.eval(source);
  page.before = before;
  return page;
}

test("invoke posts the command and its payload as JSON text and settles with the reply", async () => {
  const { api, bridge } = load();
  bridge.answer("app_info", (payload) => ({ echoed: payload }));
  same(await api.invoke("app_info"), { echoed: {} });
  same(await api.invoke("app_info", { a: [1, "b"] }), { echoed: { a: [1, "b"] } });
  same(bridge.messages.slice(-1), ['{"cmd":"app_info","payload":{"a":[1,"b"]}}']);
});

test("a refusal rejects with the error value exactly as it came", async () => {
  const { api, bridge } = load();
  const cases = ["Esta operação pertence à janela local da Sorvi.", { code: 7, detail: ["x"] }, null, 0];
  for (const error of cases) {
    bridge.refuse("cmd", error);
    await assert.rejects(api.invoke("cmd"), (thrown) => {
      same(thrown, error);
      return true;
    });
  }
});

test("calls answered out of order each settle once, with their own answer", async () => {
  const { api, bridge } = load();
  const outcomes = [];
  const promises = [0, 1, 2, 3].map((n) =>
    api.invoke(`c${n}`, { n }).then(
      (value) => outcomes.push(["value", n, value]),
      (error) => outcomes.push(["error", n, error]),
    ),
  );
  const calls = [await bridge.next("c0"), await bridge.next("c1"), await bridge.next("c2"), await bridge.next("c3")];
  await calls[2].resolve("two");
  await calls[0].reject("zero");
  await calls[3].resolve(null);
  await calls[1].resolve({ one: 1 });
  await Promise.all(promises);
  same(outcomes, [
    ["value", 2, "two"],
    ["error", 0, "zero"],
    ["value", 3, null],
    ["value", 1, { one: 1 }],
  ]);
});

test("malformed replies, a handler that throws and a missing handler reject instead of throwing", async () => {
  const replies = [undefined, null, "not JSON", "{}", '{"ok":"yes","value":1}', "5", { ok: true, value: 1 }];
  for (const reply of replies) {
    const { api } = load({ bridge: { postMessage: () => Promise.resolve(reply) } });
    await assert.rejects(api.invoke("app_info"), /malformed reply to app_info/, JSON.stringify(reply));
  }

  const failure = new Error("handler gone");
  const { api } = load({
    bridge: {
      postMessage: () => {
        throw failure;
      },
    },
  });
  let promise;
  assert.doesNotThrow(() => {
    promise = api.invoke("app_info");
  });
  await assert.rejects(promise, (thrown) => thrown === failure);

  const lost = load({ bridge: null });
  await assert.rejects(lost.api.invoke("app_info"), /not available/);
  assert.equal(typeof lost.api.transformCallback(() => {}), "number");
});

test("the handler is taken once, when the module loads", async () => {
  const { api, window, bridge } = load();
  const other = new FakeBridge().answer("app_info", "other");
  bridge.answer("app_info", "first");
  window.webkit = { messageHandlers: { moldura: other } };
  assert.equal(await api.invoke("app_info"), "first");
  assert.equal(other.messages.length, 0);
});

test("callback ids are distinct random 32-bit unsigned integers", () => {
  const { api } = load();
  const ids = new Set();
  for (let i = 0; i < 2000; i++) ids.add(api.transformCallback(() => {}));
  assert.equal(ids.size, 2000);
  for (const id of ids) assert.ok(Number.isInteger(id) && id >= 0 && id <= 0xffffffff, String(id));
  // Random, not counted: a counter would give 2000 neighbours.
  const sorted = [...ids].sort((a, b) => a - b);
  assert.ok(sorted[sorted.length - 1] - sorted[0] > 2000);
});

test("a random id already in use is drawn again", () => {
  const { api, window } = load();
  const draws = [0xdeadbeef, 0xdeadbeef, 0xdeadbeef, 7];
  window.crypto.getRandomValues = (array) => {
    array[0] = draws.shift();
    return array;
  };
  assert.equal(api.transformCallback(() => {}), 0xdeadbeef);
  assert.equal(api.transformCallback(() => {}), 7);
  assert.equal(draws.length, 0);
});

test("the receive loop starts with the first callback and keeps exactly one receive outstanding", async () => {
  const { api, bridge } = load();
  bridge.answer("unrelated", 1);
  await api.invoke("unrelated");
  await flush();
  assert.equal(bridge.receives, 0, "no receive before a callback exists");

  const seen = [];
  const a = api.transformCallback((payload) => seen.push(["a", payload]));
  const b = api.transformCallback((payload) => seen.push(["b", payload]));
  await flush();
  assert.equal(bridge.receives, 1);
  same(JSON.parse(bridge.messages.find((m) => m.includes("moldura:receive"))), {
    cmd: "moldura:receive",
    payload: {},
  });

  await bridge.deliver({ callback: a, payload: 1 }, { callback: b, payload: { x: 2 } }, { callback: a, payload: 3 });
  same(seen, [["a", 1], ["b", { x: 2 }], ["a", 3]]);
  assert.equal(bridge.receives, 2, "the next receive follows the deliveries at once");
  assert.notEqual(bridge.receiver, null);

  await bridge.deliver({ callback: 12345, payload: "nobody" }, { callback: b, payload: 4 });
  same(seen.at(-1), ["b", 4]);
  assert.equal(bridge.receives, 3);
});

test("once-callbacks, unregistering and a callback that throws", async () => {
  const { api, bridge, window } = load();
  const reported = [];
  window.reportError = (failure) => reported.push(failure.message);
  const seen = [];
  const once = api.transformCallback((payload) => seen.push(["once", payload]), true);
  const gone = api.transformCallback((payload) => seen.push(["gone", payload]));
  const thrower = api.transformCallback(() => {
    throw new Error("broken handler");
  });
  const kept = api.transformCallback((payload) => seen.push(["kept", payload]));
  api.unregisterCallback(gone);

  await bridge.deliver(
    { callback: once, payload: 1 },
    { callback: gone, payload: 2 },
    { callback: thrower, payload: 3 },
    { callback: kept, payload: 4 },
    { callback: once, payload: 5 },
  );
  same(seen, [["once", 1], ["kept", 4]]);
  same(reported, ["broken handler"]);
  await bridge.deliver({ callback: kept, payload: 6 });
  same(seen.at(-1), ["kept", 6], "the loop goes on after a callback has thrown");
});

test("a refused receive stops the loop for good", async () => {
  const { api, bridge } = load();
  const seen = [];
  const id = api.transformCallback((payload) => seen.push(payload));
  await bridge.deliver({ callback: id, payload: "before" });
  assert.equal(bridge.receives, 2);

  await bridge.refuseReceive();
  api.transformCallback(() => {});
  await flush();
  assert.equal(bridge.receives, 2, "no receive after the refusal, not even for a new callback");
  same(seen, ["before"]);
});

test("the page-side interface puts nothing on window and its classes are frozen", () => {
  const { api, window, before } = load();
  same(Object.getOwnPropertyNames(window), before);
  same(Object.keys(api).sort(), [
    "Channel",
    "Resource",
    "Update",
    "check",
    "invoke",
    "listen",
    "relaunch",
    "transformCallback",
    "unregisterCallback",
  ]);
  for (const name of ["Channel", "Resource", "Update"]) {
    assert.ok(Object.isFrozen(api[name]), name);
    assert.ok(Object.isFrozen(api[name].prototype), `${name}.prototype`);
  }
});
