"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");

// The page parses replies in its own realm; compare their content, not their prototypes.
const same = (actual, expected, message) => assert.deepEqual(plain(actual), expected, message);
const plain = (value) => (value !== null && typeof value === "object" ? JSON.parse(JSON.stringify(value)) : value);
const { flush } = require("./fake-bridge.js");
const { exportsOf, openWindow } = require("./page-harness.js");

const source = exportsOf("moldura/page/index.js");

function load() {
  const page = openWindow();
  page.api = page.window.eval(source);
  return page;
}

const channelId = (text) => Number(/^__CHANNEL__:(\d+)$/.exec(text)[1]);

test("a channel's JSON form names its callback", async () => {
  const { api, bridge } = load();
  const channel = new api.Channel();
  assert.equal(typeof channel.id, "number");
  assert.equal(JSON.stringify(channel), `"__CHANNEL__:${channel.id}"`);
  bridge.answer("carry", null);
  await api.invoke("carry", { onEvent: channel });
  assert.equal(bridge.messages.at(-1), `{"cmd":"carry","payload":{"onEvent":"__CHANNEL__:${channel.id}"}}`);
});

test("a channel hands its messages on in index order and ends with the end marker", async () => {
  const cases = [
    { name: "in order", order: [0, 1, 2, 3] },
    { name: "reversed", order: [3, 2, 1, 0] },
    { name: "shuffled", order: [2, 0, 3, 1] },
    { name: "end first", order: [3, 0, 1, 2] },
  ];
  for (const { name, order } of cases) {
    const { api, bridge } = load();
    const seen = [];
    const channel = new api.Channel((message) => seen.push(message));
    const items = [
      { index: 0, message: { event: "Started", data: {} } },
      { index: 1, message: "um" },
      { index: 2, message: 2 },
      { index: 3, end: true },
    ];
    const delivered = new Set();
    for (const index of order) {
      await bridge.deliver({ callback: channel.id, payload: items[index] });
      delivered.add(index);
      let prefix = 0;
      while (delivered.has(prefix)) prefix += 1;
      assert.equal(seen.length, Math.min(prefix, 3), `${name}: only what follows on without a gap is handed on`);
    }
    same(seen, [{ event: "Started", data: {} }, "um", 2], name);
    await bridge.deliver({ callback: channel.id, payload: { index: 4, message: "late" } });
    assert.equal(seen.length, 3, `${name}: after the end the channel hears nothing`);
  }
});

test("a channel's onmessage can be set after construction", async () => {
  const { api, bridge } = load();
  const channel = new api.Channel();
  await bridge.deliver({ callback: channel.id, payload: { index: 0, message: "dropped" } });
  const seen = [];
  channel.onmessage = (message) => seen.push(message);
  await bridge.deliver({ callback: channel.id, payload: { index: 1, message: "kept" } });
  same(seen, ["kept"]);
});

test("a resource closes through plugin:resources|close", async () => {
  const { api, bridge } = load();
  bridge.answer("plugin:resources|close", null);
  const resource = new api.Resource(17);
  assert.equal(resource.rid, 17);
  assert.equal(await resource.close(), null);
  same((await bridge.sent("plugin:resources|close")).map((c) => c.payload), [{ rid: 17 }]);

  bridge.refuse("plugin:resources|close", "unknown resource id");
  await assert.rejects(new api.Resource(18).close(), (e) => e === "unknown resource id");
});

test("listen subscribes for any target, hands events to the handler and unlistens", async () => {
  const { api, bridge } = load();
  bridge.answer("plugin:event|listen", 5).answer("plugin:event|unlisten", null);
  const seen = [];
  const unlisten = await api.listen("workspace-access", (event) => seen.push(event));
  const [listen] = await bridge.sent("plugin:event|listen");
  same(Object.keys(listen.payload), ["event", "target", "handler"]);
  assert.equal(listen.payload.event, "workspace-access");
  same(listen.payload.target, { kind: "Any" });

  const event = { event: "workspace-access", id: 5, payload: "Endereço bloqueado." };
  await bridge.deliver({ callback: listen.payload.handler, payload: event });
  same(seen, [event]);

  await unlisten();
  same((await bridge.sent("plugin:event|unlisten")).map((c) => c.payload), [
    { event: "workspace-access", eventId: 5 },
  ]);
  await bridge.deliver({ callback: listen.payload.handler, payload: event });
  assert.equal(seen.length, 1, "no event reaches the handler after unlisten");
});

test("a refused subscription rejects and keeps no callback", async () => {
  const { api, bridge } = load();
  bridge.refuse("plugin:event|listen", "Command plugin:event|listen not allowed by ACL");
  const seen = [];
  await assert.rejects(
    api.listen("workspace-access", (event) => seen.push(event)),
    (e) => e === "Command plugin:event|listen not allowed by ACL",
  );
  const [listen] = await bridge.sent("plugin:event|listen");
  await bridge.deliver({ callback: listen.payload.handler, payload: { payload: "x" } });
  same(seen, []);
});

test("check sends its time-out and answers null or an update", async () => {
  const { api, bridge } = load();
  const description = {
    rid: 3,
    currentVersion: "0.3.1",
    version: "0.4.0",
    date: "2025-01-02T03:04:05Z",
    body: "Notas",
    rawJson: { version: "0.4.0" },
  };
  const answers = [null, description];
  bridge.answer("plugin:updater|check", () => answers.shift());
  assert.equal(await api.check({ timeout: 25000 }), null);
  const update = await api.check({ timeout: 25000 });
  assert.ok(update instanceof api.Update && update instanceof api.Resource);
  for (const key of Object.keys(description)) same(update[key], description[key], key);
  assert.equal(update.bytesRid, null);
  same((await bridge.sent("plugin:updater|check")).map((c) => c.payload), [
    { timeout: 25000 },
    { timeout: 25000 },
  ]);
});

test("an update downloads with progress on a channel, installs with both ids and closes package first", async () => {
  const { api, bridge } = load();
  bridge.answer("plugin:updater|check", { rid: 3, version: "0.4.0" });
  const update = await api.check({ timeout: 25000 });

  const progress = [];
  const downloading = update.download((event) => progress.push(event));
  const download = await bridge.next("plugin:updater|download");
  same(Object.keys(download.payload), ["onEvent", "rid"]);
  assert.equal(download.payload.rid, 3);
  const channel = channelId(download.payload.onEvent);
  await bridge.deliver(
    { callback: channel, payload: { index: 1, message: { event: "Progress", data: { chunkLength: 10 } } } },
    { callback: channel, payload: { index: 0, message: { event: "Started", data: { contentLength: 10 } } } },
    { callback: channel, payload: { index: 2, message: { event: "Finished" } } },
    { callback: channel, payload: { index: 3, end: true } },
  );
  await download.resolve(44);
  assert.equal(await downloading, 44);
  same(progress.map((e) => e.event), ["Started", "Progress", "Finished"]);
  assert.equal(update.bytesRid, 44);

  bridge.answer("plugin:updater|install", null).answer("plugin:resources|close", null);
  await update.install();
  const [install] = await bridge.sent("plugin:updater|install");
  same(install.payload, { updateRid: 3, bytesRid: 44 });
  same(Object.keys(install.payload), ["updateRid", "bytesRid"]);

  await update.close();
  same((await bridge.sent("plugin:resources|close")).map((c) => c.payload), [{ rid: 44 }, { rid: 3 }]);
});

test("an update that was never downloaded closes only itself; a failed download keeps no package", async () => {
  const { api, bridge } = load();
  bridge.answer("plugin:updater|check", { rid: 8, version: "0.4.0" });
  bridge.refuse("plugin:updater|download", "Falha no download.");
  bridge.answer("plugin:resources|close", null);
  const update = await api.check({ timeout: 1 });
  await assert.rejects(update.download(), (e) => e === "Falha no download.");
  assert.equal(update.bytesRid, null);
  await update.close();
  same((await bridge.sent("plugin:resources|close")).map((c) => c.payload), [{ rid: 8 }]);
});

test("relaunch asks the process plugin to restart", async () => {
  const { api, bridge } = load();
  bridge.answer("plugin:process|restart", null);
  await api.relaunch();
  await flush();
  same(
    bridge.calls.map((c) => [c.cmd, c.payload]),
    [["plugin:process|restart", {}]],
  );
});
