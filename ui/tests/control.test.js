"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { APP_INFO, BUTTONS, ControlPage, built, standardAnswers } = require("./control-page.js");

const SIX_HOURS = 21_600_000;
const UPDATE = {
  rid: 7,
  currentVersion: "0.3.1",
  version: "0.4.0",
  date: "2025-02-01T00:00:00Z",
  body: "",
  rawJson: {},
};

const CONNECTED = "A Sorvi está aberta. Você pode voltar a ela ou conferir atualizações.";
const SIGN_IN = "Entre na sua conta pelo navegador para abrir a Sorvi.";
const OFFLINE = "A Sorvi precisa de conexão com a internet.";
const WAITING = "Autorize a conexão no navegador. Aguardando sua decisão…";
const SIGNED_IN = "A Sorvi está aberta.";
const SIGN_IN_AGAIN = "Para tentar novamente, inicie outra conexão pelo navegador.";
const LATEST = "Você está usando a versão mais recente.";
const NOT_PREPARED = "Não foi possível preparar a atualização. Você pode continuar usando a Sorvi.";
const NOT_INSTALLED = "A atualização não foi concluída. Confira a janela da Sorvi antes de tentar novamente.";
const READY = "Versão 0.4.0 pronta. Reinicie quando terminar seu trabalho.";
const PREVIEW = "Prévia de teste. Atualizações ainda em homologação.";
const FROM_SITE = "As atualizações desta versão serão disponibilizadas pelo site da Sorvi.";

const started = (contentLength) => ({ event: "Started", data: contentLength === undefined ? {} : { contentLength } });
const chunk = (chunkLength) => ({ event: "Progress", data: { chunkLength } });
const finished = { event: "Finished", data: {} };

// A page whose start-up check found UPDATE, with the download left open for the test.
async function downloadingPage({ session = "connected" } = {}) {
  const page = await ControlPage.open({ options: { update: UPDATE, session } });
  return { page, download: await page.bridge.next("plugin:updater|download") };
}

// A page holding a downloaded update: flow "ready".
async function readyPage(options) {
  const { page, download } = await downloadingPage(options);
  page.bridge.answer("announce_update", null);
  await page.progress(download, started(10), chunk(10), finished);
  await page.endChannel(download);
  await download.resolve(42);
  return page;
}

test("before the script runs the page shows its load text and two buttons", () => {
  const page = new ControlPage();
  assert.equal(page.text("status"), "Abrindo a Sorvi…");
  assert.deepEqual(page.buttons().shown, ["devices", "check"]);
});

test("the page builds into one module that imports and exports nothing", () => {
  assert.deepEqual(built.imports, []);
  assert.deepEqual(built.exports, []);
});

test("start-up: subscription, app_info, session, update check, then the six-hour timer", async () => {
  const page = await ControlPage.open({ answers: () => {} });
  const { bridge, clock } = page;

  const listen = await bridge.next("plugin:event|listen");
  assert.equal(listen.payload.event, "workspace-access");
  assert.deepEqual(listen.payload.target, { kind: "Any" });
  assert.equal(typeof listen.payload.handler, "number");
  assert.deepEqual(bridge.commands(), ["plugin:event|listen"], "nothing else before the subscription answers");
  await listen.resolve(1);

  const info = await bridge.next("app_info");
  await info.resolve(APP_INFO);
  assert.equal(page.text("version"), "Sorvi 0.3.1");
  assert.equal(page.text("environment"), "Sorvi");

  const restore = await bridge.next("restore_session");
  assert.equal(page.text("status"), "Conferindo sua conexão…");
  assert.deepEqual(bridge.commands(), ["plugin:event|listen", "app_info", "restore_session"]);
  await restore.resolve("connected");

  const check = await bridge.next("plugin:updater|check");
  assert.deepEqual(check.payload, { timeout: 25000 });
  assert.equal(page.text("status"), CONNECTED);
  assert.equal(page.text("update-status"), "Buscando atualização…");
  assert.deepEqual(page.buttons(), { shown: ["continue", "devices", "check"], enabled: ["continue", "devices"] });
  assert.deepEqual(clock.timers(), [], "the timer starts only once the first check has ended");

  await clock.advance(1500);
  await check.resolve(null);
  assert.equal(page.text("update-status"), LATEST);
  assert.deepEqual(page.buttons(), {
    shown: ["continue", "devices", "check"],
    enabled: ["continue", "devices", "check"],
  });
  assert.deepEqual(clock.timers(), [{ interval: SIX_HOURS, repeat: true, since: 1500, at: 1500 + SIX_HOURS }]);
  assert.deepEqual(bridge.commands(), ["plugin:event|listen", "app_info", "restore_session", "plugin:updater|check"]);
  assert.equal(page.text("error"), "");
  assert.deepEqual(Object.getOwnPropertyNames(page.window), page.windowBefore, "the page puts nothing on window");
});

test("start-up ends early when the subscription or app_info fails", async () => {
  const cases = [
    {
      name: "subscription refused",
      answers: (bridge) => bridge.refuse("plugin:event|listen", "Command plugin:event|listen not allowed by ACL"),
      commands: ["plugin:event|listen"],
      error: "",
      version: "",
    },
    {
      name: "app_info refused",
      answers: (bridge) =>
        bridge
          .answer("plugin:event|listen", 1)
          .refuse("app_info", "Esta operação pertence à janela local da Sorvi."),
      commands: ["plugin:event|listen", "app_info"],
      error: "Esta operação pertence à janela local da Sorvi.",
      version: "",
    },
  ];
  for (const c of cases) {
    const page = await ControlPage.open({ answers: c.answers });
    await page.clock.advance(2 * SIX_HOURS);
    assert.deepEqual(page.bridge.commands(), c.commands, c.name);
    assert.equal(page.text("status"), "Abrindo a Sorvi…", c.name);
    assert.equal(page.text("error"), c.error, c.name);
    assert.equal(page.text("version"), c.version, c.name);
    assert.deepEqual(page.clock.timers(), [], c.name);

    // The handlers were wired before the start-up stopped.
    page.bridge.refuse("open_devices", "Não foi possível abrir o navegador.");
    await page.click("devices");
    assert.deepEqual(page.bridge.commands().at(-1), "open_devices", c.name);
    assert.equal(page.text("error"), "Não foi possível abrir o navegador.", c.name);
  }
});

test("acceptance_test disables all eight buttons and skips session, update check and timer", async () => {
  const info = { ...APP_INFO, environment: "Homologação", acceptance_test: true };
  const page = await ControlPage.open({ options: { info } });
  await page.clock.advance(2 * SIX_HOURS);
  assert.equal(page.text("status"), "Homologação automatizada em andamento.");
  assert.deepEqual(page.disabled(), BUTTONS);
  assert.deepEqual(page.bridge.commands(), ["plugin:event|listen", "app_info"]);
  assert.deepEqual(page.clock.timers(), []);
  assert.equal(page.text("environment"), "Homologação");
});

test("updater_ready false disables check, says why and never checks", async () => {
  const cases = [
    { environment: "Homologação", sentence: PREVIEW },
    { environment: "Homologação interna", sentence: PREVIEW },
    { environment: "Sorvi", sentence: FROM_SITE },
    { environment: "homologação", sentence: FROM_SITE },
  ];
  for (const { environment, sentence } of cases) {
    const info = { ...APP_INFO, environment, updater_ready: false };
    const page = await ControlPage.open({ options: { info } });
    assert.equal(page.text("update-status"), sentence, environment);
    assert.equal(page.text("status"), CONNECTED, environment);
    assert.ok(page.el("check").disabled, environment);
    await page.clock.advance(3 * SIX_HOURS);
    await page.click("check");
    assert.deepEqual(page.bridge.commands(), ["plugin:event|listen", "app_info", "restore_session"], environment);
  }
});

test("restore shows the outcome of the session check", async () => {
  const cases = [
    { answer: ["resolve", "connected"], status: CONNECTED, shown: ["continue", "devices"], error: "" },
    { answer: ["resolve", "login"], status: SIGN_IN, shown: ["login", "retry", "devices"], error: "" },
    { answer: ["resolve", null], status: SIGN_IN, shown: ["login", "retry", "devices"], error: "" },
    {
      answer: ["reject", "Não foi possível falar com a Sorvi."],
      status: OFFLINE,
      shown: ["login", "retry", "devices"],
      error: "Não foi possível falar com a Sorvi.",
    },
  ];
  for (const c of cases) {
    const page = await ControlPage.open({ options: { info: { ...APP_INFO, updater_ready: false } } });
    page.bridge.answers.delete("restore_session");
    await page.emit("workspace-access", "Endereço bloqueado.");
    await page.click("retry");
    const call = await page.bridge.next("restore_session");
    assert.equal(page.text("error"), "", "restore clears the error line when it begins");
    assert.equal(page.text("status"), "Conferindo sua conexão…");
    assert.deepEqual(page.disabled(), ["check"], "no button is disabled while restore runs");
    await call[c.answer[0]](c.answer[1]);
    assert.equal(page.text("status"), c.status, String(c.answer[1]));
    assert.equal(page.text("error"), c.error);
    assert.deepEqual(page.buttons().shown, [...c.shown, "check"]);
  }
});

test("restore and login keep each other out: a click while one runs is dropped", async () => {
  const page = await ControlPage.open({ options: { session: "login" } });
  page.bridge.answers.delete("restore_session");
  await page.click("retry");
  await page.bridge.next("restore_session");
  for (const id of ["login", "retry", "continue", "later"]) await page.click(id);
  assert.deepEqual(page.bridge.commands().slice(4), ["restore_session"]);
});

test("login polls every 4,000 ms after each answer, with no limit of its own", async () => {
  const page = await ControlPage.open({ options: { session: "login" } });
  const { bridge, clock } = page;
  await page.emit("workspace-access", "Endereço bloqueado.");
  await page.click("login");
  const start = await bridge.next("login_start");
  assert.equal(page.text("error"), "");
  assert.ok(page.el("login").disabled && page.el("retry").disabled);
  await clock.advance(10_000);
  assert.deepEqual(await bridge.sent("login_poll"), [], "the wait begins after login_start has answered");
  await start.resolve(null);
  assert.equal(page.text("status"), WAITING);

  // Well past the five minutes of a sign-in attempt: the page itself never gives up.
  for (let poll = 1; poll <= 100; poll++) {
    await clock.advance(3999);
    assert.equal((await bridge.sent("login_poll")).length, poll - 1, `poll ${poll} is not early`);
    await clock.advance(1);
    const call = await bridge.next("login_poll");
    assert.deepEqual(call.payload, {});
    await clock.advance(poll % 7 === 0 ? 2500 : 300); // the answer's own time does not count towards the wait
    await call.resolve("pending");
    assert.equal(page.text("status"), WAITING);
  }
  await clock.advance(4000);
  await (await bridge.next("login_poll")).resolve("connected");
  assert.equal(page.text("status"), SIGNED_IN);
  assert.deepEqual(page.buttons(), {
    shown: ["continue", "devices", "check"],
    enabled: ["continue", "devices", "check"],
  });
  assert.ok(!page.el("login").disabled && !page.el("retry").disabled);
  await clock.advance(60_000);
  assert.equal((await bridge.sent("login_poll")).length, 101, "no poll after connected");
});

test("a refused login_start or login_poll ends the sign-in", async () => {
  const cases = [
    { failAt: 0, sentence: "Não foi possível abrir o navegador." },
    { failAt: 1, sentence: "A conexão expirou. Inicie outra conexão pelo navegador." },
    { failAt: 5, sentence: "A conexão expirou. Inicie outra conexão pelo navegador." },
  ];
  for (const { failAt, sentence } of cases) {
    const page = await ControlPage.open({ options: { session: "login" } });
    const { bridge, clock } = page;
    await page.click("login");
    const start = await bridge.next("login_start");
    if (failAt === 0) await start.reject(sentence);
    else {
      await start.resolve(null);
      for (let poll = 1; poll <= failAt; poll++) {
        await clock.advance(4000);
        const call = await bridge.next("login_poll");
        if (poll < failAt) await call.resolve("pending");
        else await call.reject(sentence);
      }
    }
    assert.equal(page.text("error"), sentence, `failure at ${failAt}`);
    assert.equal(page.text("status"), SIGN_IN_AGAIN);
    assert.deepEqual(page.buttons(), {
      shown: ["login", "retry", "devices", "check"],
      enabled: ["login", "retry", "devices", "check"],
    });
    await clock.advance(60_000);
    assert.equal((await bridge.sent("login_poll")).length, failAt, "no poll after the rejection");
  }
});

test("a sign-in wait ignores continue, retry and later, and goes on through a workspace-access event", async () => {
  const page = await ControlPage.open({ options: { session: "login" } });
  const { bridge, clock } = page;
  bridge.answer("login_start", null).answer("login_poll", "pending");
  await page.click("login");
  await clock.advance(4000);
  for (const id of ["continue", "retry", "later"]) await page.click(id);
  await page.emit("workspace-access", "Este endereço não pode ser aberto na Sorvi.");
  assert.equal(page.text("error"), "Este endereço não pode ser aberto na Sorvi.");
  assert.equal(page.text("status"), WAITING);
  await clock.advance(8000);
  assert.equal((await bridge.sent("login_poll")).length, 3);
  assert.equal((await bridge.sent("restore_session")).length, 1, "only the one of the start-up");
});

test("workspace-access events replace the error line and change nothing else", async () => {
  const page = await ControlPage.open();
  const before = { status: page.text("status"), update: page.text("update-status"), buttons: page.buttons() };
  await page.emit("workspace-access", "Primeira frase.");
  assert.equal(page.text("error"), "Primeira frase.");
  await page.emit("workspace-access", "Segunda frase.");
  assert.equal(page.text("error"), "Segunda frase.");
  assert.deepEqual(
    { status: page.text("status"), update: page.text("update-status"), buttons: page.buttons() },
    before,
  );
});

test("an update downloads with a progress bar that follows a known size", async () => {
  const { page, download } = await downloadingPage();
  const bar = page.el("progress");
  assert.deepEqual(download.payload.rid, 7);
  assert.equal(page.text("update-status"), "Baixando a versão 0.4.0…");
  assert.equal(bar.hidden, false);

  await page.progress(download, chunk(5));
  assert.ok(!bar.hasAttribute("value"), "no total yet: the bar is left as it is");
  const steps = [
    [started(1000), 1000, 0],
    [chunk(400), 1000, 400],
    [chunk(250), 1000, 650],
    [chunk(350), 1000, 1000],
    [finished, 1000, 1000],
  ];
  for (const [message, max, value] of steps) {
    await page.progress(download, message);
    assert.deepEqual([bar.max, bar.value], [max, value], message.event);
  }
  page.bridge.answers.delete("announce_update");
  await page.endChannel(download);
  await download.resolve(42);
  const announce = await page.bridge.next("announce_update");
  assert.deepEqual(announce.payload, {});
  assert.equal(bar.hidden, true);
  assert.equal(page.text("update-status"), READY);
  assert.deepEqual(page.buttons(), {
    shown: ["continue", "devices", "check", "install", "later"],
    enabled: ["continue", "devices", "install", "later"],
  });
  await announce.resolve(null);
  assert.equal(page.text("update-status"), READY);
  assert.ok(page.el("check").disabled, "no check once an update is ready");
  assert.equal(page.text("error"), "");

  // "Mais tarde" leaves the update ready and goes back to the session.
  page.bridge.answers.delete("restore_session");
  await page.click("later");
  await page.bridge.next("restore_session");
  assert.equal(page.text("status"), "Conferindo sua conexão…");
  assert.equal(page.el("install").hidden, false);
});

test("without a known size the bar stays indeterminate to the end", async () => {
  for (const size of [undefined, 0]) {
    const { page, download } = await downloadingPage();
    page.bridge.answer("announce_update", null);
    const bar = page.el("progress");
    await page.progress(download, started(size), chunk(300), chunk(200));
    assert.equal(bar.hidden, false);
    assert.ok(!bar.hasAttribute("value") && !bar.hasAttribute("max"), `size ${size}: indeterminate`);
    await page.progress(download, finished);
    await download.resolve(42);
    assert.ok(!bar.hasAttribute("value") && !bar.hasAttribute("max"), `size ${size}: still indeterminate`);
    assert.equal(page.text("update-status"), READY);
  }
});

test("a failed download keeps the update; the next check that finds one releases it first", async () => {
  const { page, download } = await downloadingPage();
  const { bridge } = page;
  await page.progress(download, started(100), chunk(60));
  await download.reject("Falha ao baixar o pacote.");
  assert.equal(page.text("error"), "Falha ao baixar o pacote.");
  assert.equal(page.text("update-status"), NOT_PREPARED);
  assert.equal(page.el("progress").hidden, true);
  assert.equal(page.el("install").hidden, true, "flow stays idle");
  assert.equal(page.el("check").disabled, false);

  bridge.answer("plugin:updater|check", { ...UPDATE, rid: 9, version: "0.4.1" });
  await page.click("check");
  assert.equal(page.text("error"), "", "a check clears the error line when it begins");
  const close = await bridge.next("plugin:resources|close");
  assert.deepEqual(close.payload, { rid: 7 });
  assert.deepEqual(await bridge.sent("plugin:updater|download"), [download], "the release comes before the download");
  await close.resolve(null);
  const second = await bridge.next("plugin:updater|download");
  assert.equal(second.payload.rid, 9);
  assert.equal(page.text("update-status"), "Baixando a versão 0.4.1…");
  // The bar keeps what it showed when the new download gives no size.
  await page.progress(second, started(), chunk(10));
  assert.deepEqual([page.el("progress").max, page.el("progress").value], [100, 60]);
});

test("every failure of the update flow shows its text and the same sentence", async () => {
  const cases = [
    { command: "plugin:updater|check", text: "Tempo esgotado ao buscar atualização." },
    { command: "plugin:updater|download", text: "Assinatura inválida." },
    { command: "plugin:resources|close", text: "Recurso desconhecido." },
    { command: "announce_update", text: "Não foi possível mostrar o aviso de atualização." },
  ];
  for (const c of cases) {
    // The first check finds an update whose download fails, so the second has one to release.
    const page = await ControlPage.open({ options: { update: UPDATE } });
    const { bridge } = page;
    await (await bridge.next("plugin:updater|download")).reject("primeira falha");
    bridge
      .answer("plugin:updater|download", (payload) => payload.rid * 10)
      .answer("plugin:resources|close", null)
      .answer("announce_update", null);
    bridge.refuse(c.command, c.text);
    await page.click("check");
    assert.equal(page.text("error"), c.text, c.command);
    assert.equal(page.text("update-status"), NOT_PREPARED, c.command);
    assert.equal(page.el("progress").hidden, true, c.command);
    if (c.command === "announce_update") {
      // The download itself ended: the update stays ready and can be installed.
      assert.deepEqual(page.buttons().enabled, ["continue", "devices", "install", "later"], c.command);
      assert.ok(page.el("check").disabled, c.command);
    } else {
      assert.equal(page.el("install").hidden, true, c.command);
      assert.equal(page.el("check").disabled, false, c.command);
    }
  }
});

test("a click on check while a check runs does nothing", async () => {
  const page = await ControlPage.open({
    answers: (bridge) => {
      standardAnswers(bridge);
      bridge.answers.delete("plugin:updater|check");
    },
  });
  await page.click("check"); // disabled during the start-up check: no click gets through
  const first = await page.bridge.next("plugin:updater|check");
  assert.ok(page.el("check").disabled);
  page.el("check").disabled = false; // even a click that gets through is dropped while the check runs
  await page.click("check");
  assert.equal((await page.bridge.sent("plugin:updater|check")).length, 1);
  await first.resolve(null);
  await page.click("check");
  assert.equal((await page.bridge.sent("plugin:updater|check")).length, 2);
});

test("the state handler sets every button on each change of state", async () => {
  const page = await readyPage();
  const { bridge } = page;
  const describe = (button) => `${button.hidden ? "hidden" : "shown"} ${button.disabled ? "disabled" : "enabled"}`;
  const state = () => Object.fromEntries(BUTTONS.map((id) => [id, describe(page.el(id))]));

  const ready = {
    login: "hidden enabled",
    continue: "shown enabled",
    retry: "hidden enabled",
    devices: "shown enabled",
    check: "shown disabled",
    download: "hidden enabled",
    install: "shown enabled",
    later: "shown enabled",
  };
  assert.deepEqual(state(), ready, "ready");

  await page.click("install");
  const prepare = await bridge.next("prepare_restart");
  assert.deepEqual(state(), {
    login: "hidden disabled",
    continue: "shown disabled",
    retry: "hidden disabled",
    devices: "shown enabled",
    check: "shown disabled",
    download: "hidden enabled",
    install: "shown disabled",
    later: "shown disabled",
  }, "installing");
  assert.equal(page.text("update-status"), "Instalando a atualização…");

  bridge.answer("cancel_restart", null);
  await prepare.reject("A janela continua aberta. Conclua ou preserve suas alterações antes de atualizar.");
  assert.deepEqual(state(), ready, "back to ready");
  assert.equal(page.document.querySelectorAll("[style]").length, 0, "the page sets no inline style");
});

test("a change to ready enables sign-in buttons during a sign-in wait; their clicks are still dropped", async () => {
  const { page, download } = await downloadingPage({ session: "login" });
  const { bridge, clock } = page;
  bridge.answer("login_start", null).answer("login_poll", "pending").answer("announce_update", null);
  await page.click("login");
  assert.ok(page.el("login").disabled && page.el("retry").disabled);
  await download.resolve(42);
  assert.ok(!page.el("login").disabled && !page.el("retry").disabled);
  await page.click("login");
  await page.click("retry");
  await clock.advance(4000);
  assert.equal((await bridge.sent("login_start")).length, 1);
  assert.equal((await bridge.sent("restore_session")).length, 1);
  assert.equal((await bridge.sent("login_poll")).length, 1, "the wait goes on");
});

test("install: prepare_restart, install both ids, restart; success keeps installing", async () => {
  const page = await readyPage();
  const { bridge } = page;
  await page.emit("workspace-access", "Frase anterior.");
  await page.click("install");
  assert.equal(page.text("error"), "");
  await (await bridge.next("prepare_restart")).resolve(null);
  const install = await bridge.next("plugin:updater|install");
  assert.deepEqual(install.payload, { updateRid: 7, bytesRid: 42 });
  await install.resolve(null);
  const restart = await bridge.next("plugin:process|restart");
  assert.deepEqual(restart.payload, {});
  await restart.resolve(null);
  assert.equal(page.text("update-status"), "Instalando a atualização…");
  assert.ok(page.el("install").disabled && page.el("later").disabled);
  await page.focusWindow();
  assert.deepEqual(page.focusLog, []);
  assert.deepEqual(bridge.commands().slice(-3), [
    "prepare_restart",
    "plugin:updater|install",
    "plugin:process|restart",
  ]);
  assert.deepEqual(await bridge.sent("cancel_restart"), []);
});

test("a failed installation step sends cancel_restart, then shows the failure and offers continue", async () => {
  const steps = ["prepare_restart", "plugin:updater|install", "plugin:process|restart"];
  for (const [index, failing] of steps.entries()) {
    for (const cancelAnswer of ["resolve", "reject"]) {
      const page = await readyPage({ session: "login" });
      const { bridge } = page;
      await page.click("install");
      for (const step of steps.slice(0, index)) await (await bridge.next(step)).resolve(null);
      await (await bridge.next(failing)).reject(`Falhou: ${failing}`);
      const cancel = await bridge.next("cancel_restart");
      assert.deepEqual(cancel.payload, {});
      assert.equal(page.text("error"), "", "the failure waits for cancel_restart");
      await cancel[cancelAnswer](cancelAnswer === "reject" ? "Outra frase." : null);
      assert.equal(page.text("error"), `Falhou: ${failing}`, failing);
      assert.equal(page.text("update-status"), NOT_INSTALLED, failing);
      assert.deepEqual(page.buttons(), {
        shown: ["login", "continue", "retry", "devices", "check", "install", "later"],
        enabled: ["login", "continue", "retry", "devices", "install", "later"],
      }, failing);
      assert.deepEqual(bridge.commands().slice(-(index + 2)), [...steps.slice(0, index + 1), "cancel_restart"]);

      // Ready again: a second try runs the steps anew.
      await page.click("install");
      assert.equal((await bridge.sent("prepare_restart")).length, 2, failing);
    }
  }
});

test("a click on install while the installation runs does nothing", async () => {
  const page = await readyPage();
  await page.click("install");
  page.el("install").disabled = false; // even a click that gets through: apply ignores it outside "ready"
  await page.click("install");
  assert.equal((await page.bridge.sent("prepare_restart")).length, 1);
});

test("focusing the window brings the keyboard to the install button only while an update is ready", async () => {
  const idle = await ControlPage.open();
  await idle.focusWindow();
  assert.deepEqual(idle.focusLog, []);
  assert.equal(idle.document.activeElement, idle.document.body);

  const ready = await readyPage();
  await ready.focusWindow();
  assert.deepEqual(ready.focusLog, [
    ["scroll", "install", { block: "center" }],
    ["focus", "install", { preventScroll: true }],
  ]);
  assert.equal(ready.document.activeElement, ready.el("install"));

  await ready.click("install");
  ready.focusLog.length = 0;
  ready.el("devices").focus();
  ready.focusLog.length = 0;
  await ready.focusWindow();
  assert.deepEqual(ready.focusLog, [], "installing: focus changes nothing");
  assert.equal(ready.document.activeElement, ready.el("devices"));
});

test("the six-hour timer checks only when the updater is ready, no check runs and nothing is ready", async () => {
  const page = await ControlPage.open();
  const { bridge, clock } = page;
  const checks = async () => (await bridge.sent("plugin:updater|check")).length;
  assert.equal(await checks(), 1);

  await clock.advance(SIX_HOURS - 1);
  assert.equal(await checks(), 1);
  await clock.advance(1);
  assert.equal(await checks(), 2, "first firing");
  await clock.advance(SIX_HOURS);
  assert.equal(await checks(), 3, "second firing");

  // A check under way at the firing: the firing is skipped.
  bridge.answers.delete("plugin:updater|check");
  await clock.advance(SIX_HOURS - 1000);
  await page.click("check");
  const running = await bridge.next("plugin:updater|check");
  await clock.advance(2000);
  assert.equal(await checks(), 4, "skipped while a check runs");
  await running.resolve(UPDATE);

  // An update ready: every later firing is skipped.
  bridge.answer("announce_update", null);
  await (await bridge.next("plugin:updater|download")).resolve(42);
  assert.equal(page.el("install").hidden, false);
  bridge.answer("plugin:updater|check", null);
  await clock.advance(3 * SIX_HOURS);
  assert.equal(await checks(), 4, "skipped once an update is ready");
});

test("devices opens the devices page and shows only a refusal", async () => {
  const page = await ControlPage.open();
  const before = { status: page.text("status"), update: page.text("update-status") };
  page.bridge.answer("open_devices", null);
  await page.click("devices");
  assert.equal(page.text("error"), "");
  page.bridge.refuse("open_devices", "Não foi possível abrir o navegador.");
  await page.click("devices");
  assert.equal(page.text("error"), "Não foi possível abrir o navegador.");
  assert.deepEqual({ status: page.text("status"), update: page.text("update-status") }, before);
  assert.equal((await page.bridge.sent("open_devices")).length, 2);
  assert.deepEqual((await page.bridge.sent("open_devices"))[0].payload, {});
});
