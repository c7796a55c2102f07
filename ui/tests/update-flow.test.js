"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { exportsOf, openWindow } = require("../../moldura/page/tests/page-harness.js");

const { window } = openWindow({ bridge: null });
const { UpdateFlow } = window.eval(exportsOf("ui/update-flow.js"));

function recordingFlow(failAt) {
  const log = [];
  const step = (name) => async () => {
    log.push(`${name} in ${flow.state}`);
    if (name === failAt) throw `${name} failed`;
  };
  const flow = new UpdateFlow({
    prepare: step("prepare"),
    install: step("install"),
    restart: step("restart"),
    changed: (state) => log.push(`changed ${state}, stored ${flow.state}`),
  });
  return { flow, log };
}

test("a new flow is idle and has not called changed; set stores the state before telling changed", () => {
  const { flow, log } = recordingFlow();
  assert.equal(flow.state, "idle");
  assert.deepEqual(log, []);
  flow.ready();
  assert.deepEqual(log, ["changed ready, stored ready"]);
  assert.equal(new UpdateFlow({}).changed("ready"), undefined, "changed defaults to doing nothing");
});

test("apply runs the three steps in order and stays installing after success", async () => {
  const { flow, log } = recordingFlow();
  flow.ready();
  log.length = 0;
  await flow.apply();
  assert.deepEqual(log, [
    "changed installing, stored installing",
    "prepare in installing",
    "install in installing",
    "restart in installing",
  ]);
  assert.equal(flow.state, "installing");
});

test("a failed step returns to ready and passes the same failure on", async () => {
  const steps = ["prepare", "install", "restart"];
  for (const failing of steps) {
    const { flow, log } = recordingFlow(failing);
    flow.ready();
    log.length = 0;
    await assert.rejects(flow.apply(), (thrown) => thrown === `${failing} failed`);
    assert.equal(flow.state, "ready", failing);
    const ran = steps.slice(0, steps.indexOf(failing) + 1).map((s) => `${s} in installing`);
    assert.deepEqual(log, ["changed installing, stored installing", ...ran, "changed ready, stored ready"], failing);
  }
});

test("apply outside ready does nothing", async () => {
  const idle = recordingFlow();
  await idle.flow.apply();
  assert.deepEqual(idle.log, []);
  assert.equal(idle.flow.state, "idle");

  const busy = recordingFlow();
  busy.flow.ready();
  busy.log.length = 0;
  const first = busy.flow.apply();
  await busy.flow.apply();
  await first;
  assert.deepEqual(busy.log, [
    "changed installing, stored installing",
    "prepare in installing",
    "install in installing",
    "restart in installing",
  ]);
});
